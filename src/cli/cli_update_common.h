// update and dongle-info: what they do once a dongle is reached is the same
// whatever the link (HID device, socket address); each link registers how it
// reaches a dongle here and keeps its specifics in its own file.
//
//   update LINK TARGET [--wait SECONDS] PACKAGE
//   dongle-info LINK TARGET [--wait SECONDS]
//
// update runs the update API's task for one dongle (package checks into a
// private directory, then the session's Update) and prints the firmware update
// page's step lines.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "farrow/dongle_link.h"

struct CliDongleLink {
    QString option;  // "--hid"
    QString target;  // "PATH", for the usage text
    // The link to the dongle named by a checked target; the commands open it.
    std::function<std::shared_ptr<dongle::DongleLink>(const QString& target)> make;
    // Optional: checks the target text before anything is tried; a non-empty result is the
    // usage error (exit 2).
    std::function<QString(const QString& target)> check;
};

struct CliDongleLinkRegistrar {
    explicit CliDongleLinkRegistrar(CliDongleLink link);
};
