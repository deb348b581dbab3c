/*
 * Base of a test step: the default Init and Action succeed and DeInit only logs; subclasses record
 * failures through fail and reportCause, which store the text and also emit it through
 * sigProcessUpdated for display.
 */
#include "cpp/testings/action/tolv_action.h"

#include "cpp/common/app_log.h"

TolvAction::TolvAction(QObject* parent) : QObject(parent)
{
    MLOGI("TolvAction create!");
}

TolvAction::~TolvAction()
{
    MLOGI("TolvAction destory!");
}

void TolvAction::setStopFlag(const std::atomic_bool* stop_flag)
{
    stop_flag_ = stop_flag;
}

void TolvAction::setName(const QString& name)
{
    name_ = name;
}

QString TolvAction::name() const
{
    return name_;
}

QString TolvAction::failureText() const
{
    return failure_text_;
}

QString TolvAction::failureCause() const
{
    return failure_cause_;
}

void TolvAction::clearFailureText()
{
    failure_text_ = QString();
    failure_cause_ = QString();
}

bool TolvAction::isStopRequested() const
{
    // With no flag set, no stop is ever reported.
    return stop_flag_ != nullptr && stop_flag_->load();
}

bool TolvAction::Init()
{
    MLOGI("default init");
    return true;
}

void TolvAction::DeInit()
{
    MLOGI("default deinit");
}

bool TolvAction::Action()
{
    MLOGI("default action");
    return true;
}

bool TolvAction::fail(const QString& text, const QString& cause, const QString& advice)
{
    failure_text_ = text;
    emit sigProcessUpdated(text);
    // Emits the failure line first, then the cause and advice lines in that order; returning false
    // lets a subclass write return fail(...).
    reportCause(cause, advice);
    return false;
}

void TolvAction::reportCause(const QString& cause, const QString& advice)
{
    // Without a cause nothing is recorded or shown, advice included.
    if (cause.isEmpty()) {
        return;
    }
    failure_cause_ = cause;
    emit sigProcessUpdated(tr("原因: %1").arg(cause));
    if (!advice.isEmpty()) {
        emit sigProcessUpdated(tr("建议: %1").arg(advice));
    }
}
