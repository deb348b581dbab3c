/*
 * Rejects any log-file name that is not a regular file, through spdlog's file event hooks.
 * Handlers runs Check before each open of the daily sink, where a missing name is accepted, and
 * again after it, where the name must exist as a regular file. KindText only words the exception
 * message.
 */
#include "log_file_guard.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace fennic {

namespace {

const char* KindText(std::filesystem::file_type type)
{
    switch (type) {
        case std::filesystem::file_type::symlink: return "a symbolic link";
        case std::filesystem::file_type::directory: return "a folder";
        case std::filesystem::file_type::fifo: return "a named pipe";
        case std::filesystem::file_type::socket: return "a socket";
        case std::filesystem::file_type::block:
        case std::filesystem::file_type::character: return "a device";
        case std::filesystem::file_type::not_found: return "gone";
        // This also covers "none", the type symlink_status reports when the lookup itself fails.
        default: return "not a regular file";
    }
}

}  // namespace

void LogFileGuard::Check(const spdlog::filename_t& path, bool missing_allowed)
{
    std::error_code error;
    // The name itself: a link is reported as one, never followed.
    const std::filesystem::file_type type = std::filesystem::symlink_status(path, error).type();
    if (type == std::filesystem::file_type::regular
        || (missing_allowed && type == std::filesystem::file_type::not_found)) {
        return;
    }
    // A lookup error other than a missing name is reported with the system's message; a missing
    // name where none is allowed falls through and is reported as "gone".
    if (error && type != std::filesystem::file_type::not_found) {
        throw spdlog::spdlog_ex("cannot look at the log file " + path + ": " + error.message());
    }
    throw spdlog::spdlog_ex("the log file " + path + " is " + KindText(type)
                            + ", not a regular file: nothing is written to it");
}

spdlog::file_event_handlers LogFileGuard::Handlers()
{
    spdlog::file_event_handlers handlers;
    // A missing name passes here because the appending open creates it.
    handlers.before_open = [](const spdlog::filename_t& path) { Check(path, true); };
    // What was opened by name must still be a regular file under that name.
    handlers.after_open = [](const spdlog::filename_t& path, std::FILE*) { Check(path, false); };
    return handlers;
}

}  // namespace fennic
