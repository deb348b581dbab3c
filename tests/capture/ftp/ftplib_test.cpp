// The FTP client against scripted servers (replies a normal server would not
// send) and against a real FTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cpp/logget/ftplib.h"
#include "files.h"
#include "ftp_server_process.h"
#include "scripted_ftp_server.h"
#include "temp_dir.h"

namespace {

using Session = ScriptedFtpServer::Session;

// A hung client shows up as a failed wait, not as a test run that never ends.
constexpr auto kGenerous = std::chrono::seconds(60);

using testsupport::TempDir;
using testsupport::WriteFile;

// The same size and seed always give the same bytes, so a failing case repeats exactly. Keeping
// the low 8 bits of each draw covers every byte value, zero included.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(gen() & 0xFF);
    }
    return bytes;
}

// The file's content, false when it does not exist.
bool ReadFile(const std::string& path, std::string* content)
{
    if (!testsupport::PathExists(path)) {
        return false;
    }
    *content = testsupport::ReadFile(path);
    return true;
}

// The port goes out as the PASV reply encodes it, high byte then low byte. For example, 50000
// gives 195,80, because 195*256+80 = 50000.
std::string PasvReply(const char* host_commas, std::uint16_t port)
{
    return std::string("227 Entering Passive Mode (") + host_commas + "," + std::to_string(port / 256) + ","
           + std::to_string(port % 256) + ").";
}

// Greeting, then a login that needs no password.
bool Welcome(Session& s)
{
    // The && skips the login exchange when the greeting could not be sent.
    return s.Reply("220 ready") && s.Expect("USER anonymous", "230 in");
}

}  // namespace

// ---------------------------------------------------------------------------
// Greetings and reply lines: multi-line replies, overlong lines, odd endings.

TEST(FtplibConnect, GreetingsAndReplyLines)
{
    const std::string long_text(6000, 'x');
    // Each greeting is sent raw, and expected is what Connect must return. In the hiding case,
    // "220 fake" follows 6000 bytes with no line break in between. A client that cut the overlong
    // line into pieces would take that text for the terminator and then pair "220 real" with USER.
    struct Case {
        const char* name;
        std::string greeting;
        int expected;
        FtpError error;
    } cases[] = {
        {"multi-line", "220-Welcome\r\n220-to the dongle\r\n220 ready\r\n", 1, FtpError::kNone},
        {"multi-line with free text", "220-Welcome\r\n  just text\r\n220x not the end\r\n220 ready\r\n", 1,
         FtpError::kNone},
        {"overlong line inside multi-line", "220-Welcome\r\n220-" + long_text + "\r\n220 ready\r\n", 1,
         FtpError::kNone},
        {"overlong single line", "220 " + long_text + "\r\n", 1, FtpError::kNone},
        {"overlong line hiding a terminator", "220-" + long_text + "220 fake\r\n220 real\r\n", 1, FtpError::kNone},
        {"line feed only", "220 ready\n", 1, FtpError::kNone},
        {"refused", "421 too many users\r\n", 0, FtpError::kGreetingRefused},
        {"multi-line refused", "421-busy\r\n421 later\r\n", 0, FtpError::kGreetingRefused},
        {"closed before the greeting", "", 0, FtpError::kConnectionLost},
        {"closed inside multi-line", "220-Welcome\r\n", 0, FtpError::kConnectionLost},
    };
    // One scripted server per case, so each case starts from a fresh connection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda holds c by reference; Join at the end of the iteration ends the session
        // before c moves on.
        ScriptedFtpServer server([&](Session& s) {
            s.Send(c.greeting);
            if (c.expected) {
                // Answers must stay paired with their commands after any greeting.
                EXPECT_TRUE(s.Expect("USER anonymous", "230 in"));
                EXPECT_TRUE(s.Expect("QUIT", "221 bye"));
            }
        });
        ftplib ftp;
        EXPECT_EQ(ftp.Connect(server.HostPort().c_str()), c.expected);
        EXPECT_EQ(ftp.LastFailure().error, c.error) << FtpErrorName(ftp.LastFailure().error);
        const std::string response = ftp.LastResponse();
        // This is checked for failures too: the stored reply stays under 256 bytes whatever the
        // server sent.
        EXPECT_LT(response.size(), 256u);
        if (c.expected) {
            // The stored reply is the final line of a multi-line reply, as the "220 " prefix (not
            // "220-") shows. It ends in a newline even in the line-feed-only case.
            EXPECT_EQ(response.substr(0, 4), "220 ");
            EXPECT_EQ(response.back(), '\n');
            EXPECT_EQ(ftp.Login("anonymous", ""), 1);
            EXPECT_STREQ(ftp.LastResponse(), "230 in\n");
            EXPECT_EQ(ftp.Quit(), 1);
        }
        server.Join();
    }
}

