#include <gtest/gtest.h>

#include <cstdlib>

#include "fennic/fennic.h"
#include "tarn_bus/tarn_bus.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Log lines go to the console, where the tests read some of them.
    setenv("FENNIC_SINKS", "console", 1);
    fennic::v3::Init("tarnbus_test");
    if (Mq::TarnBus::Init() != 0) {
        return 1;
    }
    const int rc = RUN_ALL_TESTS();
    Mq::TarnBus::Cleanup();
    return rc;
}
