// Calls the forwarders the way a fresh process does and prints what they
// give, one "name=value" line each; the tests run it under different
// libraries.
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "lwip_bridge/lwip_bridge.h"

namespace {

void Log(int, const char*) {}

}  // namespace

int main()
{
    // The first call comes from several threads at once; the library must
    // still be loaded once and every thread must see the same answer.
    std::vector<int> answers(8, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&answers, i] { answers[i] = Lwip_valid(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::set<int> distinct(answers.begin(), answers.end());
    std::printf("valid=%d\n", distinct.size() == 1 ? answers[0] : -100);
    std::printf("init=%d\n", Lwip_init());
    std::printf("logdev=%s\n", Lwip_set_logdev(&Log) == nullptr ? "null" : "set");
    std::fflush(stdout);
    const unsigned char pem[] = "not a certificate";
    LwipTlsConfig* config = Lwip_create_tls_config(pem, sizeof pem);
    std::printf("config=%s\n", config == nullptr ? "null" : "set");
    std::printf("htons=%u\n", static_cast<unsigned>(Lwip_htons(0x1234)));
    Lwip_exit();
    return 0;
}