TEST(FtplibConnect, UnreachableOrMalformedAddress)
{
    // Nothing listens here: the scripted server's port after it is gone.
    std::string gone_host;
    {
        // The server is destroyed at the end of this block, so its port has no listener by the
        // time the cases run.
        ScriptedFtpServer gone([](Session&) {});
        gone_host = gone.HostPort();
    }
    // system_text tells whether the failure carries an operating-system message. Failed name
    // lookups and refused connects carry one. A port past 65535 is rejected by the client itself
    // and carries none.
    const struct {
        std::string host;
        FtpError error;
        bool system_text;
    } cases[] = {
        {"nowhere.invalid:21", FtpError::kNameNotResolved, true},
        {"127.0.0.1:99999", FtpError::kBadArgument, false},
        {"127.0.0.1:no-such-service", FtpError::kNameNotResolved, true},
        {gone_host, FtpError::kConnectRefused, true},
    };
    // One client runs all the cases, so each failed Connect must leave it ready to try again.
    ftplib ftp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(ftp.Connect(c.host.c_str()), 0);
        EXPECT_EQ(ftp.LastFailure().error, c.error) << FtpErrorName(ftp.LastFailure().error);
        EXPECT_EQ(!ftp.LastFailure().system_error.empty(), c.system_text) << ftp.LastFailure().system_error;
    }
}

// ---------------------------------------------------------------------------
// Login.

TEST(FtplibLogin, Exchanges)
{
    // The client refuses a 58-character name with kBadArgument before sending USER, as that case's
    // commands list shows; only QUIT arrives.
    const std::string long_user(58, 'u');
    struct Case {
        const char* name;
        const char* user;
        const char* pass;
        const char* user_reply;  // nullptr: no command may arrive
        const char* pass_reply;  // nullptr: PASS must not be sent
        int expected;
        FtpError error;
        std::vector<std::string> commands;
    } cases[] = {
        {"anonymous, empty password",
         "anonymous",
         "",
         "331 send password",
         "230 in",
         1,
         FtpError::kNone,
         {"USER anonymous", "PASS ", "QUIT"}},
        {"no password needed", "anonymous", "", "230 in", nullptr, 1, FtpError::kNone, {"USER anonymous", "QUIT"}},
        {"password refused",
         "me",
         "secret",
         "331 send password",
         "530 no",
         0,
         FtpError::kLoginRefused,
         {"USER me", "PASS secret", "QUIT"}},
        {"user refused", "me", "secret", "530 no", nullptr, 0, FtpError::kLoginRefused, {"USER me", "QUIT"}},
        {"user name too long", long_user.c_str(), "", nullptr, nullptr, 0, FtpError::kBadArgument, {"QUIT"}},
    };
    // Each case gets its own server and client, and the commands seen are compared in full after
    // Join.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server answers whatever arrives without checking it. Commands() afterwards shows the
        // exact order, for instance that PASS is skipped once USER got 230.
        ScriptedFtpServer server([&](Session& s) {
            s.Reply("220 ready");
            std::string line;
            if (c.user_reply) {
                ASSERT_TRUE(s.ReadCommand(&line));
                s.Reply(c.user_reply);
            }
            if (c.pass_reply) {
                ASSERT_TRUE(s.ReadCommand(&line));
                s.Reply(c.pass_reply);
            }
            EXPECT_TRUE(s.Expect("QUIT", "221 bye"));
        });
        ftplib ftp;
        ASSERT_EQ(ftp.Connect(server.HostPort().c_str()), 1);
        EXPECT_EQ(ftp.Login(c.user, c.pass), c.expected);
        EXPECT_EQ(ftp.LastFailure().error, c.error) << FtpErrorName(ftp.LastFailure().error);
        // Quit still succeeds after a refused login, because the control connection stays open.
        EXPECT_EQ(ftp.Quit(), 1);
        server.Join();
        EXPECT_EQ(server.Commands(), c.commands);
    }
}

