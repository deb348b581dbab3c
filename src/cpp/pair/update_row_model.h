// The firmware update page's rows: one per dongle, with who it is (label, model,
// connection), where its update stands, the file on its way, the result and the time
// it took. Lives on the GUI thread; DongleOTA posts the update library's reports here.
// Rows of removed dongles stay until Clear (the next start).
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <string>
#include <vector>

#include "farrow/dongle_description.h"

class UpdateRowModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    // Role names in QML in brackets ("model" and "state" mean other things there).
    enum Role {
        LabelRole = Qt::UserRole + 1,  // label
        ModelRole,                     // modelName
        ConnectionRole,                // connection: HID, socket or bridge
        // stateName: found, waiting, verifying, updating, done, failed, removed.
        StateRole,
        ProgressRole,     // progress: the update's last reported step, 0 to 100
        FileRole,         // file: the file on its way to the dongle, "" for none
        FilePercentRole,  // filePercent: how much of it went out, 0 to 100
        EndedRole,        // ended: the update ended; code, result and seconds are set
        CodeRole,         // code
        ResultRole,       // result: the result's text
        SecondsRole,      // seconds: from when the dongle was found to the end
        RemovedRole,      // removed
    };

    explicit UpdateRowModel(QObject* parent = nullptr);
    ~UpdateRowModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(rows_.size()); }

    void Clear();
    // who: the dongle as it was found (label, model, connection).
    void OnState(const dongle::DongleDescription& who, const dongle::DongleStatus& status);
    void OnProgress(const std::string& id, int percent);
    void OnTransfer(const std::string& id, const QString& file, qint64 sent, qint64 total);

signals:
    void countChanged();

private:
    struct Row {
        std::string id;
        // The row that events about its id go to (one per id).
        bool current = true;
        QString label;
        QString model;
        QString connection;
        dongle::DongleState state = dongle::DongleState::Found;
        int progress = 0;
        QString file;
        int file_percent = 0;
        bool ended = false;
        int code = 0;
        QString result;
        double seconds = 0;
    };

    // The current row of `id`; -1 for none.
    int RowOf(const std::string& id) const;
    // The row of a new arrival, made current and fresh: the row of the same arrival,
    // else a removed one of the same dongle (label), else a new one at the end.
    int ArrivalRow(const dongle::DongleDescription& who);
    void Changed(int row);

    std::vector<Row> rows_;
};
