/*
 * Gathers Linux machine facts for the start-up line and chooses the default log directory. Collect
 * fills SystemFields from uname, /etc/os-release, gethostname, the effective user's password
 * entry, CpuBrand and sysinfo. A source that fails leaves its field empty or at a fallback text.
 * MapArch and PrettyName work only on the raw texts they are given.
 */
#include "linux_system_probe.h"

#include <limits.h>
#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../cpu_brand.h"

namespace fennic {

std::string LinuxSystemProbe::MapArch(const std::string& machine)
{
    if (machine == "x86_64" || machine == "amd64")
        return "x64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
        return "x86";
    if (machine == "aarch64" || machine == "arm64")
        return "arm64";
    // Any other name starting with "arm", such as armv7l, is 32-bit ARM; this test comes after the
    // aarch64 and arm64 one, since arm64 also starts with "arm".
    if (machine.compare(0, 3, "arm") == 0)
        return "arm";
    return "unknown";
}

std::string LinuxSystemProbe::PrettyName(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 12, "PRETTY_NAME=") != 0)
            continue;
        std::string value = line.substr(12);
        // One pair of matching quotes is stripped: PRETTY_NAME="Debian 12" gives Debian 12, while
        // a lone or mismatched quote is kept.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    // No PRETTY_NAME line gives "", and Collect then falls back to "Linux".
    return "";
}

SystemFields LinuxSystemProbe::Collect()
{
    SystemFields f;
    struct utsname u = {};
    const bool have_uname = uname(&u) == 0;

    std::ifstream release("/etc/os-release");
    std::stringstream text;
    text << release.rdbuf();
    std::string pretty = PrettyName(text.str());
    f.os = pretty.empty() ? "Linux" : pretty;
    if (have_uname)
        f.os += std::string(" ") + u.release;
    f.arch = have_uname ? MapArch(u.machine) : "unknown";

    char host[HOST_NAME_MAX + 1] = {};
    // One byte less than the zeroed buffer is offered, so the name stays NUL-terminated even when
    // cut.
    if (gethostname(host, sizeof(host) - 1) == 0)
        f.hostname = host;

    if (const struct passwd* pw = getpwuid(geteuid())) {
        std::string login = pw->pw_name ? pw->pw_name : "";
        std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
        // The full name is the GECOS field up to its first comma; when that is empty the login
        // name is used.
        std::string full = gecos.substr(0, gecos.find(','));
        f.username = full.empty() ? login : full;
        f.account_name = login + "@" + f.hostname;
    }

    f.cpu = CpuBrand::Read();

    struct sysinfo si = {};
    if (sysinfo(&si) == 0)
        f.total_memory_bytes = static_cast<uint64_t>(si.totalram) * si.mem_unit;
    return f;
}

std::string LinuxSystemProbe::ExecutablePath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    // readlink does not add a NUL, so its returned length builds the string; failure gives "".
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string LinuxSystemProbe::DefaultLogDirectory(const EnvLookup& env, const std::string& app)
{
    auto value = [&env](const char* name) -> std::string {
        const char* v = env(name);
        return v ? v : "";
    };
    // APPDATA, then XDG_STATE_HOME, then HOME/.local/state: HOME=/home/u with app "x" gives
    // /home/u/.local/state/x/log/, and no HOME gives "".
    std::string root = value("APPDATA");
    if (root.empty())
        root = value("XDG_STATE_HOME");
    if (root.empty()) {
        std::string home = value("HOME");
        if (home.empty())
            return "";
        root = home + "/.local/state";
    }
    return root + "/" + app + "/log/";
}

}  // namespace fennic
