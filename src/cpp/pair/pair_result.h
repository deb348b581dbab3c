// How a pairing ended, shared by the Tools page's controller and
// `marlix-cli pair`: the page gets the code of sigFinished, a script the
// failed steps and their cause.
#pragma once

#include <QList>
#include <QString>

enum class PairResult : int {
    kPaired = 0,
    // The dongle does not answer ping.
    kNoDongle = -1,
    // Every step was tried, but at least one failed: the dongle may hold the
    // old configuration, the new one not yet loaded, or a part of it.
    kStepsFailed = 1,
};

struct PairStep {
    // "write /data/wifi/wpa_supplicant.conf", "sync", "wpa_cli reconfig":
    // the configuration command by what it does, since it holds the pass phrase.
    QString name;
    bool ok = false;
    // Why it failed; empty when it did not.
    QString cause;
};

struct PairOutcome {
    PairResult result = PairResult::kPaired;
    QList<PairStep> steps;
    // The first failure, for people, and what to do about it; empty when none.
    QString cause;
    QString advice;

    int FailedSteps() const
    {
        int n = 0;
        for (const PairStep& step : steps) {
            n += step.ok ? 0 : 1;
        }
        return n;
    }
};
