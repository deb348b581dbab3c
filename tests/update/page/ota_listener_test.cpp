// The listener the update page and watch-update share, with a real update API but no
// dongle behind it: what it shows of a dongle whose identity carries control
// characters, and of a model whose folder holds no update file.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cpp/pair/ota.h"
#include "farrow/dongle_type.h"
#include "farrow_api/update_api.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, QString>> lines;  // (dongle, text) of the "Info" pairs
    std::vector<DongleOTA::Listener::Ended> ended;

    bool WaitEnded(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Only a hang stops it: the task checks a file that is not there.
        return changed.wait_for(lock, 60s, [&] { return ended.size() >= count; });
    }
};

class OtaListener : public testing::Test {
protected:
    OtaListener()
        : listener_(
            &api_, QString::fromStdString(dir_.Path()),
            [this](const QString& kind, const QString& text, const std::string& dongle) {
                if (kind == QLatin1String("Info")) {
                    std::lock_guard<std::mutex> lock(seen_.mutex);
                    seen_.lines.emplace_back(dongle, text);
                }
            },
            [this](const DongleOTA::Listener::Ended& ended) {
                std::lock_guard<std::mutex> lock(seen_.mutex);
                seen_.ended.push_back(ended);
                seen_.changed.notify_all();
            })
    {}

    testsupport::TempDir dir_{"ota-listener"};
    Seen seen_;
    // Before the API: the API's workers, which call the listener, are gone before it is.
    DongleOTA::Listener listener_;
    dongle::DongleUpdateApi api_;
};

// An id that is not plugged in has no description: the id names it, escaped as the
// USB serial number would be, in the lines and in the result.
TEST_F(OtaListener, ControlCharactersInALabelAreEscaped)
{
    const std::string id = "\x1b]0;owned\x07/dev/hidraw9";
    const QString shown = QStringLiteral("\\x1b]0;owned\\x07/dev/hidraw9");
    listener_.OnInsert(id, static_cast<int>(dongle::DongleType::DX41));
    listener_.OnError(id, dongle::Error(2100, "identity verify fail", "timed out: no result within 60000 ms"));
    ASSERT_TRUE(seen_.WaitEnded(1));
    EXPECT_EQ(listener_.LabelOf(id), shown);
    EXPECT_EQ(listener_.Named(id, QStringLiteral("x")), QStringLiteral("[") + shown + QStringLiteral("] x"));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.ended[0].label, shown);
    EXPECT_EQ(seen_.ended[0].id, id);
    EXPECT_EQ(seen_.ended[0].code, 2100);
    EXPECT_EQ(seen_.ended[0].message, QStringLiteral("identity verify fail"));
    EXPECT_EQ(seen_.ended[0].cause, QStringLiteral("timed out: no result within 60000 ms"));
    // The error line, then its cause.
    ASSERT_EQ(seen_.lines.size(), 3u);
    EXPECT_TRUE(seen_.lines[1].second.endsWith(QStringLiteral("发生错误：identity verify fail")))
        << seen_.lines[1].second.toStdString();
    EXPECT_EQ(seen_.lines[2].second,
              QStringLiteral("cause: identity verify fail: timed out: no result within 60000 ms"));
}

// A model whose folder holds no update file: the failed step, then why and what to do.
TEST_F(OtaListener, MissingPackageSaysWhatToDo)
{
    const std::string id = "/dev/hidraw9";
    const int type = static_cast<int>(dongle::DongleType::DX41);
    listener_.OnInsert(id, type);
    listener_.OnReady(id, type);
    ASSERT_TRUE(seen_.WaitEnded(1));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    const QString dir = QString::fromStdString(dir_.Path());
    const QString file = dir + QStringLiteral("/DX41/Android_update.upd");
    ASSERT_EQ(seen_.lines.size(), 4u);
    EXPECT_TRUE(seen_.lines[2].second.contains(QStringLiteral("错误代号：3000，错误详情：unzip file [") + file))
        << seen_.lines[2].second.toStdString();
    const QString cause = seen_.lines[3].second;
    EXPECT_TRUE(cause.startsWith(QStringLiteral("cause: unzip file [") + file)) << cause.toStdString();
    EXPECT_TRUE(cause.endsWith(QStringLiteral(" fail: No such file or directory; no package for DX41 in ") + dir
                               + QStringLiteral(": put Android_update.upd with its sign into ") + dir
                               + QStringLiteral("/DX41")))
        << cause.toStdString();
    EXPECT_EQ(seen_.ended[0].code, 3000);
    EXPECT_EQ(seen_.ended[0].cause, QStringLiteral("No such file or directory"));
    EXPECT_EQ(seen_.ended[0].label, QString::fromStdString(id));
}

}  // namespace
