// marlix-cli usb-events on a umockdev testbed (run under umockdev-wrapper; the
// child process sees the testbed made here).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli_json_lines.h"
#include "common/hid/hid_device_id.h"
#include "temp_dir.h"
#include "usb_testbed.h"

// Runs the marlix-cli usb-events command as a child process and checks what it prints while a
// umockdev testbed adds and removes a HID device. Child spawns the program with its standard
// output and error on pipes and collects both into strings. WaitFor reads until a given text
// appears, so each test waits for the start notice before touching the testbed, then waits for
// each event in turn. Interrupt sends SIGINT, reaps the child and drains what is left, after which
// the output is checked as text or as JSON lines. environ is passed on so the child inherits the
// wrapper's testbed variables.
extern char** environ;

namespace {

// A child process whose standard output and error the test reads as they come.
class Child {
public:
    explicit Child(std::vector<std::string> argv)
    {
        int out[2];
        int err[2];
        // Both pipes are close-on-exec so the child keeps none of the read ends; the dup2 actions
        // below give it descriptors 1 and 2 without that flag.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        // posix_spawn does no PATH search, so argv[0] (MARLIX_CLI) must be a usable path; the args
        // pointers point into argv, which outlives the call.
        const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // The parent's write ends were closed just above, so once the child exits, poll reports
        // hangup and reads return 0 instead of the drain in Interrupt blocking.
        out_ = out[0];
        err_ = err[0];
        if (rc != 0) {
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }

    ~Child()
    {
        // pid_ is -1 after Interrupt, so a child already reaped is not signalled or waited for
        // again.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // Waits until the text has appeared on stdout (or stderr) within 10 s.
    bool WaitFor(const std::string& text, bool on_stderr = false)
    {
        std::string& seen = on_stderr ? err_text_ : out_text_;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Searches the whole accumulated text, so a match split across two reads is still found.
        while (seen.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Gives up on timeout, and also when a poll wakes without delivering any bytes, as
            // happens after the child has closed its output.
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
                return false;
            }
        }
        return true;
    }

    // Interrupts the child and returns its exit status (-1 if it did not exit normally).
    int Interrupt()
    {
        ::kill(pid_, SIGINT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // Drains what the child wrote before exiting; stops after 100 ms without data or at end of
        // file.
        while (ReadSome(100)) {
        }
        // A child killed by SIGINT rather than exiting on it yields -1, so the tests' expectation
        // of 0 requires the program to handle the signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& Out() const { return out_text_; }
    const std::string& Err() const { return err_text_; }

private:
    bool ReadSome(int limit_ms)
    {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (::poll(fds, 2, limit_ms) <= 0) {
            return false;
        }
        bool got = false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents != 0) {
                // At most 4096 bytes per ready stream per call; anything more is left for the next
                // call.
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
                if (n > 0) {
                    (i == 0 ? out_text_ : err_text_).append(buffer, static_cast<size_t>(n));
                    got = true;
                }
            }
        }
        return got;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_text_;
    std::string err_text_;
};

TEST(CliUsbEvents, PrintsArrivalsWithTheirIdentityAndRemovalsUntilInterrupted)
{
    farrow_test::UsbTestbed testbed;
    testsupport::TempDir dir("cli-usb");
    Child cli({MARLIX_CLI, "--data-dir", dir.Path(), "usb-events", "--vendor", "2b9d"});
    // In text mode the start notice is on stderr; waiting for it first keeps the device from being
    // added before the watch is running.
    ASSERT_TRUE(cli.WaitFor("watching HID devices", true)) << cli.Err();

    // at(0) throws if the testbed created no hidraw node, which fails the test.
    const std::string hidraw = testbed.Add(farrow_test::UsbHidSpec{}).at(0);
    // The expected id assumes the testbed's node is /dev/hidraw3 with interface 0.
    const std::string id = dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, "/dev/hidraw3");
    // Text mode prints the product id without a leading zero (0x0F52 as f52), while the JSON test
    // expects 0f52; the empty hub value is expected as is.
    ASSERT_TRUE(cli.WaitFor("add" + id
                            + "\n  pid: f52, vid: 2b9d, hub: , product_name: DX40, serial: A1B2C3D4, "
                              "manufacturer: vendor;DX40;socket\n"))
        << cli.Out();
    testbed.Uevent(hidraw, "remove");
    ASSERT_TRUE(cli.WaitFor("remove" + id + "\n")) << cli.Out();

    EXPECT_EQ(cli.Interrupt(), 0) << cli.Err();
}

TEST(CliUsbEvents, JsonModeGivesUsbEventsAndTheResult)
{
    farrow_test::UsbTestbed testbed;
    testsupport::TempDir dir("cli-usb-json");
    Child cli({MARLIX_CLI, "--json", "--data-dir", dir.Path(), "usb-events", "--vendor", "2b9d"});
    // With --json the notice arrives on stdout as a quoted JSON string.
    ASSERT_TRUE(cli.WaitFor("\"watching HID devices; Ctrl-C ends\"")) << cli.Out();

    const std::string hidraw = testbed.Add(farrow_test::UsbHidSpec{}).at(0);
    const std::string id = dongle::MakeHidDeviceId(0x2B9D, 0x0F52, 0, "/dev/hidraw3");
    ASSERT_TRUE(cli.WaitFor("\"action\":\"add\"")) << cli.Out();
    testbed.Uevent(hidraw, "remove");
    ASSERT_TRUE(cli.WaitFor("\"action\":\"remove\"")) << cli.Out();

    const int code = cli.Interrupt();
    EXPECT_EQ(code, 0) << cli.Err();
    // Only notice and usb events may appear in the output, which is checked together with the exit
    // code.
    const auto events = testsupport::CheckJsonLines(cli.Out(), code, {"notice", "usb"});
    std::vector<nlohmann::json> usb;
    for (const auto& e : events) {
        if (e["event"] == "usb") {
            usb.push_back(e);
        }
    }
    ASSERT_EQ(usb.size(), 2u) << cli.Out();
    EXPECT_EQ(usb[0], (nlohmann::json{{"event", "usb"},
                                      {"action", "add"},
                                      {"id", id},
                                      {"vid", "2b9d"},
                                      {"pid", "0f52"},
                                      {"hub", ""},
                                      {"product_name", "DX40"},
                                      {"serial", "A1B2C3D4"},
                                      {"manufacturer", "vendor;DX40;socket"}}));
    // A removal carries only the id, not the identity fields of the arrival.
    EXPECT_EQ(usb[1], (nlohmann::json{{"event", "usb"}, {"action", "remove"}, {"id", id}}));
}

}  // namespace
