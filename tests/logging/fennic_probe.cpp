// Small program the tests start with a chosen environment. Each argument is
// one step: "i:text" logs at Info, "c:" Logc, "w:" Logw, "name:text" names
// the thread, "init:app", "env:K=V", "level:N" (SetLevel), "log:N:text"
// (Log at level N), "threads:N" (N threads log at once, each its first call),
// "sleep:ms", "tid", "osname", "dir", "flush".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fennic/fennic.h"
#include "os_facts.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        auto colon = step.find(':');
        std::string op = step.substr(0, colon);
        std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (op == "i") {
            fennic::v3::Logi("a.cpp", 36, "DeInit", "Marlix", arg.c_str());
        } else if (op == "c") {
            fennic::v3::Logc("a.cpp", 36, "DeInit", "Marlix", arg.c_str());
        } else if (op == "w") {
            fennic::v3::Logw("a.cpp", 36, "DeInit", "Marlix", arg.c_str());
        } else if (op == "level") {
            fennic::v3::SetLevel(static_cast<fennic::v3::Level>(std::atoi(arg.c_str())));
        } else if (op == "log") {
            auto sep = arg.find(':');
            fennic::v3::Log(static_cast<fennic::v3::Level>(std::atoi(arg.substr(0, sep).c_str())),
                            arg.substr(sep + 1).c_str());
        } else if (op == "threads") {
            std::vector<std::thread> threads;
            for (int t = 0; t < std::atoi(arg.c_str()); ++t)
                threads.emplace_back(
                    [t] { fennic::v3::Logi("a.cpp", 36, "DeInit", "Marlix", std::to_string(t).c_str()); });
            for (auto& t : threads)
                t.join();
        } else if (op == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
        } else if (op == "name") {
            fennic::v3::SetCurrentThreadName(arg.c_str());
        } else if (op == "init") {
            fennic::v3::Init(arg.c_str());
        } else if (op == "env") {
            auto eq = arg.find('=');
            OsFacts::SetEnv(arg.substr(0, eq), arg.substr(eq + 1));
        } else if (op == "tid") {
            std::printf("tid=%ld\n", OsFacts::ThreadId());
        } else if (op == "osname") {
            std::printf("osname=%s\n", OsFacts::ThreadName().c_str());
        } else if (op == "dir") {
            std::printf("dir=%s\n", fennic::v3::GetLogFileDirectory());
        } else if (op == "flush") {
            fennic::v3::Flush();
        } else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
