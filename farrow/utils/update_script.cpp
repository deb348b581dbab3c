/*
 * Parses update-script lines into a kind and an argument, splits a file step into source and
 * destination, reads progress integers, and turns a file step's source into a real path that must
 * stay inside the package directory. ResolvePackageSource first refuses paths by their text
 * (absolute, or with a ".." component). It then resolves both the directory and the joined path
 * through dir::RealPath and compares prefixes. On failure the functions leave their outputs unset
 * and explain in why.
 */
#include "utils/update_script.h"

#include <cctype>
#include <charconv>

#include "utils/dir_utils.h"
#include "utils/path_utils.h"

namespace dongle {

namespace {

constexpr char kFileSeparator[] = ":::";

bool IsAbsolute(const std::string& path)
{
    // A leading separator counts as absolute, and so does a colon as second character, as in "C:",
    // so "C:x" is refused too.
    return (!path.empty() && IsSeparator(path[0])) || (path.size() >= 2 && path[1] == ':');
}

bool HasParentStep(const std::string& path)
{
    std::string::size_type start = 0;
    // Walks the pieces between separators; "<=" also visits the empty piece after a trailing one.
    // "a/../b" yields "a", "..", "b" and returns true at the second, while "a/...b" never matches.
    while (start <= path.size()) {
        auto end = start;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

ScriptLine ParseScriptLine(const std::string& line)
{
    ScriptLine parsed;
    if (line.empty()) {
        return parsed;
    }
    // Only an empty line stays Empty; every other line starts Unknown.
    parsed.kind = ScriptLine::Kind::Unknown;
    if (line.size() < 2) {
        return parsed;
    }
    const std::string op = line.substr(0, 2);
    if (op == "c:") {
        parsed.kind = ScriptLine::Kind::Command;
    } else if (op == "f:") {
        parsed.kind = ScriptLine::Kind::File;
    } else if (op == "p:") {
        parsed.kind = ScriptLine::Kind::Progress;
    }
    // An unrecognised prefix still gets the rest of the line as its argument.
    parsed.argument = line.substr(2);
    return parsed;
}

bool SplitFileArgument(const std::string& argument, std::string* source, std::string* destination)
{
    // "a:::b:::c" gives source "a" and destination "b:::c"; the +3 skips the separator.
    const auto separator = argument.find(kFileSeparator);
    if (separator == std::string::npos) {
        return false;
    }
    *source = argument.substr(0, separator);
    *destination = argument.substr(separator + 3);
    return true;
}

bool ParseProgress(const std::string& text, int* value, std::string* why)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    // from_chars takes a minus but no plus; a plus before a minus is no number.
    if (i + 1 < text.size() && text[i] == '+' && text[i + 1] != '-') {
        ++i;
    }
    // from_chars stops at the first non-digit, so " 42%" gives 42. Blank text, or "+" alone, is an
    // invalid argument, and value stays unchanged.
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), *value);
    if (result.ec == std::errc::invalid_argument) {
        *why = "invalid argument";
        return false;
    }
    if (result.ec == std::errc::result_out_of_range) {
        *why = "out of range";
        return false;
    }
    return true;
}

bool ResolvePackageSource(const std::string& dir, const std::string& source, std::string* path, std::string* why)
{
    if (source.empty()) {
        *why = "no source named";
        return false;
    }
    if (IsAbsolute(source)) {
        *why = "an absolute path leaves the package";
        return false;
    }
    if (HasParentStep(source)) {
        *why = "a \"..\" step leaves the package";
        return false;
    }
    std::string base;
    int error = 0;
    if (dir.empty() || !dir::RealPath(dir, base, error)) {
        *why = "the package directory cannot be resolved: " + dir::ErrorText(error);
        return false;
    }
    std::string resolved;
    if (!dir::RealPath(WithTrailingSeparator(dir) + source, resolved, error)) {
        *why = "cannot be resolved: " + dir::ErrorText(error);
        return false;
    }
    // Links inside the package are followed; where they end up must still be inside it.
    const std::string prefix = WithTrailingSeparator(base);
    // The trailing separator keeps "/tmp/pkg2/x" from passing as inside "/tmp/pkg"; the package
    // directory itself never passes.
    if (resolved.compare(0, prefix.size(), prefix) != 0 || resolved.size() == prefix.size()) {
        *why = "a link leads out of the package to " + resolved;
        return false;
    }
    *path = resolved;
    return true;
}

}  // namespace dongle
