// First stage of a log capture: copies the newest log files of the PC-side
// sender application into the capture folder. Touches only local files, so it
// can run (and be tested) without any dongle.
#pragma once

#include <QString>

#include <functional>

class SenderLogCollector {
public:
    using Reporter = std::function<void(const QString& line)>;
    // One copy: the source file, the copy (relative to the capture folder),
    // and why it failed (empty when it worked).
    using CopyListener = std::function<void(const QString& from, const QString& to, const QString& failure)>;
    enum class Outcome { NotOverUsb, NoSourceFolder, Copied };

    // The address by which we recognise a dongle on its USB network adapter;
    // only then does the sender run on this PC.
    static constexpr const char* kUsbDongleAddress = "192.168.244.253";
    static constexpr int kMaxCopies = 5;
    // Overrides the platform's sender log folder (tests, unusual installs).
    static constexpr const char* kDirEnv = "MARLIX_SENDER_LOG_DIR";

    explicit SenderLogCollector(Reporter report);
    ~SenderLogCollector();

    // Copies into output_folder + "/Castorly"; every step is reported, a
    // failed copy followed by its cause.
    Outcome Collect(const QString& output_folder, const CopyListener& on_copy = {});

    static QString SourceDirectory();

private:
    Reporter report_;
};
