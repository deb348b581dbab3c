// The keys of config.ini that the command line knows, and what each one takes.
// Readers still interpret whatever text is stored; this is the check for values
// given on the command line, so that a typo is refused instead of stored.
#pragma once

#include <QString>

#include <vector>

class SettingsKeys {
public:
    enum class Kind {
        Text,      // anything
        Address,   // an IPv4 address or a host name
        Port,      // 1 to 65535
        Flag,      // "0" or "1"
        Parallel,  // 1 to kMostParallel
    };
    struct Key {
        const char* name;
        Kind kind;
    };
    static constexpr int kMostParallel = 64;
    // The update workers' setting: read when an update starts, never filled in with a default.
    static constexpr const char* kMaxParallel = "update/max_parallel";

    // The fifteen keys of AppSettings::checkConfig in their order, then kMaxParallel.
    static const std::vector<Key>& All();
    static bool IsKnown(const QString& key);
    // Why value does not fit key, "" when it does (and for keys that are not known).
    static QString Problem(const QString& key, const QString& value);
};