TEST(FtplibQuit, ClosesTheConnectionOnce)
{
    // WaitClientGone keeps the server's side open, so the session ends only after the client has
    // closed its own.
    ScriptedFtpServer server([](Session& s) {
        s.Reply("220 ready");
        EXPECT_TRUE(s.Expect("QUIT", "221 bye"));
        s.WaitClientGone();
    });
    ftplib ftp;
    // Quit before any Connect fails with kNotConnected and leaves a fixed text as the last reply.
    EXPECT_EQ(ftp.Quit(), 0);
    EXPECT_EQ(ftp.LastFailure().error, FtpError::kNotConnected);
    EXPECT_STREQ(ftp.LastResponse(), "error: no anwser from server\n");
    ASSERT_EQ(ftp.Connect(server.HostPort().c_str()), 1);
    EXPECT_EQ(ftp.Quit(), 1);
    // The last reply was a 2xx one; it must not pass for a login answer.
    EXPECT_EQ(ftp.Login("anonymous", ""), 0);
    // A second Quit on the closed connection fails rather than sending QUIT again.
    EXPECT_EQ(ftp.Quit(), 0);
    server.Join();
}

// ---------------------------------------------------------------------------
// Transfers: complete ones, and every way one can end short.

namespace {

// GetCase describes one scripted RETR exchange and what Get must report for it. A null pasv_host
// makes the script stop right after TYPE. began records whether the server's reply to RETR started
// with 1.
struct GetCase {
    const char* name;
    const char* type_reply;
    // Host part of the PASV reply, or the whole reply when it has no "(".
    const char* pasv_host;
    bool pasv_without_paren;
    const char* start_reply;  // "{size}" is replaced by the payload size
    std::size_t send_bytes;   // bytes sent before the data connection ends
    bool reset_data;
    const char* final_reply;  // nullptr: the control connection is dropped instead
    int expected;
    FtpError error;
    bool began;  // the server accepted RETR
};

// kPayload is 1536 KiB, that is 1572864 bytes. kHalf is 786432 bytes, the point where the short
// cases stop sending.
constexpr std::size_t kPayload = 1536 * 1024;
constexpr std::size_t kHalf = kPayload / 2;

// The grown cases announce 1000 bytes but send the full payload. There, the final reply alone
// decides: 226 counts as complete and 426 as cut. When fewer bytes arrive than announced, the
// transfer is cut even with 226.
const GetCase kGetCases[] = {
    {"complete, size announced", "200 ok", "127,0,0,1", false,
     "150 Opening BINARY mode ("
     "{size} bytes).",
     kPayload, false, "226 done", 1, FtpError::kNone, true},
    {"complete, no size", "200 ok", "127,0,0,1", false, "150 here it comes", kPayload, false, "226 done", 1,
     FtpError::kNone, true},
    {"PASV names another host", "200 ok", "127,0,0,2", false, "150 here it comes", kPayload, false, "226 done", 1,
     FtpError::kNone, true},
    {"cut short, size announced, 226", "200 ok", "127,0,0,1", false,
     "150 Opening ("
     "{size} bytes).",
     kHalf, false, "226 done", 0, FtpError::kTransferCut, true},
    {"cut short, no size, 426", "200 ok", "127,0,0,1", false, "150 here it comes", kHalf, false, "426 aborted", 0,
     FtpError::kTransferCut, true},
    {"cut short, control dropped", "200 ok", "127,0,0,1", false, "150 here it comes", kHalf, false, nullptr, 0,
     FtpError::kTransferCut, true},
    {"cut short by reset", "200 ok", "127,0,0,1", false, "150 here it comes", kHalf, true, "426 reset", 0,
     FtpError::kTransferCut, true},
    // Logs that grow while they are fetched deliver more than announced.
    {"grown since announced, 226", "200 ok", "127,0,0,1", false, "150 Opening BINARY mode (1000 bytes).", kPayload,
     false, "226 done", 1, FtpError::kNone, true},
    {"grown since announced, 426", "200 ok", "127,0,0,1", false, "150 Opening BINARY mode (1000 bytes).", kPayload,
     false, "426 aborted", 0, FtpError::kTransferCut, true},
    {"missing file", "200 ok", "127,0,0,1", false, "550 No such file", 0, false, nullptr, 0,
     FtpError::kServerRefusedTransfer, false},
    {"PASV without parenthesis", "200 ok", "127,0,0,1", true, nullptr, 0, false, nullptr, 0,
     FtpError::kPassiveReplyMalformed, false},
    {"TYPE refused", "504 no", nullptr, false, nullptr, 0, false, nullptr, 0, FtpError::kCommandRefused, false},
};

// Only the first "{size}" is replaced, all 6 of its characters. For example, Fill("150 ({size}
// bytes).", 1572864) gives "150 (1572864 bytes).". Text without the marker comes back unchanged.
std::string Fill(std::string text, std::size_t size)
{
    const std::size_t at = text.find("{size}");
    if (at != std::string::npos) {
        text.replace(at, 6, std::to_string(size));
    }
    return text;
}

// Plays the server side of one GetCase. It returns at the point where that case's client should
// give up and send QUIT.
void ServeGet(Session& s, const GetCase& c, const std::string& payload)
{
    ASSERT_TRUE(Welcome(s));
    ASSERT_TRUE(s.Expect("TYPE I", c.type_reply));
    if (c.pasv_host == nullptr) {
        EXPECT_TRUE(s.Expect("QUIT", "221 bye"));
        return;
    }
    const std::uint16_t port = s.Listen("127.0.0.1");
    ASSERT_NE(port, 0);
    // A decoy where the PASV reply points, when that is another loopback host.
    const bool decoy = std::strcmp(c.pasv_host, "127,0,0,2") == 0 && s.Listen("127.0.0.2", port) == port;
    const std::string pasv = PasvReply(c.pasv_host, port);
    ASSERT_TRUE(
        s.Expect("PASV", c.pasv_without_paren ? "227 Entering Passive Mode " + pasv.substr(pasv.find('(') + 1) : pasv));
    if (c.pasv_without_paren) {
        EXPECT_TRUE(s.Expect("QUIT", "221 bye"));
        EXPECT_FALSE(s.PendingConnection(0)) << "no data connection may be opened";
        return;
    }
    // The remote path is fixed. The start reply carries the real payload size wherever the case
    // asks for one.
    ASSERT_TRUE(s.Expect("RETR /remote/file.bin", Fill(c.start_reply, payload.size())));
    // The client opens its data connection after PASV and before reading the RETR reply. So there
    // is a connection to accept even when RETR is refused.
    ASSERT_GE(s.AcceptData(0), 0);
    if (decoy) {
        EXPECT_FALSE(s.PendingConnection(1)) << "the client followed the PASV host";
    }
    // A start reply not beginning with 1 refuses the transfer. The data side is closed unused, and
    // the client should go straight to QUIT.
    if (c.start_reply[0] != '1') {
        s.CloseData();
        EXPECT_TRUE(s.Expect("QUIT", "221 bye"));
        return;
    }
    s.SendData(payload.substr(0, c.send_bytes));
    // The case's flag picks how the data connection ends; the reset case must count as cut just
    // like the others.
    s.CloseData(c.reset_data);
    if (c.final_reply == nullptr) {
        return;  // drops the control connection
    }
    s.Reply(c.final_reply);
    EXPECT_TRUE(s.Expect("QUIT", "221 bye"));
}

}  // namespace

