// Controller of the firmware update page: while started, every supported dongle
// that is plugged in is updated from the file for its model under getDir(), and
// each event and progress report becomes one line for the page.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cpp/pair/update_row_model.h"
#include "cpp/pair/update_step_log.h"
#include "farrow/dongle_description.h"
#include "farrow/i_dongle_event_listener.h"

namespace dongle {
class DongleUpdateApi;
}

class DongleOTA : public QObject {
    Q_OBJECT
    // A row per dongle seen since the last start.
    Q_PROPERTY(UpdateRowModel* rows READ rows CONSTANT)
public:
    // The customers whose dongles the page updates.
    static const std::vector<std::string>& Customers();

    explicit DongleOTA(QObject* parent = nullptr);
    // Stops, and waits for the stopped updates' last reports (moments: their waits are cut).
    ~DongleOTA() override;

    // is_force is accepted and not used.
    Q_INVOKABLE void start(bool is_force);
    Q_INVOKABLE void stop();
    Q_INVOKABLE bool isStart();
    // The application data directory + "/ota", created if missing.
    Q_INVOKABLE QString getDir();
    static QString UpdateDir();

    // Update file of a dongle model under dir.
    static QString UpdateFile(const QString& dir, const QString& type_text);
    // How many dongles are updated at once: the setting update/max_parallel of config.ini
    // (not among the settings written with their defaults), else 8.
    static size_t MaxParallel();

    UpdateRowModel* rows() { return &rows_; }

    // Turns the update library's events and an update's reports into (kind, text) pairs;
    // "Info" pairs are the page's lines. Shared with marlix-cli watch-update. Each dongle
    // has its own step timing, label and model, so dongles updated at once do not mix.
    class Listener : public dongle::IDongleEventListener {
    public:
        // dongle: the id of the dongle the pair is about, "" for none.
        using Sink = std::function<void(const QString& kind, const QString& text, const std::string& dongle)>;
        // A dongle's update ended (after its lines went to the sink), or the dongle cannot
        // be used (OnError).
        struct Ended {
            // The OS device path.
            std::string id;
            // As the lines show it (escaped, as serial, port and model).
            QString label;
            QString serial;
            QString port;
            QString model;
            int code = 0;
            QString message;
            // What lies below the failure, "" when nothing more is known.
            QString cause;
            // Since the dongle was found.
            double seconds = 0;
        };
        using Finished = std::function<void(const Ended& ended)>;
        // An update file's bytes going out, at most once per whole percent of the file.
        using Transfer =
            std::function<void(const std::string& dongle, const std::string& file, uint64_t sent, uint64_t total)>;
        // Where a dongle stands (OnStateChanged), with the dongle as it was found.
        using StateChanged =
            std::function<void(const dongle::DongleDescription& who, const dongle::DongleStatus& status)>;

        Listener(dongle::DongleUpdateApi* api, QString dir, Sink sink, Finished finished = nullptr,
                 Transfer transfer = nullptr, StateChanged state_changed = nullptr);

        void OnInsert(const std::string& id, int type) override;
        void OnReady(const std::string& id, int type) override;
        void OnRemoved(const std::string& id, int type) override;
        void OnError(const std::string& id, const dongle::Error& error) override;
        void OnStateChanged(const std::string& id, const dongle::DongleStatus& status) override;

        // The short name of a dongle seen by this listener: its USB serial number, else
        // its USB port; the id itself when neither is known. Control characters in it (it
        // comes from the dongle) are escaped as \xNN.
        QString LabelOf(const std::string& id);
        // A line about a dongle as the page and watch-update show it: after its label.
        QString Named(const std::string& id, const QString& text);

    private:
        struct Track {
            Track() { who.found_at = std::chrono::steady_clock::now(); }
            // As found: label, model, connection, when; its texts escaped.
            dongle::DongleDescription who;
            UpdateStepLog steps;
            // The update file of its model, and where it was looked for.
            QString type_text;
            QString file;
        };

        void OnProgress(const std::string& id, const dongle::Error& error, int p);
        // What to do about a failed update, where it is known ("" otherwise).
        QString HintFor(const dongle::Error& error, const Track& track) const;
        void End(const std::string& id, const dongle::Error& error);

        dongle::DongleUpdateApi* api_;
        const QString dir_;
        const Sink sink_;
        const Finished finished_;
        const Transfer transfer_;
        const StateChanged state_changed_;
        // Per dongle id; touched from the library's threads and the update workers.
        std::mutex tracks_mutex_;
        std::map<std::string, Track> tracks_;
    };

signals:
    void sigProcessUpdated(QString pro_str);

private:
    // The listener's (kind, text) pairs, from the library's threads; listener: the one
    // that sent them.
    void OnEvent(quint64 run, Listener* listener, const QString& kind, const QString& text, const std::string& dongle);
    // The thread that closed the API of the previous start has ended.
    void JoinCloser();
    // Applies a report to the rows on the GUI thread, unless a later start cleared them.
    void Post(quint64 run, std::function<void(UpdateRowModel& rows)> apply);

    std::atomic<bool> started_{false};
    std::unique_ptr<dongle::DongleUpdateApi> api_;
    // Set before the API reports anything and handed, with the API, to the closer at stop.
    std::shared_ptr<Listener> listener_;
    // Closes a stopped API (its updates cut, their last reports made) away from the GUI
    // thread; the next start and the destructor wait for it.
    std::thread closer_;
    // Counts starts; read and written on the GUI thread only.
    quint64 run_ = 0;
    UpdateRowModel rows_;
};
