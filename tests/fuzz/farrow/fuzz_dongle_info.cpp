// The dongle's information answers: over a socket, the response to a query (its
// payload is the MAC address text, or the buildInfo JSON the version is made from);
// over HID, the get-info reply in the final status report. No crash or exception; a
// version is "" or three parts joined by '_'.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/socket_session/socket_session.h"
#include "common/hid/hid_report_layout.h"
#include "common/package/base_package.h"
#include "common/package/package_type.h"
#include "common/package/response_package.h"
#include "fuzz_check.h"

using namespace dongle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The whole input as the body of a response package, as a socket receives it.
    auto base = std::make_shared<BasePackage>();
    base->SetType(static_cast<uint32_t>(PackageType::Response));
    base->SetData(std::vector<uint8_t>(data, data + size));
    if (const auto response = ResponsePackage::FromBasePackage(base)) {
        const std::string mac = response->GetPayloadText();
        FUZZ_CHECK(mac.size() == size - ResponsePackage::kFixedBodySize);
        const std::string version = SocketSession::VersionFromBuildInfo(mac);
        FUZZ_CHECK(version.empty() || std::count(version.begin(), version.end(), '_') >= 2);
    }
    // The same bytes straight as buildInfo text.
    const std::string version =
        SocketSession::VersionFromBuildInfo(std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(version.empty() || std::count(version.begin(), version.end(), '_') >= 2);

    // And as a HID status report holding a get-info reply.
    hid::InputReport report{};
    std::memcpy(report.data(), data, std::min(size, report.size()));
    const hid::InfoReply reply = hid::DecodeInfoReply(report);
    FUZZ_CHECK(reply.value.size() <= 8);
    FUZZ_CHECK(reply.c_code == report[54] && reply.cos == report[53]);
    FUZZ_CHECK(std::memcmp(reply.value.data(), report.data() + 56, reply.value.size()) == 0);
    return 0;
}
