/*
 * Keeps one row per dongle for the update page's list view. OnState creates or reuses a row from
 * each state report and rewrites its fields, while OnProgress and OnTransfer update the current
 * row of an id; each change is announced with dataChanged for that one row. A row is found by id
 * only while it is current, and ArrivalRow clears that flag on older rows of the same id, so
 * earlier arrivals stay in the list. Removed rows keep their Removed state through later reports,
 * and an arrival whose label matches a removed row takes that row back.
 */
#include "cpp/pair/update_row_model.h"

#include <algorithm>

#include "cpp/common/app_log.h"

using dongle::DongleState;

UpdateRowModel::UpdateRowModel(QObject* parent) : QAbstractListModel(parent)
{
    MLOGI("UpdateRowModel create!");
}

UpdateRowModel::~UpdateRowModel()
{
    MLOGI("UpdateRowModel destory!");
}

int UpdateRowModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so any valid parent has no children.
    return parent.isValid() ? 0 : count();
}

QVariant UpdateRowModel::data(const QModelIndex& index, int role) const
{
    // Guards against indexes left over from before a Clear or a reset.
    if (!index.isValid() || index.row() >= count()) {
        return QVariant();
    }
    const Row& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case LabelRole: return row.label;
        case ModelRole: return row.model;
        case ConnectionRole: return row.connection;
        // The state reaches the view as text, while RemovedRole gives it a plain flag.
        case StateRole: return QString::fromUtf8(dongle::DongleStateText(row.state));
        case ProgressRole: return row.progress;
        case FileRole: return row.file;
        case FilePercentRole: return row.file_percent;
        case EndedRole: return row.ended;
        case CodeRole: return row.code;
        case ResultRole: return row.result;
        case SecondsRole: return row.seconds;
        case RemovedRole: return row.state == DongleState::Removed;
        default: return QVariant();
    }
}

QHash<int, QByteArray> UpdateRowModel::roleNames() const
{
    // These names are what delegates read, so renaming one breaks every view that uses it.
    return {
        {LabelRole, "label"},
        {ModelRole, "modelName"},
        {ConnectionRole, "connection"},
        {StateRole, "stateName"},
        {ProgressRole, "progress"},
        {FileRole, "file"},
        {FilePercentRole, "filePercent"},
        {EndedRole, "ended"},
        {CodeRole, "code"},
        {ResultRole, "result"},
        {SecondsRole, "seconds"},
        {RemovedRole, "removed"},
    };
}

void UpdateRowModel::Clear()
{
    // When the list is already empty, no reset and no countChanged are emitted.
    if (rows_.empty()) {
        return;
    }
    beginResetModel();
    rows_.clear();
    endResetModel();
    emit countChanged();
}

int UpdateRowModel::RowOf(const std::string& id) const
{
    // Only current rows match, so an id taken by a later arrival never reaches the rows of earlier
    // ones. Returns -1 when none matches.
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].current && rows_[i].id == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int UpdateRowModel::ArrivalRow(const dongle::DongleDescription& who)
{
    Row fresh;
    fresh.id = who.id;
    fresh.label = QString::fromStdString(who.label.empty() ? who.id : who.label);
    fresh.model = QString::fromStdString(who.model);
    fresh.connection = QString::fromUtf8(dongle::DongleConnectionText(who.mode));

    int row = RowOf(who.id);
    if (row < 0 || rows_[static_cast<size_t>(row)].state == DongleState::Removed) {
        // A dongle plugged in again takes its row back; another one on the same node
        // leaves the row of the one before as it was.
        const auto same = std::find_if(rows_.rbegin(), rows_.rend(), [&fresh](const Row& r) {
            return r.state == DongleState::Removed && r.label == fresh.label;
        });
        // Turns the reverse iterator into a forward index. With three rows and a match at row 1,
        // rend() - same is 2, so row becomes 1. Searching from the back picks the latest removed
        // row with that label.
        row = same == rows_.rend() ? -1 : static_cast<int>(rows_.rend() - same) - 1;
    }
    // Runs after the row is chosen and before fresh is stored, so older rows of this id stop
    // answering RowOf.
    for (Row& r : rows_) {
        if (r.id == who.id) {
            r.current = false;
        }
    }
    if (row >= 0) {
        // The reused row is overwritten whole, and OnState's Changed call announces it.
        rows_[static_cast<size_t>(row)] = fresh;
        return row;
    }
    row = count();
    beginInsertRows(QModelIndex(), row, row);
    rows_.push_back(fresh);
    endInsertRows();
    emit countChanged();
    return row;
}

void UpdateRowModel::OnState(const dongle::DongleDescription& who, const dongle::DongleStatus& status)
{
    // A Found report always starts a new arrival, even when a row for the id is current.
    int index = status.state == DongleState::Found ? -1 : RowOf(who.id);
    if (index < 0) {
        index = ArrivalRow(who);
    }
    Row& row = rows_[static_cast<size_t>(index)];
    // What comes after a removal is the removed arrival's end; the row stays removed.
    const bool removed = row.state == DongleState::Removed;
    switch (status.state) {
        case DongleState::Found: break;
        case DongleState::WaitingUntilReady:
        case DongleState::Verifying:
            if (!removed) {
                row.state = status.state;
            }
            break;
        case DongleState::Updating:
            if (!removed) {
                // Another update of the same dongle starts from nothing.
                row.state = DongleState::Updating;
                row.progress = 0;
                row.file.clear();
                row.file_percent = 0;
                row.ended = false;
                row.code = 0;
                row.result.clear();
                row.seconds = 0;
            }
            break;
        case DongleState::Done:
        case DongleState::Failed:
            // Results are recorded even on a removed row, but its state stays Removed.
            row.ended = true;
            row.code = status.result.GetCode();
            row.result = QString::fromStdString(status.result.GetMessage());
            // The count is divided by 1000, so 2500 gives 2.5.
            row.seconds = static_cast<double>(status.elapsed.count()) / 1000.0;
            if (status.state == DongleState::Done) {
                row.progress = 100;
                row.file.clear();
                row.file_percent = 0;
            }
            if (!removed) {
                row.state = status.state;
            }
            break;
        case DongleState::Removed: row.state = DongleState::Removed; break;
    }
    Changed(index);
}

void UpdateRowModel::OnProgress(const std::string& id, int percent)
{
    const int index = RowOf(id);
    // Reports for an id with no current row are dropped.
    if (index < 0) {
        return;
    }
    // Out-of-range values are clamped, so 120 shows as 100.
    rows_[static_cast<size_t>(index)].progress = std::clamp(percent, 0, 100);
    Changed(index);
}

void UpdateRowModel::OnTransfer(const std::string& id, const QString& file, qint64 sent, qint64 total)
{
    const int index = RowOf(id);
    if (index < 0) {
        return;
    }
    Row& row = rows_[static_cast<size_t>(index)];
    row.file = file;
    // For example, 512 of 2048 gives 25. A total of zero shows as 100.
    row.file_percent = total > 0 ? static_cast<int>(std::clamp<qint64>(sent * 100 / total, 0, 100)) : 100;
    Changed(index);
}

void UpdateRowModel::Changed(int row)
{
    // Covers one row and all roles, so views redraw only that row.
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
}
