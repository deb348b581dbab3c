// The action names a use case may use and how each action is made.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

class TolvAction;

class ActionRegistry {
public:
    using Factory = std::function<QSharedPointer<TolvAction>()>;

    // The sixteen actions of the test bench.
    ActionRegistry();

    // A new action carrying `name` (two uses of a name are two objects), or
    // null when the name is not known. Matching is exact: case and spaces count.
    QSharedPointer<TolvAction> Create(const QString& name) const;
    // Known names, sorted.
    QStringList Names() const;

private:
    std::map<QString, Factory> factories_;
};
