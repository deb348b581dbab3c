#include <gtest/gtest.h>

#include <cstdlib>

#include "fennic/fennic.h"
#include "tarn_bus/tarn_bus.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    setenv("FENNIC_SINKS", "console", 1);
    fennic::v3::Init("mqtt_bridge_test");
    // Picks the transport: the bridge, when MARLIX_CORVNET_HID names the stand-in.
    if (Mq::TarnBus::Init() != 0) {
        return 1;
    }
    const int rc = RUN_ALL_TESTS();
    Mq::TarnBus::Cleanup();
    return rc;
}
