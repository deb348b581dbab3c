// The command RunCmd runs in its tests: "write HEX" writes those bytes;
// "hold MS" writes a line, then waits that long before writing another.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    // Bytes as given: no line ends turned into CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc != 3) {
        return 2;
    }
    const std::string what = argv[1];
    if (what == "write") {
        const std::string hex = argv[2];
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            std::fputc(static_cast<int>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)), stdout);
        }
        return 0;
    }
    if (what == "hold") {
        std::fputs("early\n", stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
        std::fputs("late\n", stdout);
        return 0;
    }
    return 2;
}
