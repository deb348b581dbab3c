/*
 * Runs a Python virtual dongle through ChildProcess in a fresh temporary data directory and talks
 * to it through files and a Unix socket in that directory. Start waits for a line starting with
 * "READY " in the child's output file and stores its key=value fields, which ReadyField and
 * PackagePort then read. Control sends one line over control.sock and returns one line back.
 * RecordLines and HidUpdateCommands read log files from the directory, and HostPath maps a path
 * into its rootfs folder. The destructor stops the child and deletes the directory.
 */
#include "virtual_dongle_child.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace testsupport {

namespace {

std::string ReadWhole(const std::string& path)
{
    // A missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

VirtualDongleChild::VirtualDongleChild() = default;

VirtualDongleChild::~VirtualDongleChild()
{
    Stop();
    if (!data_dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(data_dir_, ec);
    }
}

bool VirtualDongleChild::Start(const std::string& address, const std::vector<std::string>& args, std::string* error,
                               std::chrono::seconds timeout)
{
    // mkdtemp replaces the XXXXXX in place and creates the directory, so pattern then holds its
    // real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vdongle-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        *error = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    data_dir_ = pattern;
    address_ = address;
    output_path_ = data_dir_ + "/child_output.txt";
    // -u turns off Python's output buffering, so the READY line reaches the file without delay.
    std::vector<std::string> argv = {"/usr/bin/python3", "-u",     MARLIX_VIRTUAL_DONGLE, "--address", address,
                                     "--data-dir",       data_dir_};
    argv.insert(argv.end(), args.begin(), args.end());
    // Whatever launcher_ holds goes before the interpreter path; an empty launcher_ leaves argv
    // unchanged.
    argv.insert(argv.begin(), launcher_.begin(), launcher_.end());
    if (!process_.Start(argv, output_path_)) {
        *error = "cannot start " + argv[0];
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The child appends to the output file, so the whole file is read again on each 20 ms
        // round, and the first READY line found is used.
        std::istringstream lines(ReadWhole(output_path_));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("READY ", 0) != 0) {
                continue;
            }
            // 6 is the length of "READY ". Each word is split at its first '=': "READY a=1 b=x:2"
            // stores a as "1" and b as "x:2", and words without '=' are skipped.
            std::istringstream fields(line.substr(6));
            for (std::string field; fields >> field;) {
                const auto eq = field.find('=');
                if (eq != std::string::npos) {
                    ready_[field.substr(0, eq)] = field.substr(eq + 1);
                }
            }
            return true;
        }
        // A child that exits before READY fails at once, and its output goes into the error text.
        if (!process_.Running()) {
            *error = "the virtual dongle ended before it was ready:\n" + Output();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "no READY line in time:\n" + Output();
    // On timeout the child is stopped, but the data directory stays until the destructor runs.
    Stop();
    return false;
}

bool VirtualDongleChild::StartPackageServer(const std::string& address, const std::vector<std::string>& args,
                                            std::string* error)
{
    std::vector<std::string> all = {"--no-mqtt", "--no-ftp", "--package-port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    // The caller's args come after the fixed flags, and the default timeout applies.
    return Start(address, all, error);
}

void VirtualDongleChild::Stop()
{
    process_.Terminate();
}

std::string VirtualDongleChild::ReadyField(const std::string& name) const
{
    const auto it = ready_.find(name);
    return it == ready_.end() ? std::string() : it->second;
}

uint16_t VirtualDongleChild::PackagePort() const
{
    const std::string endpoint = ReadyField("package");
    const auto colon = endpoint.rfind(':');
    return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(endpoint.c_str() + colon + 1));
}

std::string VirtualDongleChild::HostPath(const std::string& remote_path) const
{
    // Plain concatenation, so remote_path needs a leading "/": "/etc/x" becomes
    // data_dir_/rootfs/etc/x.
    return data_dir_ + "/rootfs" + remote_path;
}

std::string VirtualDongleChild::Control(const std::string& line) const
{
    const std::string path = data_dir_ + "/control.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path also needs room for the terminating NUL, so a path that fills it is refused rather
    // than truncated.
    if (path.size() >= sizeof(addr.sun_path)) {
        return "ERR control socket path too long";
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        // Failures come back as text starting with "ERR", on the same channel as the answers, so
        // callers tell them apart by that prefix.
        return std::string("ERR cannot connect to the control socket: ") + std::strerror(errno);
    }
    const std::string request = line + "\n";
    size_t written = 0;
    // write may accept only part of the request, so it loops until every byte is sent.
    while (written < request.size()) {
        const ssize_t n = ::write(fd, request.data() + written, request.size() - written);
        if (n <= 0) {
            ::close(fd);
            return "ERR write failed";
        }
        written += static_cast<size_t>(n);
    }
    std::string answer;
    char c = 0;
    // Reads one byte at a time up to the first line feed, which is left out; if the peer closes
    // first, the answer is whatever arrived.
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        answer += c;
    }
    ::close(fd);
    return answer;
}

std::vector<std::string> VirtualDongleChild::RecordLines(const std::string& name) const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadWhole(data_dir_ + "/" + name));
    for (std::string line; std::getline(in, line);) {
        // Blank lines are dropped, including one left by a trailing line feed.
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> VirtualDongleChild::HidUpdateCommands() const
{
    std::vector<std::string> commands;
    for (const std::string& line : RecordLines("hid.log")) {
        // With exceptions off, bad JSON parses to a discarded value that is not an object, so such
        // lines are skipped.
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_object() && record.value("kind", "") == "update") {
            // "cmd" is preferred, then "frame", then "?".
            commands.push_back(record.contains("cmd") ? record["cmd"].get<std::string>() : record.value("frame", "?"));
        }
    }
    return commands;
}

std::string VirtualDongleChild::Output() const
{
    return ReadWhole(output_path_);
}

}  // namespace testsupport
