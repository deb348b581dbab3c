// The update task that the update API and marlix-cli update share: every ending, a
// package failure included, is the same (the failure line, 3008 once the dongle is
// gone, the dongle's progress, nothing unpacked left behind).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "farrow/error_code.h"
#include "farrow_api/update_task.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A session that only keeps a progress value and counts its updates.
class StillSession : public dongle::ISession {
public:
    explicit StillSession(int progress) : progress_(progress) {}
    std::string GetDongleVersion() override { return std::string(); }
    std::string GetDongleMacAddr() override { return std::string(); }
    dongle::Error Update(const std::string&, ProgressCallback) override
    {
        ++updates;
        return dongle::Error(dongle::ErrorCode::RunCommandFail);
    }
    dongle::Error Pair(const std::vector<uint8_t>&) override { return dongle::Error(); }
    bool Verify() override { return true; }
    int GetProgress() override { return progress_; }
    dongle::Error RunCmdInDongle(const std::string&) override { return dongle::Error(); }
    dongle::Error WriteFileToDongle(const std::vector<uint8_t>&, const std::string&) override
    {
        return dongle::Error();
    }
    void SetOnStartUpdate(StartUpdateCallback) override {}
    void Disconnect() override {}

    std::atomic<int> updates{0};

private:
    int progress_;
};

TEST(UpdateTask, PackageFailuresEndLikeSessionFailures)
{
    testsupport::TempDir dir("update-task");
    const std::string missing = (fs::path(dir.Path()) / "DX40/Android_update.upd").string();
    auto session = std::make_shared<StillSession>(40);
    struct Case {
        const char* what;
        bool there_at_start;
        bool there_at_end;
        int code;
        int progress;
    } cases[] = {
        {"dongle there all along", true, true, 3000, 40},
        {"dongle pulled out while the package was checked", true, false, 3008, 0},
        {"dongle never there", false, false, 3000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool start = true;
        int code = -1;
        int progress = -1;
        farrow_test::LogCapture log;
        dongle::UpdateTask task(
            "dongle-a", missing, std::string(),
            [&](const dongle::Error& e, int p) {
                code = e.GetCode();
                progress = p;
            },
            nullptr,
            [&]() -> std::shared_ptr<dongle::ISession> {
                const bool there = start ? c.there_at_start : c.there_at_end;
                return there ? session : nullptr;
            });
        start = false;
        EXPECT_FALSE(task.Prepare());
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(progress, c.progress);
        EXPECT_TRUE(log.Contains("update fail, ec: 3000, msg: unzip file [")) << log.Text();
    }
    EXPECT_EQ(session->updates, 0);
}

}  // namespace
