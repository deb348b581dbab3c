#include "cpp/pair/ota.h"

#include <QDir>

#include "application.h"
#include "cpp/common/app_log.h"
#include "farrow/dongle_type.h"
#include "farrow_api/update_api.h"

const std::vector<std::string>& DongleOTA::Customers()
{
    static const std::vector<std::string> customers = {"ZUZ", "Corvalent"};
    return customers;
}

DongleOTA::DongleOTA(QObject* parent) : QObject(parent)
{
    MLOGI("DongleOTA create!");
}

DongleOTA::~DongleOTA()
{
    MLOGI("DongleOTA destory!");
    stop();
}

void DongleOTA::start(bool /*is_force*/)
{
    if (started_.exchange(true)) {
        MLOGW("Started, please do not repeat the operation...");
        return;
    }
    MLOGI("Start");
    emit sigProcessUpdated(UpdateStepLog::Started());
    api_ = std::make_unique<dongle::DongleUpdateApi>();
    api_->SetMaxParallel(MaxParallel());
    api_->SetManufacturers(Customers());
    api_->SetDongleEventListener(std::make_shared<Listener>(
        api_.get(), getDir(),
        [this](const QString& kind, const QString& text, const std::string&) { OnEvent(kind, text); }, nullptr,
        [this](const std::string&, const std::string& file, uint64_t sent, uint64_t total) {
            emit sigTransferProgress(QString::fromStdString(file), static_cast<qint64>(sent),
                                     static_cast<qint64>(total));
        }));
}

void DongleOTA::stop()
{
    if (!started_.exchange(false)) {
        MLOGW("Stopped");
        return;
    }
    MLOGI("Stop");
    emit sigProcessUpdated(UpdateStepLog::Stopped());
    // Waits for a running update and for the library's threads, which may still emit.
    api_.reset();
}

bool DongleOTA::isStart()
{
    return started_;
}

QString DongleOTA::getDir()
{
    return UpdateDir();
}

QString DongleOTA::UpdateDir()
{
    const QString dir = Application::instance()->appDataPath() + QStringLiteral("/ota");
    QDir().mkdir(dir);
    return dir;
}

QString DongleOTA::UpdateFile(const QString& dir, const QString& type_text)
{
    return dir + QLatin1Char('/') + type_text + QStringLiteral("/Android_update.upd");
}

size_t DongleOTA::MaxParallel()
{
    static const QString kKey = QStringLiteral("update/max_parallel");
    Application* app = Application::instance();
    if (!app->hasConfigValue(kKey)) {
        return dongle::DongleUpdateApi::kDefaultMaxParallel;
    }
    bool ok = false;
    const uint value = app->configValue(kKey).toUInt(&ok);
    // More would only wait on the same USB bus and CPU; a typo must not stop the station.
    constexpr uint kMost = 64;
    if (!ok || value == 0 || value > kMost) {
        MLOGW("{} must be 1 to {}, using {}", kKey.toStdString(), kMost, dongle::DongleUpdateApi::kDefaultMaxParallel);
        return dongle::DongleUpdateApi::kDefaultMaxParallel;
    }
    return value;
}

void DongleOTA::OnEvent(const QString& kind, const QString& text)
{
    if (kind == QLatin1String("Info")) {
        emit sigProcessUpdated(text);
    }
}

DongleOTA::Listener::Listener(dongle::DongleUpdateApi* api, QString dir, Sink sink, Finished finished,
                              Transfer transfer)
    : api_(api),
      dir_(std::move(dir)),
      sink_(std::move(sink)),
      finished_(std::move(finished)),
      transfer_(std::move(transfer))
{}

namespace {

QString TypeText(int type)
{
    return QString::fromUtf8(dongle::DongleTypeText(type));
}

}  // namespace

QString DongleOTA::Listener::LabelOf(const std::string& id)
{
    std::lock_guard<std::mutex> lock(tracks_mutex_);
    const auto it = tracks_.find(id);
    return it != tracks_.end() && !it->second.label.isEmpty() ? it->second.label : QString::fromStdString(id);
}

