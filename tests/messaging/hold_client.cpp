// Holds one named, connected client until it is killed; tests kill it with
// SIGKILL to see what the broker does with a connection that just dies.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/looped_client.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        return 2;
    }
    Mq::TarnBus::Init();
    testsupport::LoopedClient client(argv[3]);
    client.Start(argv[1], std::atoi(argv[2]));
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
