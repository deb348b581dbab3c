// The hidraw backend of the HID transport on an emulated /dev/hidrawN: the
// test plays the device behind the node (a byte stream here, so reports are
// reassembled by length).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "common/hid/hid_device_id.h"
#include "common/hid/local_data_proxy/local_data_proxy.h"
#include "usb_testbed.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads exactly size bytes from the device side, or fewer on a 5 s time-out.
Bytes ReadExactly(int fd, size_t size)
{
    Bytes data;
    uint8_t chunk[4096];
    while (data.size() < size) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) {
            break;
        }
        const ssize_t n = ::read(fd, chunk, std::min(sizeof(chunk), size - data.size()));
        if (n <= 0) {
            break;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    return data;
}

TEST(Hidraw, ReportsGoThroughAnEmulatedNode)
{
    farrow_test::UsbTestbed testbed;
    testbed.Add(farrow_test::UsbHidSpec{});
    const int device = testbed.DeviceFd(3);
    const std::string id = dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, "/dev/hidraw3");

    dongle::LocalDataProxy proxy;
    Bytes message(2 * 2048);
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    ASSERT_EQ(proxy.SendData(id, message, 2048), 0);
    EXPECT_EQ(ReadExactly(device, message.size()), message);

    Bytes answer(64, 0x11);
    answer[0] = 1;
    answer[17] = 5;
    ASSERT_EQ(::write(device, answer.data(), answer.size()), 64);
    Bytes buffer(64);
    ASSERT_EQ(proxy.RecvData(id, buffer), 0);
    EXPECT_EQ(buffer, answer);
}

}  // namespace
