/*
 * Runs dongle firmware updates for an update page. start builds a DongleUpdateApi and a Listener
 * whose callbacks turn each dongle's insert, ready, progress, transfer and state reports into page
 * lines and row changes; row changes are queued to the rows model's thread tagged with a run
 * number, so those of an earlier start are dropped. stop hands the API and listener to a closer
 * thread that destroys them off the GUI thread, joined by the next start or the destructor. The
 * Listener keeps one track per dongle id under a mutex: its escaped description, update file and
 * step log.
 */
#include "cpp/pair/ota.h"

#include <QDir>
#include <QFileInfo>

#include "application.h"
#include "cpp/common/app_log.h"
#include "cpp/common/escape_controls.h"
#include "farrow/dongle_type.h"
#include "farrow/error_code.h"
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
    // stop hands the API to closer_; joining afterwards keeps that thread from outliving this
    // object, and destroying a joinable std::thread would end the program.
    stop();
    JoinCloser();
}

void DongleOTA::JoinCloser()
{
    if (closer_.joinable()) {
        closer_.join();
    }
}

void DongleOTA::start(bool /*is_force*/)
{
    // exchange makes a second start a no-op until stop; is_force is not used.
    if (started_.exchange(true)) {
        MLOGW("Started, please do not repeat the operation...");
        return;
    }
    MLOGI("Start");
    emit sigProcessUpdated(UpdateStepLog::Started());
    // The previous start's dongles are let go of before this one looks for them.
    JoinCloser();
    // Rows of the dongles of an earlier start go, with whatever of theirs is still queued.
    const quint64 run = ++run_;
    rows_.Clear();
    api_ = std::make_unique<dongle::DongleUpdateApi>();
    api_->SetMaxParallel(MaxParallel());
    api_->SetManufacturers(Customers());
    // The listener names its dongles in the page's lines; set before it reports anything.
    auto sender = std::make_shared<Listener*>(nullptr);
    // No finished callback is given, so Listener::End returns at once for this listener.
    listener_ = std::make_shared<Listener>(
        api_.get(), getDir(),
        [this, run, sender](const QString& kind, const QString& text, const std::string& dongle) {
            OnEvent(run, *sender, kind, text, dongle);
        },
        nullptr,
        [this, run](const std::string& dongle, const std::string& file, uint64_t sent, uint64_t total) {
            Post(run, [dongle, name = QString::fromStdString(file), sent, total](UpdateRowModel& rows) {
                rows.OnTransfer(dongle, name, static_cast<qint64>(sent), static_cast<qint64>(total));
            });
        },
        [this, run](const dongle::DongleDescription& who, const dongle::DongleStatus& status) {
            Post(run, [who, status](UpdateRowModel& rows) { rows.OnState(who, status); });
        });
    *sender = listener_.get();
    // Dongles already plugged in are reported from here on, so their rows come at once.
    api_->SetDongleEventListener(listener_);
}

void DongleOTA::stop()
{
    if (!started_.exchange(false)) {
        MLOGW("Stopped");
        return;
    }
    MLOGI("Stop");
    emit sigProcessUpdated(UpdateStepLog::Stopped());
    // Nothing that waits for a dongle runs on the GUI thread: the API is closed on a thread
    // of its own, where its updates end at once and their last reports are made (they reach
    // the page queued, as before).
    JoinCloser();
    // The API is reset before the listener so its last reports still find the listener alive;
    // JoinCloser ran first because assigning to a joinable std::thread ends the program.
    closer_ = std::thread([api = std::move(api_), listener = std::move(listener_)]() mutable {
        api.reset();
        listener.reset();
    });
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
    // mkdir makes only the last level and fails quietly when it already exists; the path is
    // returned either way.
    const QString dir = Application::instance()->appDataPath() + QStringLiteral("/ota");
    QDir().mkdir(dir);
    return dir;
}

QString DongleOTA::UpdateFile(const QString& dir, const QString& type_text)
{
    return dir + QLatin1Char('/') + type_text + QStringLiteral("/Android_update.upd");
}

// The config value must parse as a whole number from 1 to 64: "8" gives 8, while "0", "100" or
// "abc" log a warning and give the API's default, as does no value at all.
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

void DongleOTA::OnEvent(quint64 run, Listener* listener, const QString& kind, const QString& text,
                        const std::string& dongle)
{
    // Info lines go to the page prefixed with the dongle's label when there is a dongle; Process
    // text carries a whole percent into its row; other kinds are not shown here.
    if (kind == QLatin1String("Info")) {
        emit sigProcessUpdated(dongle.empty() || listener == nullptr ? text : listener->Named(dongle, text));
    } else if (kind == QLatin1String("Process") && !dongle.empty()) {
        Post(run, [dongle, p = text.toInt()](UpdateRowModel& rows) { rows.OnProgress(dongle, p); });
    }
}

void DongleOTA::Post(quint64 run, std::function<void(UpdateRowModel& rows)> apply)
{
    // Queued to the rows' thread; dropped if the page (and so the rows) went first.
    QMetaObject::invokeMethod(
        &rows_,
        [this, run, apply = std::move(apply)] {
            if (run == run_) {
                apply(rows_);
            }
        },
        Qt::QueuedConnection);
}

