// How marlix-cli reaches one dongle directly, bypassing the USB monitor: each path
// (--socket HOST[:PORT], --hid ...) registers how it opens a session on the target named
// after its option. dongle-info and update (cli_dongle_commands.cpp) work on any of them
// and share the package argument and the firmware page's step lines from here.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

#include "farrow/i_session.h"

struct CliDongleLink {
    QString option;        // "--socket"
    QString target_usage;  // "HOST[:PORT]"
    QString summary;       // one line for --help: what the target is, defaults
    // Checks the target text; an empty result means usable, otherwise it is the usage error.
    std::function<QString(const QString& target)> check;
    // Opens a session on the target, trying for at most wait_ms; null with the reason in
    // *error (as the update client reports it: 2009 unreachable, 2100 not verified, ...)
    // when the dongle cannot be used. The returned pointer keeps whatever the session
    // needs alive.
    std::function<std::shared_ptr<dongle::ISession>(const QString& target, int wait_ms, dongle::Error* error)> open;
    // Names the dongle in lines and in the unpack directory ("127.0.0.5:20001").
    std::function<QString(const QString& target)> label;
};

class CliDongleLinks {
public:
    static std::vector<CliDongleLink>& all();
    static const CliDongleLink* find(const QString& option);
};

struct CliDongleLinkRegistrar {
    explicit CliDongleLinkRegistrar(CliDongleLink link);
};

// Default time a link may take to reach the dongle: the update client's 45 s.
inline constexpr int kCliDongleWaitMs = 45000;

// Command line of a dongle command: LINK-OPTION TARGET [--wait MS] then the rest.
struct CliDongleArgs {
    const CliDongleLink* link = nullptr;
    QString target;
    int wait_ms = kCliDongleWaitMs;
    QStringList rest;
};
// Parses it; on wrong usage returns false with the message in *error.
bool cliParseDongleArgs(const QStringList& args, CliDongleArgs* out, QString* error);
// The update file of "update ... PACKAGE" ("sign" lies beside it); false with the usage error.
bool cliParseUpdatePackage(const QStringList& rest, QString* package, QString* error);

// One dongle's update as the update API runs it: the package is checked and unpacked
// into a private directory (3000, 3003), the session runs its script, and every report
// prints the firmware page's line. Returns the exit code: 0 done, 1 failed.
int cliRunUpdate(dongle::ISession& session, const QString& label, const QString& package);
// The line the page shows when a dongle cannot be used (connection failure and such).
void cliPrintDongleError(const dongle::Error& error);
