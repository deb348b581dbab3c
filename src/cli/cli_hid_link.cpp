// The --hid link of update and dongle-info: a dongle's raw HID device (a
// hidraw node, a virtual device socket or a dongle id), waited for and
// verified as the update client does before it reports a HID dongle ready.
#include "cli_update_common.h"
#include "farrow/hid_dongle_link.h"

namespace {

const CliDongleLinkRegistrar hidLink({QStringLiteral("--hid"), QStringLiteral("PATH"),
                                      [](const QString& target) -> std::shared_ptr<dongle::DongleLink> {
                                          return std::make_shared<dongle::HidDongleLink>(target.toStdString());
                                      },
                                      nullptr});

}  // namespace