DongleOTA::Listener::Listener(dongle::DongleUpdateApi* api, QString dir, Sink sink, Finished finished,
                              Transfer transfer, StateChanged state_changed)
    : api_(api),
      dir_(std::move(dir)),
      sink_(std::move(sink)),
      finished_(std::move(finished)),
      transfer_(std::move(transfer)),
      state_changed_(std::move(state_changed))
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
    // A known dongle gives its stored, already escaped label; an unknown id is escaped itself.
    return QString::fromStdString(it != tracks_.end() ? it->second.who.label : EscapeControls(id));
}

QString DongleOTA::Listener::Named(const std::string& id, const QString& text)
{
    return QStringLiteral("[%1] %2").arg(LabelOf(id), text);
}

void DongleOTA::Listener::OnInsert(const std::string& id, int type)
{
    MLOGI("dongle insert, id: {}, type: {}", id, dongle::DongleTypeText(type));
    {
        // A new arrival, even under a known id, starts afresh.
        Track track;
        if (!api_->Describe(id, track.who)) {
            // Gone already: known by its id and type only.
            track.who.id = id;
            track.who.type = type;
        }
        if (track.who.model.empty()) {
            track.who.model = dongle::DongleTypeText(type);
        }
        if (track.who.label.empty()) {
            track.who.label = id;
        }
        // Read from the dongle's descriptors: shown only escaped, in every line, row and event.
        for (std::string* text : {&track.who.label, &track.who.serial, &track.who.port, &track.who.model}) {
            *text = EscapeControls(*text);
        }
        std::lock_guard<std::mutex> lock(tracks_mutex_);
        tracks_[id] = track;
    }
    // The sink is called outside tracks_mutex_ because the page's Info handler calls Named, which
    // locks that same mutex again.
    sink_(QStringLiteral("OnInsert"), QString(), id);
    sink_(QStringLiteral("Info"), UpdateStepLog::Inserted(TypeText(type)), id);
}

void DongleOTA::Listener::OnReady(const std::string& id, int type)
{
    MLOGI("dongle ready, id: {}, type: {}", id, dongle::DongleTypeText(type));
    sink_(QStringLiteral("OnReady"), QString(), id);
    sink_(QStringLiteral("Info"), UpdateStepLog::Ready(TypeText(type)), id);
    const QString file = UpdateFile(dir_, TypeText(type));
    {
        std::lock_guard<std::mutex> lock(tracks_mutex_);
        Track& track = tracks_[id];
        track.steps.Begin();
        track.type_text = TypeText(type);
        track.file = file;
    }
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
    sink_(QStringLiteral("Info"), UpdateStepLog::CauseLine(error), id);
    // It will not be updated: its turn is over, as a failure.
    End(id, error.GetCode() == 0 ? dongle::Error(1, error.GetMessage(), error.GetCause()) : error);
}

void DongleOTA::Listener::OnStateChanged(const std::string& id, const dongle::DongleStatus& status)
{
    if (!state_changed_) {
        return;
    }
    // The description is copied under the lock and the callback runs without it; an unknown id
    // gets an empty description carrying only its id.
    dongle::DongleDescription who;
    {
        std::lock_guard<std::mutex> lock(tracks_mutex_);
        const auto it = tracks_.find(id);
        if (it != tracks_.end()) {
            who = it->second.who;
        }
    }
    who.id = id;
    state_changed_(who, status);
}

void DongleOTA::Listener::OnProgress(const std::string& id, const dongle::Error& error, int p)
{
    MLOGI("update , code: {}, p: {}", error.GetCode(), p);
    QStringList lines;
    {
        std::lock_guard<std::mutex> lock(tracks_mutex_);
        Track& track = tracks_[id];
        // The step log turns the report and any hint into page lines under the lock; they are sent
        // only after it is released.
        lines = track.steps.OnReport(error, p, HintFor(error, track));
    }
    for (const QString& line : lines) {
        sink_(QStringLiteral("Info"), line, id);
    }
    sink_(QStringLiteral("Process"), QString::number(p), id);
    // Any code but kProgressCode, success included, ends the dongle's turn.
    if (error.GetCode() != UpdateStepLog::kProgressCode) {
        End(id, error);
    }
}

QString DongleOTA::Listener::HintFor(const dongle::Error& error, const Track& track) const
{
    // The one failure users cause most: the model's folder holds no update file.
    if (error.GetCode() == static_cast<int32_t>(dongle::ErrorCode::UnzipFail) && !track.file.isEmpty()
        && !QFileInfo(track.file).isFile()) {
        return QStringLiteral("no package for %1 in %2: put Android_update.upd with its sign into %2/%1")
            .arg(track.type_text, dir_);
    }
    return QString();
}

void DongleOTA::Listener::End(const std::string& id, const dongle::Error& error)
{
    // Without a finished callback nothing is reported; otherwise the error joins the dongle's
    // description and the seconds since it was found, and an id without a track gets an empty one,
    // labelled by its escaped id.
    if (!finished_) {
        return;
    }
    Ended ended;
    ended.id = id;
    ended.code = error.GetCode();
    ended.message = QString::fromStdString(error.GetMessage());
    ended.cause = QString::fromStdString(error.GetCause());
    {
        std::lock_guard<std::mutex> lock(tracks_mutex_);
        const dongle::DongleDescription& who = tracks_[id].who;
        ended.label = QString::fromStdString(who.label.empty() ? EscapeControls(id) : who.label);
        ended.serial = QString::fromStdString(who.serial);
        ended.port = QString::fromStdString(who.port);
        ended.model = QString::fromStdString(who.model);
        ended.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - who.found_at).count();
    }
    finished_(ended);
}