TEST(FtplibGet, TransfersAndShortEnds)
{
    // A fixed seed gives the same payload on every run.
    const std::string payload = RandomBytes(kPayload, 7);
    TempDir dir;
    // Every case reuses the same local path, which is refilled with stale content first.
    for (const GetCase& c : kGetCases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server([&](Session& s) { ServeGet(s, c, payload); });
        const std::string local = dir / "out.bin";
        // Stale content is written first. A passing case then proves the file was rewritten from
        // the start, and a failed one that it was cut back.
        WriteFile(local, "stale content");
        ftplib ftp;
        ASSERT_EQ(ftp.Connect(server.HostPort().c_str()), 1);
        ASSERT_EQ(ftp.Login("anonymous", ""), 1);
        EXPECT_EQ(ftp.Get(local.c_str(), "/remote/file.bin", ftplib::image, 0), c.expected);
        EXPECT_EQ(ftp.LastFailure().error, c.error) << FtpErrorName(ftp.LastFailure().error);
        // TransferBegan is true exactly for the cases whose RETR reply began with 1, whatever
        // happened after.
        EXPECT_EQ(ftp.TransferBegan(), c.began);
        // When the server dropped the control connection without a final reply, Quit's result is
        // left unchecked.
        if (c.final_reply != nullptr || c.expected) {
            EXPECT_EQ(ftp.Quit(), 1);
        } else {
            ftp.Quit();
        }
        server.Join();

        std::string got;
        ASSERT_TRUE(ReadFile(local, &got)) << "the local file is always created";
        if (c.expected) {
            EXPECT_TRUE(got == payload) << "got " << got.size() << " bytes";
        } else {
            // For refused transfers send_bytes is 0, so this also shows the stale content was
            // truncated away.
            EXPECT_LE(got.size(), c.send_bytes);
        }
    }
}

