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

void TolvAction::clearFailureText()
{
    failure_text_ = QString();
}

bool TolvAction::isStopRequested() const
{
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

bool TolvAction::fail(const QString& text)
{
    failure_text_ = text;
    emit sigProcessUpdated(text);
    return false;
}
