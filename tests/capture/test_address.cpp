#include "test_address.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e {

QString AddressForCurrentTest()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "no-test";
    if (info != nullptr) {
        name = std::string(info->test_suite_name()) + "." + info->name();
    }
    // FNV-1a; 127.64.0.0/10 stays clear of the 127.0.0.x addresses that
    // people and other test areas pick by hand.
    quint32 h = 2166136261u;
    for (unsigned char c : name) {
        h = (h ^ c) * 16777619u;
    }
    return QStringLiteral("127.%1.%2.%3").arg(64 + (h % 64)).arg((h >> 6) % 256).arg(1 + (h >> 14) % 254);
}

}  // namespace e2e