TEST(FtplibGet, LocalFileCannotBeCreated)
{
    ScriptedFtpServer server([](Session& s) {
        ASSERT_TRUE(Welcome(s));
        EXPECT_TRUE(s.Expect("QUIT", "221 bye"));
    });
    ftplib ftp;
    ASSERT_EQ(ftp.Connect(server.HostPort().c_str()), 1);
    ASSERT_EQ(ftp.Login("anonymous", ""), 1);
    // The local open fails before any transfer command, so the server sees no TYPE or PASV, as the
    // commands check below confirms.
    EXPECT_EQ(ftp.Get("/nonexistent-dir/x.bin", "/remote/file.bin", ftplib::image, 0), 0);
    EXPECT_EQ(ftp.LastFailure().error, FtpError::kLocalFileNotWritable);
    EXPECT_FALSE(ftp.LastFailure().system_error.empty());
    EXPECT_EQ(ftp.Quit(), 1);
    server.Join();
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER anonymous", "QUIT"}));
}

// The local file is written only as a regular file of its own: a link (to a file outside
// or to nothing), a pipe or a folder under its name fails the Get before anything is
// asked of the server, and nothing is written through it or waited on.
TEST(FtplibGet, LocalFileThatIsNoRegularFileIsNotWritten)
{
    struct Case {
        const char* what;
        bool (*plant)(const std::string& name, const std::string& outside);
    };
    // Each plant puts something that is not a regular file under the local name. The two links
    // point into a separate folder, so writing through them would show up there.
    const Case cases[] = {
        {"link to a file outside",
         [](const std::string& name, const std::string& outside) {
             return ::symlink((outside + "/target").c_str(), name.c_str()) == 0;
         }},
        {"link to nothing",
         [](const std::string& name, const std::string& outside) {
             return ::symlink((outside + "/none").c_str(), name.c_str()) == 0;
         }},
        {"named pipe", [](const std::string& name, const std::string&) { return ::mkfifo(name.c_str(), 0600) == 0; }},
        {"folder", [](const std::string& name, const std::string&) { return ::mkdir(name.c_str(), 0700) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh folders for each case, so a pipe or folder from one case cannot meet the next.
        TempDir dir;
        TempDir outside;
        WriteFile(outside / "target", "untouched");
        const std::string local = dir / "out.bin";
        // A failed plant stops the case, since nothing else would test the rule.
        ASSERT_TRUE(c.plant(local, outside.Path()));
        ScriptedFtpServer server([](Session& s) {
            ASSERT_TRUE(Welcome(s));
            EXPECT_TRUE(s.Expect("QUIT", "221 bye"));
        });
        ftplib ftp;
        ASSERT_EQ(ftp.Connect(server.HostPort().c_str()), 1);
        ASSERT_EQ(ftp.Login("anonymous", ""), 1);
        // Should the open wait on the pipe, its other end opens after a while.
        auto get = std::async(std::launch::async,
                              [&] { return ftp.Get(local.c_str(), "/remote/file.bin", ftplib::image, 0); });
        bool waited = false;
        // A Get stuck opening the pipe for writing is released by opening the read end without
        // blocking. waited then fails the test instead of leaving it hanging.
        if (get.wait_for(kGenerous) != std::future_status::ready) {
            waited = true;
            const int fd = ::open(local.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
        // get() is called in either branch, so the async task has always finished before the loop
        // moves on.
        EXPECT_EQ(get.get(), 0);
        EXPECT_FALSE(waited) << "the open waited on the pipe";
        EXPECT_EQ(ftp.LastFailure().error, FtpError::kLocalFileNotWritable);
        EXPECT_EQ(ftp.Quit(), 1);
        server.Join();
        EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER anonymous", "QUIT"}));
        // The outside target keeps its content and the dangling link's target is never created, so
        // nothing was written through a link.
        EXPECT_EQ(testsupport::ReadFile(outside / "target"), "untouched");
        EXPECT_FALSE(testsupport::PathExists(outside / "none"));
    }
}

TEST(FtplibGet, DataConnectionRefused)
{
    // A port nothing listens on: a scripted server's, after it is gone.
    std::uint16_t closed_port = 0;
    {
        // As above, the port is left with no listener once this block ends.
        ScriptedFtpServer gone([](Session&) {});
        closed_port = gone.Port();
    }
    ScriptedFtpServer server([&](Session& s) {
        ASSERT_TRUE(Welcome(s));
        ASSERT_TRUE(s.Expect("TYPE I", "200 ok"));
        // The PASV reply points at that closed port. The client's data connect is refused, and
        // RETR is never sent.
        ASSERT_TRUE(s.Expect("PASV", PasvReply("127,0,0,1", closed_port)));
        EXPECT_TRUE(s.Expect("QUIT", "221 bye"));
    });
    TempDir dir;
    ftplib ftp;
    ASSERT_EQ(ftp.Connect(server.HostPort().c_str()), 1);
    ASSERT_EQ(ftp.Login("anonymous", ""), 1);
    EXPECT_EQ(ftp.Get((dir / "x.bin").c_str(), "/remote/file.bin", ftplib::image, 0), 0);
    EXPECT_EQ(ftp.LastFailure().error, FtpError::kDataConnectionFailed);
    EXPECT_FALSE(ftp.LastFailure().system_error.empty());
    // TransferBegan stays false because the server never answered RETR.
    EXPECT_FALSE(ftp.TransferBegan());
    EXPECT_EQ(ftp.Quit(), 1);
    server.Join();
}

TEST(FtplibGet, RefusesCommandInjectionAndOverlongPaths)
{
    ScriptedFtpServer server([](Session& s) {
        ASSERT_TRUE(Welcome(s));
        // Whatever else comes is logged by the server and refused.
        std::string line;
        while (s.ReadCommand(&line)) {
            if (line == "QUIT") {
                s.Reply("221 bye");
                break;
            }
            if (line == "PASV") {
                // Each PASV gets a fresh listener, so a client that let a bad path through would
                // get as far as sending RETR.
                s.Reply(PasvReply("127,0,0,1", s.Listen("127.0.0.1")));
            } else {
                // rfind(x, 0) == 0 is a prefix test. Any TYPE is accepted and everything else is
                // refused, yet still logged in Commands().
                s.Reply(line.rfind("TYPE", 0) == 0 ? "200 ok" : "500 refused");
            }
        }
    });
    TempDir dir;
    ftplib ftp;
    ASSERT_EQ(ftp.Connect(server.HostPort().c_str()), 1);
    ASSERT_EQ(ftp.Login("anonymous", ""), 1);
    // The CR LF inside the path would end the RETR line early and make "DELE /y" a command of its
    // own if sent as is.
    EXPECT_EQ(ftp.Get((dir / "a").c_str(), "/x\r\nDELE /y", ftplib::image, 0), 0);
    EXPECT_EQ(ftp.LastFailure().error, FtpError::kBadArgument);
    // A 300-character path must be refused outright rather than cut down and sent.
    EXPECT_EQ(ftp.Get((dir / "b").c_str(), std::string(300, 'p').c_str(), ftplib::image, 0), 0);
    EXPECT_EQ(ftp.LastFailure().error, FtpError::kBadArgument);
    EXPECT_EQ(ftp.Quit(), 1);
    server.Join();
    // No logged command may begin with RETR or DELE: both bad paths had to be stopped before any
    // transfer command.
    for (const std::string& cmd : server.Commands()) {
        EXPECT_NE(cmd.rfind("RETR", 0), 0u) << cmd;
        EXPECT_NE(cmd.rfind("DELE", 0), 0u) << cmd;
    }
}

// ---------------------------------------------------------------------------
// Abort from another thread while the worker is blocked.

TEST(FtplibAbort, EndsABlockedSessionFromAnotherThread)
{
    enum class Stall { AwaitingReply, ReadingData };
    const struct {
        const char* name;
        Stall stall;
    } cases[] = {
        {"waiting for the PASV reply", Stall::AwaitingReply},
        {"in the middle of the data", Stall::ReadingData},
    };
    const std::string payload = RandomBytes(kPayload, 11);
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> stalled;
        ScriptedFtpServer server([&](Session& s) {
            ASSERT_TRUE(Welcome(s));
            ASSERT_TRUE(s.Expect("TYPE I", "200 ok"));
            std::string line;
            // The command after TYPE is read. In the AwaitingReply case it is never answered, so
            // the client blocks waiting for the PASV reply.
            ASSERT_TRUE(s.ReadCommand(&line));
            if (c.stall == Stall::ReadingData) {
                s.Reply(PasvReply("127,0,0,1", s.Listen("127.0.0.1")));
                ASSERT_TRUE(s.Expect("RETR", "150 here it comes"));
                ASSERT_GE(s.AcceptData(0), 0);
                // Only half the payload is sent and the data connection stays open, so the client
                // blocks in its read.
                s.SendData(payload.substr(0, kHalf));
            }
            // This is signalled only once the stall is in place, so Abort comes while Get is
            // blocked or about to block.
            stalled.set_value();
            // The server keeps its side open until the client closes, so the block can end only
            // through Abort.
            s.WaitClientGone();
        });
        ftplib ftp;
        ASSERT_EQ(ftp.Connect(server.HostPort().c_str()), 1);
        ASSERT_EQ(ftp.Login("anonymous", ""), 1);
        const std::string local = dir / "aborted.bin";
        auto worker = std::async(std::launch::async,
                                 [&] { return ftp.Get(local.c_str(), "/remote/file.bin", ftplib::image, 0); });
        // Abort is called only after the server reports the stall, so it lands while Get is inside
        // the exchange.
        ASSERT_EQ(stalled.get_future().wait_for(kGenerous), std::future_status::ready);
        ftp.Abort();
        ASSERT_EQ(worker.wait_for(kGenerous), std::future_status::ready) << "Get still blocked after Abort";
        EXPECT_EQ(worker.get(), 0);
        // The failure is kAborted, not a lost connection, even though the sockets were closed
        // under the blocked call.
        EXPECT_EQ(ftp.LastFailure().error, FtpError::kAborted) << FtpErrorName(ftp.LastFailure().error);
        EXPECT_EQ(ftp.TransferBegan(), c.stall == Stall::ReadingData);
        // After Abort every call fails, Connect included. The abort ends the object for good, not
        // just the current transfer.
        EXPECT_EQ(ftp.Login("anonymous", ""), 0);
        EXPECT_EQ(ftp.Quit(), 0);
        EXPECT_EQ(ftp.Connect(server.HostPort().c_str()), 0) << "an aborted client stays ended";
        server.Join();
    }
}

namespace {

// A port on 127.0.0.1 whose accept queue is full: SYNs to it are dropped, so
// a connect hangs in the kernel's retries.
class SilentPort {
public:
    SilentPort()
    {
        // sa starts with port 0, so bind picks a free port, and getsockname reads it back into sa.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(sa);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(listener_, 0) != 0
            || getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            return;
        }
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // port_ is set only once the filler has connected and taken the single queue slot. Any
        // earlier failure leaves 0, which the test asserts against.
        if (connect(filler_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
            port_ = ntohs(sa.sin_port);
        }
    }
    ~SilentPort()
    {
        close(filler_);
        close(listener_);
    }
    std::uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace

TEST(FtplibAbort, EndsAConnectThatNeverCompletes)
{
    // The same stall is tried on the control connect and on the data connect after PASV.
    for (const bool data : {false, true}) {
        SCOPED_TRACE(data ? "data connection" : "control connection");
        SilentPort silent;
        ASSERT_NE(silent.Port(), 0);
        std::promise<void> pasv_sent;
        std::unique_ptr<ScriptedFtpServer> server;
        ftplib ftp;
        TempDir dir;
        const std::string local = dir / "never.bin";
        std::future<int> worker;
        if (data) {
            server = std::make_unique<ScriptedFtpServer>([&](Session& s) {
                ASSERT_TRUE(Welcome(s));
                ASSERT_TRUE(s.Expect("TYPE I", "200 ok"));
                // The PASV reply names the silent port, so the client's data connect hangs there.
                ASSERT_TRUE(s.Expect("PASV", PasvReply("127,0,0,1", silent.Port())));
                pasv_sent.set_value();
                s.WaitClientGone();
            });
            // Connect and Login run on this thread before the worker starts, so only the data
            // connect can hang.
            ASSERT_EQ(ftp.Connect(server->HostPort().c_str()), 1);
            ASSERT_EQ(ftp.Login("anonymous", ""), 1);
            worker = std::async(std::launch::async,
                                [&] { return ftp.Get(local.c_str(), "/remote/file.bin", ftplib::image, 0); });
            ASSERT_EQ(pasv_sent.get_future().wait_for(kGenerous), std::future_status::ready);
        } else {
            const std::string host = "127.0.0.1:" + std::to_string(silent.Port());
            // host is copied into the lambda because the async task outlives this block.
            worker = std::async(std::launch::async, [&ftp, host] { return ftp.Connect(host.c_str()); });
        }
        // Most likely inside the connect by now; earlier or later must work as well.
        EXPECT_EQ(worker.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        // Abort is called whether the worker is already in the connect, before it, or past it;
        // each must end with kAborted.
        ftp.Abort();
        ASSERT_EQ(worker.wait_for(kGenerous), std::future_status::ready) << "still connecting after Abort";
        EXPECT_EQ(worker.get(), 0);
        EXPECT_EQ(ftp.LastFailure().error, FtpError::kAborted) << FtpErrorName(ftp.LastFailure().error);
        // Only the data case has a server, and it ends once the aborted client closes.
        if (server) {
            server->Join();
        }
    }
}

TEST(FtplibAbort, BeforeConnectKeepsTheClientOffline)
{
    ScriptedFtpServer server([](Session& s) { s.Reply("220 ready"); });
    ftplib ftp;
    // Abort before any Connect keeps the client from opening a connection at all, which Accepted()
    // confirms below.
    ftp.Abort();
    EXPECT_EQ(ftp.Connect(server.HostPort().c_str()), 0);
    EXPECT_EQ(ftp.LastFailure().error, FtpError::kAborted);
    EXPECT_FALSE(server.Accepted());
}

// ---------------------------------------------------------------------------
// A real FTP server.

TEST(FtplibRealServer, RetrievesFilesByteForByte)
{
    TempDir served;
    TempDir local;
    // The files cover a zero-length file, CR LF kept as is in image mode, a name with a space, and
    // a 3 MiB file twice the scripted payload.
    const struct {
        const char* name;
        std::string content;
    } files[] = {
        {"empty.txt", ""},
        {"status.info", "run_mode: 1\nresolution_h: 1080\nresolution_w: 1920\n"},
        {"crlf.txt", "line one\r\nline two\r\n\r\n"},
        {"with space.bin", RandomBytes(70000, 3)},
        {"big.bin", RandomBytes(3 * 1024 * 1024, 5)},
    };
    for (const auto& f : files) {
        WriteFile((served / f.name), f.content);
    }
    // The script serves the folder at its root, so each file is fetched as "/" plus its name.
    FtpServerProcess server(FTPLIB_FIXTURE_DIR "/serve_ftp.py", served.Path());
    // Running() is false when no port line came within the start-up wait.
    ASSERT_TRUE(server.Running()) << "pyftpdlib did not start";

    ftplib ftp;
    ASSERT_EQ(ftp.Connect(server.HostPort().c_str()), 1);
    ASSERT_EQ(ftp.Login("anonymous", ""), 1) << ftp.LastResponse();
    // All files are fetched over the one logged-in session, so each Get must leave the connection
    // ready for the next.
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string out = (local / f.name);
        EXPECT_EQ(ftp.Get(out.c_str(), (std::string("/") + f.name).c_str(), ftplib::image, 0), 1) << ftp.LastResponse();
        std::string got;
        ASSERT_TRUE(ReadFile(out, &got));
        EXPECT_TRUE(got == f.content) << "got " << got.size() << " of " << f.content.size() << " bytes";
    }
    // A missing file fails and leaves an empty local file; the session goes on.
    const std::string missing = (local / "missing.txt");
    EXPECT_EQ(ftp.Get(missing.c_str(), "/no/such/file.txt", ftplib::image, 0), 0);
    EXPECT_EQ(ftp.LastFailure().error, FtpError::kServerRefusedTransfer);
    // got is seeded with "x", so the check below shows the file was created empty, not left
    // untouched.
    std::string got = "x";
    ASSERT_TRUE(ReadFile(missing, &got));
    EXPECT_TRUE(got.empty());
    // A following Get still succeeds and resets the last failure to kNone.
    EXPECT_EQ(ftp.Get((local / "again.txt").c_str(), "/status.info", ftplib::image, 0), 1);
    EXPECT_EQ(ftp.LastFailure().error, FtpError::kNone);
    EXPECT_EQ(ftp.Quit(), 1);
}
