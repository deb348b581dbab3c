/*
 * Keeps the registry of ways to reach one dongle directly, each a CliDongleLink added by a static
 * CliDongleLinkRegistrar and found by its option text, plus the parsing and update running shared
 * by dongle-info and update. cliParseDongleArgs consumes leading "--OPTION VALUE" pairs into
 * CliDongleArgs, requiring exactly one link option; the caller then opens a session through that
 * link. cliRunUpdate prepares the package and drives the session's update, turning every result
 * and progress report into the firmware page's step lines through one UpdateStepLog.
 */
#include "cli_dongle_link.h"

#include <QFileInfo>

#include "cli_command.h"
#include "cpp/pair/update_step_log.h"
#include "farrow/error_code.h"
#include "farrow/update_package.h"

std::vector<CliDongleLink>& CliDongleLinks::all()
{
    // A function-local static is built on first use, so registrars in other files, running during
    // static initialization in any order, always find it constructed.
    static std::vector<CliDongleLink> links;
    return links;
}

const CliDongleLink* CliDongleLinks::find(const QString& option)
{
    for (const CliDongleLink& link : all()) {
        // The first link with a matching option wins, so a link registered later under the same
        // option is never found.
        if (link.option == option) {
            return &link;
        }
    }
    return nullptr;
}

CliDongleLinkRegistrar::CliDongleLinkRegistrar(CliDongleLink link)
{
    CliDongleLinks::all().push_back(std::move(link));
}

bool cliParseDongleArgs(const QStringList& args, CliDongleArgs* out, QString* error)
{
    QStringList rest = args;
    // Options come only before positional arguments: the first argument not starting with "--"
    // ends them, and it and everything after go to rest. Every option takes a value, so "--socket"
    // as the last argument is "needs a value".
    while (!rest.isEmpty() && rest.first().startsWith(QLatin1String("--"))) {
        const QString option = rest.takeFirst();
        if (rest.isEmpty()) {
            *error = QStringLiteral("%1 needs a value").arg(option);
            return false;
        }
        const QString value = rest.takeFirst();
        if (option == QLatin1String("--wait")) {
            bool ok = false;
            out->wait_ms = value.toInt(&ok);
            // The wait may range from 1 ms to 600000 ms. Without --wait, wait_ms keeps the value
            // CliDongleArgs starts with.
            if (!ok || out->wait_ms < 1 || out->wait_ms > 600000) {
                *error = QStringLiteral("--wait takes milliseconds from 1 to 600000");
                return false;
            }
        } else if (const CliDongleLink* link = CliDongleLinks::find(option)) {
            // A second link option is refused even when it is the same one, for example "--socket
            // a --socket b" gives "name one dongle: --socket or --socket".
            if (out->link != nullptr) {
                *error = QStringLiteral("name one dongle: %1 or %2").arg(out->link->option, option);
                return false;
            }
            // The link's check returns "" for a target it accepts; otherwise its text is the usage
            // error.
            const QString problem = link->check(value);
            if (!problem.isEmpty()) {
                *error = problem;
                return false;
            }
            out->link = link;
            out->target = value;
        } else {
            *error = QStringLiteral("unknown option %1").arg(option);
            return false;
        }
    }
    if (out->link == nullptr) {
        // The message offers every registered link, for example "name the dongle with --socket
        // HOST[:PORT]" when only one is registered.
        QStringList options;
        for (const CliDongleLink& link : CliDongleLinks::all()) {
            options << QStringLiteral("%1 %2").arg(link.option, link.target_usage);
        }
        *error = QStringLiteral("name the dongle with %1").arg(options.join(QStringLiteral(" or ")));
        return false;
    }
    out->rest = rest;
    return true;
}

bool cliParseUpdatePackage(const QStringList& rest, QString* package, QString* error)
{
    if (rest.size() != 1 || rest.first().isEmpty()) {
        *error = QStringLiteral("update takes exactly one PACKAGE (the update file, its \"sign\" beside it)");
        return false;
    }
    // The checks name the file as given; an absolute path finds "sign" whatever the
    // working directory is.
    *package = QFileInfo(rest.first()).absoluteFilePath();
    return true;
}

void cliPrintDongleError(const dongle::Error& error)
{
    cliOut(UpdateStepLog::ErrorLine(QString::fromStdString(error.GetMessage())));
}

int cliRunUpdate(dongle::ISession& session, const QString& label, const QString& package)
{
    UpdateStepLog steps;
    const auto report = [&steps](const dongle::Error& result, int p) {
        // One report may give several lines or none, and they are printed in the order OnReport
        // returns them.
        for (const QString& line : steps.OnReport(result.GetCode(), QString::fromStdString(result.GetMessage()), p)) {
            cliOut(line);
        }
    };
    cliOut(UpdateStepLog::Ready(label));
    steps.Begin();
    std::unique_ptr<dongle::UpdatePackage> unpacked;
    const dongle::Error prepared =
        dongle::UpdatePackage::Prepare(label.toStdString(), package.toStdString(), std::string(), unpacked);
    // When preparation fails, unpacked is not used; the error goes through the same step log at
    // progress 0 and the update exits 1.
    if (prepared.IsError()) {
        report(prepared, 0);
        return 1;
    }
    const dongle::Error result = session.Update(unpacked->Directory(), [&](int p) {
        // As the update API: 100 and above is left to the final report.
        if (p < 100) {
            report(dongle::Error(static_cast<int32_t>(dongle::ErrorCode::Progress), "progess: " + std::to_string(p)),
                   p);
        }
    });
    // On failure, the final report carries the session's own progress, so the last line shows how
    // far the update got. On success it carries 100.
    report(result, result.IsError() ? session.GetProgress() : 100);
    return result.IsError() ? 1 : 0;
}
