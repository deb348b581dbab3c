// TolvUpdate against a small HTTP server on 127.0.0.1 (free port) that serves
// one manifest body per path, or never answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMap>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "application.h"
#include "cpp/app_settings.h"
#include "cpp/update/tolv_update.h"
#include "fennic/fennic.h"

namespace {

// Serves canned manifests on loopback. The tests fill bodies, silent_path and unsized before any
// request is made. The server lives on the test thread, so requests are only answered while an
// event loop runs there, as it does in RunCheck and in the polling loop of the hang test.
class ManifestServer : public QObject {
public:
    ManifestServer()
    {
        // Port 0 lets the system pick a free port, and Url reads it back through serverPort.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // Drains every queued connection in one signal, since several can be pending before
            // the slot runs. The hang test polls connections_ to know that the request has reached
            // the server.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++connections_;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { Serve(s); });
            }
        });
    }
    QString Url(const QString& path) const
    {
        // The path has no leading slash. Serve strips the slash from the request target, so
        // Url("same") maps back to the key "same" in bodies.
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(server_.serverPort()).arg(path);
    }
    QMap<QString, QByteArray> bodies;  // path -> body; a missing path gets 404
    QString silent_path;               // requests for it are never answered
    QSet<QString> unsized;             // bodies sent without a length, ended by closing
    int connections_ = 0;

private:
    void Serve(QTcpSocket* s)
    {
        // Bytes are collected per socket across readyRead calls, and nothing is answered until the
        // blank line ending the request head has arrived. Any request body is ignored.
        QByteArray& buf = pending_[s];
        buf += s->readAll();
        if (!buf.contains("\r\n\r\n")) {
            return;
        }
        // For a request line "GET /same HTTP/1.1", element 1 is "/same" and mid(1) gives "same".
        // value(1) yields an empty path when there is no second word.
        const QString path = QString::fromLatin1(buf.split(' ').value(1)).mid(1);
        // The socket is left open and unanswered, so the client keeps waiting for a reply that
        // never comes.
        if (path == silent_path) {
            return;
        }
        QByteArray status = "200 OK";
        QByteArray body;
        if (bodies.contains(path)) {
            body = bodies.value(path);
        } else {
            status = "404 Not Found";
            body = "no such manifest";
        }
        // Without Content-Length the client learns where the body ends only when the connection
        // closes. This lets the size limit be tested on a body of unknown length.
        const QByteArray length =
            unsized.contains(path) ? QByteArray() : "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        s->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" + length + "Connection: close\r\n\r\n"
                 + body);
        // disconnectFromHost closes the connection only after the queued reply has been written.
        s->disconnectFromHost();
    }
    QTcpServer server_;
    QMap<QTcpSocket*, QByteArray> pending_;
};

// Collects what the process writes on stderr (the console log) meanwhile.
class StderrCapture {
public:
    // stderr is flushed first so output buffered earlier still reaches the real stderr. mkstemp
    // fills in the XXXXXX suffix, which is why path_ must be a writable buffer. dup keeps the
    // original descriptor 2, and dup2 sends everything written to descriptor 2 into the file,
    // including the console log.
    StderrCapture()
    {
        std::fflush(stderr);
        std::snprintf(path_, sizeof path_, "/tmp/tolv_update_err.XXXXXX");
        fd_ = mkstemp(path_);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture()
    {
        // Calling Stop here restores descriptor 2 even when an assertion leaves the test early.
        // Stop does nothing on a second call.
        Stop();
        unlink(path_);
    }
    // The logger and stdio are flushed while descriptor 2 still points at the file, so pending
    // lines are not lost. Then descriptor 2 is restored, the file is rewound and read whole.
    // Setting saved_ to -1 makes later calls return the cached text.
    std::string Stop()
    {
        if (saved_ >= 0) {
            fennic::v3::Flush();
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
            lseek(fd_, 0, SEEK_SET);
            char buf[4096];
            ssize_t n;
            while ((n = read(fd_, buf, sizeof buf)) > 0) {
                text_.append(buf, static_cast<size_t>(n));
            }
            close(fd_);
        }
        return text_;
    }

private:
    char path_[64];
    int fd_ = -1;
    int saved_ = -1;
    std::string text_;
};

// Runs the event loop (the server lives on this thread) until the check ends.
bool RunCheck(TolvUpdate& checker)
{
    // The quit connections are made before checkUpdate, so a check that finishes at once is still
    // caught. Checking isFinished avoids waiting out the 60 s guard in that case. Afterwards,
    // processEvents handles anything still queued on this thread before the spy is read. The
    // function returns false only when the guard ended the loop.
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&checker, &QThread::finished, &loop, &QEventLoop::quit);
    guard.start(60000);
    checker.checkUpdate();
    if (!checker.isFinished()) {
        loop.exec();
    }
    QCoreApplication::processEvents();
    return checker.isFinished();
}

