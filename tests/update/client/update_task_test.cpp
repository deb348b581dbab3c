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
    // A session whose progress never changes and whose Update call always fails without reporting
    // progress.
    explicit StillSession(int progress) : progress_(progress) {}
    std::string GetDongleVersion() override { return std::string(); }
    std::string GetDongleMacAddr() override { return std::string(); }
    dongle::Error Update(const std::string&, ProgressCallback) override
    {
        ++updates;
        // This failure is what the second test expects to surface as 3100 with "run command fail".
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
    // Empty unless a test sets failure, which is the "session cannot tell" case.
    std::string LastFailure() const override { return failure; }

    // Atomic in case the task calls Update from another thread; the first test checks it stays 0.
    std::atomic<int> updates{0};
    // What it tells of its failure beyond the message.
    std::string failure;

private:
    int progress_;
};

TEST(UpdateTask, PackageFailuresEndLikeSessionFailures)
{
    testsupport::TempDir dir("update-task");
    // Nothing is ever written at this path, so Prepare fails while unzipping the package.
    const std::string missing = (fs::path(dir.Path()) / "DX40/Android_update.upd").string();
    // Only the case where the dongle stays present reports this 40; the others expect 0.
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
        // Session lookups made before start is cleared see there_at_start, and every later one
        // sees there_at_end.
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
        // Cleared after construction, so the lookups Prepare makes see the dongle as it is at the
        // end.
        start = false;
        EXPECT_FALSE(task.Prepare());
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(progress, c.progress);
        // The package failure is logged as 3000 in every case, even when the report turns into
        // 3008.
        EXPECT_TRUE(log.Contains("update fail, ec: 3000, msg: unzip file [")) << log.Text();
    }
    // A package failure must stop the task before it ever calls Update on the session.
    EXPECT_EQ(session->updates, 0);
}

// A failed update carries the session's cause to the final report; a dongle pulled out
// meanwhile turns it into 3008 with where the update stopped as its cause.
TEST(UpdateTask, SessionFailureCarriesItsCause)
{
    struct Case {
        const char* what;
        std::string failure;
        bool there_at_end;
        int code;
        std::string message;
        std::string cause;
    } cases[] = {
        {"dongle there", "timed out: no result within 5000 ms", true, 3100, "run command fail",
         "timed out: no result within 5000 ms"},
        {"session cannot tell", "", true, 3100, "run command fail", ""},
        {"dongle pulled out", "closed: dongle disconnected", false, 3008, "Communication failure, seesion not found",
         "run command fail: closed: dongle disconnected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = std::make_shared<StillSession>(40);
        session->failure = c.failure;
        bool start = true;
        dongle::Error result;
        dongle::UpdateTask task(
            "dongle-a", "unused", std::string(),
            [&](const dongle::Error& e, int) {
                // Progress reports are skipped, so result holds the last non-progress error, the
                // final report.
                if (e.GetCode() != static_cast<int>(dongle::ErrorCode::Progress)) {
                    result = e;
                }
            },
            nullptr,
            [&]() -> std::shared_ptr<dongle::ISession> { return start || c.there_at_end ? session : nullptr; });
        start = false;
        // Run gets the session directly, so Update fails with RunCommandFail and the lookup
        // decides whether it becomes 3008.
        task.Run(session);
        EXPECT_EQ(result.GetCode(), c.code);
        EXPECT_EQ(result.GetMessage(), c.message);
        EXPECT_EQ(result.GetCause(), c.cause);
    }
}

}  // namespace
