// Leaving the Log page while the capture is connecting to an FTP server that
// never answers: the page's controller must go at once, wherever in its
// connect the worker is when the page goes.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "application.h"
#include "connect_hold.h"
#include "controller_run.h"
#include "cpp/logget/logget.h"
#include "test_address.h"

namespace {

using e2e::ControllerRun;

// A listener on address:21 whose accept queue is full: further SYNs are
// dropped, so a connect to it hangs in the kernel's retries (about two
// minutes) without any packet leaving loopback.
class SilentFtpPeer {
public:
    explicit SilentFtpPeer(const QString& address)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(21);
        inet_pton(AF_INET, address.toLatin1().constData(), &sa.sin_addr);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(listener_, 0) != 0) {
            return;
        }
        // With a backlog of 0 one connection fills the queue.
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ready_ = ::connect(filler_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    }
    ~SilentFtpPeer()
    {
        for (int fd : {filler_, listener_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    bool Ready() const { return ready_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    bool ready_ = false;
};

// The connect is held until the page's shutdown has cut the socket, as if the
// worker had been descheduled between taking the socket and connecting it.
TEST(CaptureLeftWhileConnecting, ToAnFtpServerThatNeverAnswers)
{
    const QString address = e2e::AddressForCurrentTest();
    SilentFtpPeer peer(address);
    ASSERT_TRUE(peer.Ready());
    Application::instance()->setConfigValue("server/ip_addr", address);
    // Nothing listens there: the command stage fails fast and FTP comes next.
    Application::instance()->setConfigValue("server/mqtt_port", "1");

    connect_hold::Arm(address.toStdString(), 21);
    auto logget = std::make_unique<Logget>();
    ControllerRun run;
    run.Attach(logget.get());
    logget->start();
    const bool connecting = e2e::WaitUntil([] { return connect_hold::Entered(); }, 60000);
    if (!connecting) {
        connect_hold::Disarm();
        FAIL() << "the capture never connected to FTP:\n" << run.lines.join('\n').toStdString();
    }

    QElapsedTimer t;
    t.start();
    logget.reset();
    const qint64 elapsed = t.elapsed();
    connect_hold::Disarm();
    // Undisturbed the connect would take about two minutes.
    EXPECT_LT(elapsed, 30000);
    EXPECT_TRUE(connect_hold::ShutDownWhileHeld());
    EXPECT_TRUE(run.lines.contains("Connecting to FTP server...")) << run.lines.join('\n').toStdString();
    EXPECT_EQ(run.lines.last(), "Stop obtaining files through FTP");
}

}  // namespace