// One manifest scenario, served under the path equal to its name. A null log means only the
// announcement outcome is checked.
struct Case {
    const char* name;
    QByteArray body;  // empty: 404
    bool announced;
    const char* log;  // expected in the console log, or nullptr
    bool unsized = false;
};

// A newer manifest padded to `size` bytes.
QByteArray ManifestOfSize(int size)
{
    // The padding length is size minus head and tail, so the whole manifest is exactly size bytes.
    // For example, 1048576 yields a manifest of exactly 1 MiB.
    const QByteArray head = R"({"version":"9.0","link":"http://127.0.0.1/m/9.0.exe","notes":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'n') + tail;
}

}  // namespace

TEST(TolvUpdate, AnnouncesOnlyNewerManifests)
{
    const Case cases[] = {
        {"newer_patch", R"({"version":"3.5.10","link":"http://127.0.0.1/m/3.5.10.exe"})", true,
         "version: 3.5.10, link: http://127.0.0.1/m/3.5.10.exe"},
        {"newer_minor", R"({"version":"3.6","link":"http://127.0.0.1/m/3.6.exe","notes":"x"})", true,
         "version: 3.6, link: http://127.0.0.1/m/3.6.exe"},
        {"two_digit_minor", R"({"version":"3.10","link":"http://127.0.0.1/m/3.10.exe"})", true, nullptr},
        {"same", R"({"version":"3.5.1","link":"http://127.0.0.1/m/same.exe"})", false, "Download success"},
        {"same_with_zero", R"({"version":"3.5.1.0","link":"http://127.0.0.1/m/a.exe"})", false, nullptr},
        {"older", R"({"version":"3.5","link":"http://127.0.0.1/m/b.exe"})", false, nullptr},
        {"numeric_version", R"({"version":4,"link":"http://127.0.0.1/m/c.exe"})", false, nullptr},
        {"not_json", "<html>maintenance</html>", false, "Invalid JSON format"},
        {"json_array", R"(["3.6","http://127.0.0.1/m/d.exe"])", false, "Invalid JSON format"},
        {"no_link", R"({"version":"9.0"})", false, "not find version or link"},
        {"missing", QByteArray(), false, "Download failed: "},
        // The manifest is read up to 1 MiB; a longer one is refused, however it is sent.
        {"at_the_bound", ManifestOfSize(1024 * 1024), true, "version: 9.0"},
        {"over_the_bound", ManifestOfSize(1024 * 1024 + 1), false, "manifest larger than 1048576 bytes"},
        {"over_the_bound_unsized", ManifestOfSize(1024 * 1024 + 1), false, "manifest larger than 1048576 bytes", true},
    };
    ManifestServer server;
    for (const Case& c : cases) {
        // Empty bodies are not registered, so the server answers those paths with 404.
        if (!c.body.isEmpty()) {
            server.bodies.insert(QString::fromLatin1(c.name), c.body);
        }
        if (c.unsized) {
            server.unsized.insert(QString::fromLatin1(c.name));
        }
    }
    AppSettings settings;
    for (const Case& c : cases) {
        // Each case points the settings at its own path, so the log line naming the file path
        // tells the cases apart.
        settings.setUpdateJsonPath(server.Url(QString::fromLatin1(c.name)));
        TolvUpdate checker;
        QSignalSpy spy(&checker, &TolvUpdate::requireUpdate);
        // Capture begins only around the check itself. Stop runs before any assertion, so failure
        // messages go to the real stderr and can include the log.
        StderrCapture capture;
        const bool finished = RunCheck(checker);
        const std::string log = capture.Stop();
        ASSERT_TRUE(finished) << c.name;
        EXPECT_NE(log.find("Filepath: " + server.Url(QString::fromLatin1(c.name)).toStdString()), std::string::npos)
            << c.name << "\n"
            << log;
        if (c.announced) {
            ASSERT_EQ(spy.count(), 1) << c.name << "\n" << log;
            // Splitting on '"', field 3 is the version's value. For {"version":"3.6",...}, fields
            // 0 to 3 are "{", "version", ":" and "3.6".
            const QString expected = QString::fromUtf8(c.body).section(QLatin1Char('"'), 3, 3);
            EXPECT_EQ(spy.at(0).at(0).toString(), expected) << c.name;
        } else {
            EXPECT_EQ(spy.count(), 0) << c.name << "\n" << log;
            // A case that is not announced must also not log a version line.
            EXPECT_EQ(log.find("version: "), std::string::npos) << c.name << "\n" << log;
        }
        if (c.log != nullptr) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.name << "\n" << log;
        }
    }
}

// Every row compares against 3.5.1. Components are expected to compare as numbers, so 3.10 is
// newer because 10 > 5. A trailing .0 counts as equal, and a malformed string such as an empty
// one, "3..9", "3.5.x" or "v4" is never newer.
TEST(TolvUpdate, VersionComparisonTable)
{
    struct {
        const char* manifest;
        bool newer;
    } const rows[] = {
        {"3.5.10", true}, {"3.6", true},      {"3.10", true}, {"4", true}, {"3.5.1.1", true},
        {"3.5.1", false}, {"3.5.1.0", false}, {"3.5", false}, {"", false}, {"3..9", false},
        {"3.5.x", false}, {"3.4.99", false},  {"v4", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(TolvUpdate::IsNewer(QString::fromLatin1(r.manifest), QStringLiteral("3.5.1")), r.newer) << r.manifest;
    }
}

TEST(TolvUpdate, DestroyingWhileServerNeverAnswersReturns)
{
    ManifestServer server;
    server.silent_path = QStringLiteral("hang");
    AppSettings().setUpdateJsonPath(server.Url(QStringLiteral("hang")));

    // Once the request is waiting on the server.
    {
        // A unique_ptr lets reset destroy the checker at a chosen moment. The test passes only if
        // that destructor returns.
        auto checker = std::make_unique<TolvUpdate>();
        QSignalSpy spy(checker.get(), &TolvUpdate::requireUpdate);
        checker->checkUpdate();
        QEventLoop loop;
        QTimer poll;
        // Polls every 20 ms until the server has accepted the connection, giving up after 60 s.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (server.connections_ > 0) {
                loop.quit();
            }
        });
        poll.start(20);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        ASSERT_GT(server.connections_, 0);
        // Still waiting: there is no time limit of its own.
        EXPECT_FALSE(checker->wait(500));
        // The checker is destroyed while it is blocked on the silent server.
        checker.reset();
        EXPECT_EQ(spy.count(), 0);
    }
    // Right after the start, possibly before the check waits at all.
    for (int i = 0; i < 20; ++i) {
        auto checker = std::make_unique<TolvUpdate>();
        checker->checkUpdate();
        checker.reset();
    }
}

// InitGoogleTest strips the gtest flags before Application sees argv. The platform variable is set
// before Application is constructed. dir outlives every test, because it is only destroyed after
// RUN_ALL_TESTS returns.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Loopback only: no proxy may take the requests elsewhere.
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        qunsetenv(var);
    }
    fennic::v3::Init("Marlix");
    QTemporaryDir dir;
    Application app(argc, argv, dir.path());
    AppSettings::checkConfig();
    return RUN_ALL_TESTS();
}