void DongleOTA::Listener::OnInsert(const std::string& id, int type)
{
    MLOGI("dongle insert, id: {}, type: {}", id, dongle::DongleTypeText(type));
    {
        // A new arrival, even under a known id, starts afresh.
        Track track;
        dongle::DongleDescription description;
        if (api_->Describe(id, description)) {
            track.label = QString::fromStdString(description.label);
            track.model = QString::fromStdString(description.model);
            track.found = description.found_at;
        }
        if (track.model.isEmpty()) {
            track.model = TypeText(type);
        }
        std::lock_guard<std::mutex> lock(tracks_mutex_);
        tracks_[id] = track;
    }
    sink_(QStringLiteral("OnInsert"), QString(), id);
    sink_(QStringLiteral("Info"), UpdateStepLog::Inserted(TypeText(type)), id);
}

void DongleOTA::Listener::OnReady(const std::string& id, int type)
{
    MLOGI("dongle ready, id: {}, type: {}", id, dongle::DongleTypeText(type));
    sink_(QStringLiteral("OnReady"), QString(), id);
    sink_(QStringLiteral("Info"), UpdateStepLog::Ready(TypeText(type)), id);
    {
        std::lock_guard<std::mutex> lock(tracks_mutex_);
        tracks_[id].steps.Begin();
    }
    const QString file = UpdateFile(dir_, TypeText(type));
    dongle::ISession::TransferProgressCallback transfer;
    if (transfer_) {
        // Whole-percent steps only: a large file would otherwise flood the page.
        auto last = std::make_shared<std::pair<std::string, int>>();
        transfer = [this, id, last](const std::string& name, uint64_t sent, uint64_t total) {
            const int percent = total == 0 ? 100 : static_cast<int>(sent * 100 / total);
            if (name == last->first && percent == last->second) {
                return;
            }
            *last = {name, percent};
            transfer_(id, name, sent, total);
        };
    }
    api_->Update(
        id, file.toStdString(), std::string(),
        [this, id](const dongle::Error& error, int p) { OnProgress(id, error, p); }, transfer);
}

void DongleOTA::Listener::OnRemoved(const std::string& id, int type)
{
    MLOGI("dongle remove, id: {}, type: {}", id, dongle::DongleTypeText(type));
    sink_(QStringLiteral("OnRemoved"), QString(), id);
    sink_(QStringLiteral("Info"), UpdateStepLog::Removed(TypeText(type)), id);
}

void DongleOTA::Listener::OnError(const std::string& id, const dongle::Error& error)
{
    MLOGI("dongle error, id: {}, msg: {}", id, error.GetMessage());
    sink_(QStringLiteral("OnError"), QString(), id);
    sink_(QStringLiteral("Info"), UpdateStepLog::ErrorLine(QString::fromStdString(error.GetMessage())), id);
    // It will not be updated: its turn is over, as a failure.
    End(id, error.GetCode() == 0 ? 1 : error.GetCode());
}

void DongleOTA::Listener::OnProgress(const std::string& id, const dongle::Error& error, int p)
{
    MLOGI("update , code: {}, p: {}", error.GetCode(), p);
    QStringList lines;
    {
        std::lock_guard<std::mutex> lock(tracks_mutex_);
        lines = tracks_[id].steps.OnReport(error.GetCode(), QString::fromStdString(error.GetMessage()), p);
    }
    for (const QString& line : lines) {
        sink_(QStringLiteral("Info"), line, id);
    }
    sink_(QStringLiteral("Process"), QString::number(p), id);
    if (error.GetCode() != UpdateStepLog::kProgressCode) {
        End(id, error.GetCode());
    }
}

void DongleOTA::Listener::End(const std::string& id, int code)
{
    if (!finished_) {
        return;
    }
    Ended ended;
    ended.id = id;
    ended.code = code;
    {
        std::lock_guard<std::mutex> lock(tracks_mutex_);
        const Track& track = tracks_[id];
        ended.label = track.label.isEmpty() ? QString::fromStdString(id) : track.label;
        ended.model = track.model;
        ended.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - track.found).count();
    }
    finished_(ended);
}
