// GLib's headers before Qt's, whose `signals` keyword they would meet otherwise.
#include "usb_testbed.h"

#include "usb_station.h"

#include <sys/stat.h>

#include <random>

#include "cpp/pair/ota.h"
#include "files.h"
#include "run_process.h"

// The testbed lives as long as the station; plug and unplug only add and remove nodes inside it.
UsbStation::UsbStation() : testbed_(std::make_unique<farrow_test::UsbTestbed>()) {}

UsbStation::~UsbStation() = default;

// Stores the message behind the lastError property and always returns false, so callers can write
// `return Fail(...)` or `ok || Fail(...)`.
bool UsbStation::Fail(const std::string& error)
{
    last_error_ = QString::fromStdString(error);
    return false;
}

bool UsbStation::plug(int hidraw, const QString& serial, const QString& port, const QStringList& faults)
{
    // Everything is built on this local object and moved into plugged_ only once every step has
    // succeeded; on any early return it is dropped and plugged_ gets no entry for this hidraw.
    auto plugged = std::make_unique<Plugged>();
    const std::string name = "hid" + std::to_string(hidraw);
    // The socket path is named after the node under the work folder, e.g. hidraw 3 gives
    // <work>/hid3.sock.
    std::vector<std::string> args = {"--no-mqtt", "--no-ftp", "--hid-socket", work_ / (name + ".sock")};
    for (const QString& fault : faults) {
        args.push_back(fault.toStdString());
    }
    std::string error;
    // The dongle's address is derived from the hidraw number, e.g. hidraw 3 listens on 127.0.16.3.
    if (!plugged->dongle.Start("127.0.16." + std::to_string(hidraw), args, &error)) {
        return Fail(error);
    }
    farrow_test::UsbHidSpec spec;
    spec.manufacturer = "ZUZ;DX40;hid";
    spec.serial = serial.toStdString();
    spec.port = port.toStdString();
    spec.interfaces = {{0, hidraw, 2}};  // a dongle's HID interface: two collections
    // Add, `.at(0)` on an empty result and the bridge constructor may throw; the exception text
    // becomes lastError instead of escaping into the caller.
    try {
        plugged->node = testbed_->Add(spec).at(0);
        plugged->bridge =
            std::make_unique<farrow_test::HidNodeBridge>(testbed_->DeviceFd(hidraw), plugged->dongle.ReadyField("hid"));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    if (!plugged->bridge->Connected()) {
        return Fail("no connection to the dongle's HID socket: " + plugged->dongle.Output());
    }
    // Plugging a hidraw number that is already in the map replaces the earlier entry.
    plugged_[hidraw] = std::move(plugged);
    return true;
}

void UsbStation::unplug(int hidraw)
{
    // Unknown numbers are ignored. The entry stays in plugged_ with its dongle, so dongleFileSize
    // still answers after an unplug; clearing node makes a second unplug a no-op.
    const auto it = plugged_.find(hidraw);
    if (it != plugged_.end() && !it->second->node.empty()) {
        testbed_->Remove(it->second->node);
        it->second->node.clear();
    }
}

void UsbStation::unplugAll()
{
    // unplug never erases from plugged_, so this loop does not invalidate its own iterator.
    for (const auto& [hidraw, plugged] : plugged_) {
        unplug(hidraw);
    }
}

bool UsbStation::makePackage(const QString& model)
{
    const std::string src = work_ / "package";
    // A fixed seed makes app.bin the same 512 KiB of bytes on every run.
    std::mt19937 random(7);
    std::string app(512 * 1024, '\0');
    for (char& c : app) {
        c = static_cast<char>(random());
    }
    testsupport::WriteFile(src + "/app.bin", app);
    testsupport::WriteFile(src + "/kessa/brim/updater/script",
                           "c:mkdir -p /data/x\np:10\nf:app.bin:::/data/x/app.bin\np:40\nc:sync\np:70\n");
    const std::string out = (DongleOTA::UpdateDir() + QLatin1Char('/') + model).toStdString();
    const auto made = testsupport::RunProcess({MARLIX_PACK_TOOL, "--key", SIGN_KEY, "--out", out, src});
    // Returns true on exit code 0; otherwise Fail records the tool's combined output and yields
    // false.
    return made.exit_code == 0 || Fail(made.Combined());
}

qint64 UsbStation::dongleFileSize(int hidraw, const QString& path) const
{
    const auto it = plugged_.find(hidraw);
    struct stat st {};
    // -1 covers both a hidraw that was never plugged and a path the dongle's host folder does not
    // have.
    if (it == plugged_.end() || ::stat(it->second->dongle.HostPath(path.toStdString()).c_str(), &st) != 0) {
        return -1;
    }
    return st.st_size;
}
