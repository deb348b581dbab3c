// Without the bridge library: the bridge is reported invalid and CoHid connects fail
// at once.
#include <gtest/gtest.h>

#include "common/co_hid/lwip_manager.h"
#include "common/network/tcp_client.h"
#include "log_capture.h"
#include "lwip_bridge/lwip_bridge.h"
#include "socket_test_support.h"

namespace dongle {

TEST(LwipWithoutLibrary, InvalidAndCoHidConnectFails)
{
    EXPECT_EQ(Lwip_valid(), LWIP_BRIDGE_LIBRARY_MISSING);
    farrow_test::LogCapture log;
    EXPECT_FALSE(LwipManager::Instance().InitLwip());
    // Asked again at once: logged at trace only.
    EXPECT_FALSE(LwipManager::Instance().InitLwip());
    EXPECT_FALSE(LwipManager::Instance().IsInited());
    EXPECT_TRUE(LwipManager::Instance().UnInitLwip());

    farrow_test::IoThread io;
    TcpClient client(io.Context(), CommunicationMode::CoHid);
    EXPECT_FALSE(client.Connect("127.0.15.99", 20001, 1000));
    const std::string text = log.Text();
    EXPECT_EQ(text.find("lwip invalid: 2"), text.rfind("lwip invalid: 2")) << text;
    EXPECT_NE(text.find("lwip invalid: 2"), std::string::npos) << text;
    EXPECT_NE(text.find("CommunicationMode is co-hid, but lwip no inited"), std::string::npos);
    EXPECT_EQ(text.find("call Lwip_exit begin"), std::string::npos);
}

}  // namespace dongle
