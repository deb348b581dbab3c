#include "cpp/testings/tolv_testings.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include "application.h"
#include "cpp/common/app_log.h"
#include "cpp/testings/action/tolv_action.h"
#include "cpp/testings/usecase_path.h"
#include "cpp/testings/usecase_runner.h"
#include "cpp/testings/usecase_xml.h"

TolvTestings::TolvTestings(QObject* parent) : QObject(parent)
{
    MLOGI("TolvTestings create!");
}

TolvTestings::~TolvTestings()
{
    MLOGI("destory");
    if (running_ && runner_) {
        runner_->RequestStop();
        emit sigProcessUpdated(tr("正在停止，请稍候..."));
    } else {
        MLOGW("not start");
    }
    // The runner's destructor waits for the run, whose notices may take a
    // few seconds more; its queued end no longer reaches this object.
    runner_.reset();
    MLOGI("TolvTestings destory!");
}

QString TolvTestings::getDir()
{
    const QString dir = Application::instance()->appDataPath() + QStringLiteral("/usecases");
    QDir().mkpath(dir);
    return dir;
}

bool TolvTestings::refuseWhileRunning()
{
    // The run uses the loaded actions; replacing them under it is not an option.
    if (!running_) {
        return false;
    }
    MLOGW("running, usecase not loaded");
    emit sigProcessUpdated(tr("用例执行中，请先停止再加载用例"));
    return true;
}

void TolvTestings::setUseCasePath(QString path)
{
    if (refuseWhileRunning()) {
        return;
    }
    MLOGI("input usecase path: {}", path.toStdString());
    if (path.size() < 9) {
        emit sigProcessUpdated(tr("用例文件路径长度错误"));
        load(UseCase());
        return;
    }
    const QString file_path = UseCaseFilePath(path);
    MLOGI("output usecase path: {}", file_path.toStdString());
    loadFile(file_path);
}

bool TolvTestings::loadUseCaseFile(const QString& local_path)
{
    if (refuseWhileRunning()) {
        return false;
    }
    MLOGI("input usecase path: {}", local_path.toStdString());
    return loadFile(local_path);
}

bool TolvTestings::loadFile(const QString& file_path)
{
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        MLOGI("Failed to open the file");
        emit sigProcessUpdated(tr("打开用例文件失败"));
        return load(UseCase());
    }
    const UseCase use_case = UseCaseXml::Parse(&file);
    if (!use_case.error.isEmpty()) {
        qDebug() << "XML parsing error:" << use_case.error;
    }
    return load(use_case);
}

// The counters and notice settings come from the file even when a name is
// not recognised; the actions before that name stay loaded.
bool TolvTestings::load(const UseCase& use_case)
{
    total_count_ = use_case.total_count;
    notices_ = {use_case.robot_key, use_case.text_notice, use_case.image_notice};
    actions_.clear();
    for (const QString& name : use_case.names) {
        QSharedPointer<TolvAction> action = registry_.Create(name);
        if (!action) {
            MLOGE("action name not valid: {}", name.toStdString());
            emit sigProcessUpdated(tr("无法识别的动作名称: %1").arg(name));
            reportResult(false, tr("无效动作"));
            return false;
        }
        actions_.append(action);
        MLOGI("action name added: {}", name.toStdString());
        emit sigProcessUpdated(tr("已添加动作: %1").arg(name));
    }
    emit sigProcessUpdated(tr("执行总次数: %1").arg(total_count_));
    return true;
}

void TolvTestings::start()
{
    if (running_) {
        MLOGW("already start");
        return;
    }
    emit sigProcessUpdated(tr("开始执行..."));
    running_ = true;
    // The previous runner has reported its end; its thread returns at once.
    runner_.reset(new UseCaseRunner(actions_, total_count_, notices_));
    // Passed on from the runner's thread: the page gets them queued, and
    // they still arrive when this object goes during a run.
    connect(runner_.data(), &UseCaseRunner::sigProcessUpdated, this, &TolvTestings::sigProcessUpdated,
            Qt::DirectConnection);
    connect(runner_.data(), &UseCaseRunner::sigFinished, this, &TolvTestings::reportResult);
    runner_->Start();
}

void TolvTestings::stop()
{
    if (running_ && runner_) {
        runner_->RequestStop();
        emit sigProcessUpdated(tr("正在停止，请稍候..."));
    } else {
        MLOGW("not start");
    }
}

bool TolvTestings::isStart()
{
    return running_;
}

// The notices, when a run had any, are done by now (on the runner's thread);
// a load that fails ends before the third repetition, which is never notified.
void TolvTestings::reportResult(bool success, const QString& reason, const QString& action, const QString& cause)
{
    emit sigProcessUpdated(success ? tr("用例执行成功!") : tr("用例执行失败!"));
    last_result_ = {true, success, reason, action, cause};
    running_ = false;
    emit sigTesttingFinished();
}
