/*
 * Maps each action name a use case may use to a factory that builds a new action object. The
 * constructor fills the map once. Create looks a name up, runs its factory and stamps the name on
 * the result, and Names lists the keys in std::map order.
 */
#include "cpp/testings/action_registry.h"

#include "cpp/testings/action/tolv_action.h"
#include "cpp/testings/action/tolv_connect_action.h"
#include "cpp/testings/action/tolv_msg_action.h"
#include "cpp/testings/action/tolv_other_action.h"
#include "cpp/testings/action/tolv_switch_action.h"

namespace {

// Captures the arguments by value, so each call of the factory builds a fresh T from the same
// values.
template <typename T, typename... Args>
ActionRegistry::Factory factory(Args... args)
{
    // The QSharedPointer owns the new object, and the action's QObject parent stays null.
    return [=] { return QSharedPointer<TolvAction>(new T(args...)); };
}

}  // namespace

ActionRegistry::ActionRegistry()
{
    // emplace ignores a key that is already present, so a repeated name would keep its first
    // factory.
    factories_.emplace(QStringLiteral("switch2iface1"), factory<TolvSwitchAction>(quint8(1)));
    factories_.emplace(QStringLiteral("switch2iface2"), factory<TolvSwitchAction>(quint8(2)));
    factories_.emplace(QStringLiteral("sleep1s"), factory<TolvSleepAction>(1));
    factories_.emplace(QStringLiteral("sleep2s"), factory<TolvSleepAction>(2));
    factories_.emplace(QStringLiteral("sleep5s"), factory<TolvSleepAction>(5));
    factories_.emplace(QStringLiteral("sleep10s"), factory<TolvSleepAction>(10));
    factories_.emplace(QStringLiteral("check_cd_driver"), factory<TolvSimpleAction>(TolvSimpleAction::CdDriver));
    factories_.emplace(QStringLiteral("check_byom_camera"), factory<TolvSimpleAction>(TolvSimpleAction::ByomCamera));
    factories_.emplace(QStringLiteral("check_byom_microphone"),
                       factory<TolvSimpleAction>(TolvSimpleAction::ByomMicrophone));
    factories_.emplace(QStringLiteral("check_pc_app"), factory<TolvSimpleAction>(TolvSimpleAction::PcAPP));
    factories_.emplace(QStringLiteral("check_usb_network"), factory<TolvPingAction>());
    // These state texts are compared with the eventContext of key-events messages.
    factories_.emplace(QStringLiteral("check_share_status_wait_ready"),
                       factory<TolvConnectAction>(QStringLiteral("wait_ready")));
    factories_.emplace(QStringLiteral("check_share_status_ready2share"),
                       factory<TolvConnectAction>(QStringLiteral("ready2share")));
    factories_.emplace(QStringLiteral("check_share_status_sharing"),
                       factory<TolvConnectAction>(QStringLiteral("sharing")));
    factories_.emplace(QStringLiteral("key_short_press"),
                       factory<TolvMessageAction>(QStringLiteral("key_short_press")));
    factories_.emplace(QStringLiteral("key_long_press"), factory<TolvMessageAction>(QStringLiteral("key_long_press")));
}

QSharedPointer<TolvAction> ActionRegistry::Create(const QString& name) const
{
    const auto entry = factories_.find(name);
    if (entry == factories_.end()) {
        return nullptr;
    }
    QSharedPointer<TolvAction> action = entry->second();
    // Set after construction, so the object's name is the registry key even when several keys
    // build the same class.
    action->setName(name);
    return action;
}

QStringList ActionRegistry::Names() const
{
    QStringList names;
    // QString's operator< compares UTF-16 code units, so upper-case names sort before lower-case
    // ones.
    for (const auto& entry : factories_) {
        names << entry.first;
    }
    return names;
}
