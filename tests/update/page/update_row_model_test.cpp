/*
 * Feeds scripted sequences of state, progress, transfer and clear reports into an UpdateRowModel
 * and checks the rows it then exposes through its roles. The helpers below build one Event per
 * report, Apply turns each Event into the matching model call, and Rows flattens every row into
 * one pipe-joined string, so a whole case compares as a single vector. Each case runs on a fresh
 * model watched by QAbstractItemModelTester, so its row inserts, changes and resets must also be
 * ones Qt views accept.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QStringList>

#include <chrono>
#include <string>
#include <vector>

#include "cpp/pair/update_row_model.h"

namespace {

using dongle::DongleState;

// One report as the update page receives it.
struct Event {
    // Kind picks which model call Apply makes; State is the default, so Found and To need not set
    // it.
    enum class Kind { State, Progress, Transfer, Clear } kind = Kind::State;
    std::string id;
    std::string label;
    dongle::CommunicationMode mode = dongle::CommunicationMode::Hid;
    DongleState state = DongleState::Found;
    int code = 0;  // the result's code, or the progress
    std::string message;
    int ms = 0;  // since found
    QString file;
    qint64 sent = 0;
    qint64 total = 0;
};

// A State event left at DongleState::Found, carrying the label and mode that become the row's name
// and connection cell.
Event Found(const std::string& id, const std::string& label,
            dongle::CommunicationMode mode = dongle::CommunicationMode::Hid)
{
    Event e;
    e.id = id;
    e.label = label;
    e.mode = mode;
    return e;
}

// A State report with no label and the default Hid mode; the cases show the row still keeps the
// label from Found, e.g. "A1" after To(x, kDone, ...).
Event To(const std::string& id, DongleState state, int code = 0, const std::string& message = "", int ms = 0)
{
    Event e;
    e.id = id;
    e.state = state;
    e.code = code;
    e.message = message;
    e.ms = ms;
    return e;
}

// The percentage rides in code, which Apply hands to OnProgress.
Event Progress(const std::string& id, int p)
{
    Event e;
    e.kind = Event::Kind::Progress;
    e.id = id;
    e.code = p;
    return e;
}

// sent and total give the file's percent cell, e.g. 256 of 512 shows "/data/x/app.bin 50%".
Event Transfer(const std::string& id, const char* file, qint64 sent, qint64 total)
{
    Event e;
    e.kind = Event::Kind::Transfer;
    e.id = id;
    e.file = QString::fromUtf8(file);
    e.sent = sent;
    e.total = total;
    return e;
}

// Carries no id: it stands for a new start, and the model empties all its rows.
Event Clear()
{
    Event e;
    e.kind = Event::Kind::Clear;
    return e;
}

// Turns one Event into exactly one model call, so a case's event list is replayed in order.
void Apply(UpdateRowModel& model, const Event& e)
{
    switch (e.kind) {
        case Event::Kind::State: {
            // The listener names a dongle as it was found, whatever the report.
            dongle::DongleDescription who;
            who.id = e.id;
            who.label = e.label;
            // Fixed to "DX40", which is why every expected row has DX40 as its second cell.
            who.model = "DX40";
            who.mode = e.mode;
            dongle::DongleStatus status;
            status.state = e.state;
            // For a state that is not an end, code is 0 and the message empty, and Rows does not
            // show them.
            status.result = dongle::Error(e.code, e.message);
            // Milliseconds since found; Rows prints seconds to one decimal, e.g. 12480 gives
            // "12.5".
            status.elapsed = std::chrono::milliseconds(e.ms);
            model.OnState(who, status);
            break;
        }
        case Event::Kind::Progress: model.OnProgress(e.id, e.code); break;
        case Event::Kind::Transfer: model.OnTransfer(e.id, e.file, e.sent, e.total); break;
        case Event::Kind::Clear: model.Clear(); break;
    }
}

// label|model|connection|state|progress|file|result|time, as a row shows them.
std::vector<std::string> Rows(const UpdateRowModel& model)
{
    std::vector<std::string> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex i = model.index(r);
        const auto text = [&](UpdateRowModel::Role role) { return model.data(i, role).toString(); };
        // Only an ended row shows its result and time, so a row still updating ends in two empty
        // cells, as in "updating|10|/data/x/app.bin 50%||".
        const bool ended = model.data(i, UpdateRowModel::EndedRole).toBool();
        const QString file = text(UpdateRowModel::FileRole);
        QStringList cells = {
            text(UpdateRowModel::LabelRole),
            text(UpdateRowModel::ModelRole),
            text(UpdateRowModel::ConnectionRole),
            text(UpdateRowModel::StateRole),
            text(UpdateRowModel::ProgressRole),
            file.isEmpty() ? QString() : file + " " + text(UpdateRowModel::FilePercentRole) + "%",
            ended ? text(UpdateRowModel::CodeRole) + " " + text(UpdateRowModel::ResultRole) : QString(),
            ended ? QString::number(model.data(i, UpdateRowModel::SecondsRole).toDouble(), 'f', 1) : QString()};
        // RemovedRole must agree with the state text for every row, so a removed row cannot show
        // any other state.
        EXPECT_EQ(model.data(i, UpdateRowModel::RemovedRole).toBool(), cells[3] == "removed");
        rows.push_back(cells.join('|').toStdString());
    }
    return rows;
}

TEST(UpdateRowModel, EventsGiveRows)
{
    // Two ids that differ only in their last character, so cases can put one dongle on two nodes
    // or two dongles side by side.
    const std::string x = "\\\\?\\hid#vid_2b9d&pid_0f52#3";
    const std::string y = "\\\\?\\hid#vid_2b9d&pid_0f52#4";
    const auto kDone = DongleState::Done;
    const auto kFailed = DongleState::Failed;
    const auto kRemoved = DongleState::Removed;
    const auto kUpdating = DongleState::Updating;
    // Cases worth noting: "removed" stands whether the failure arrives before or after the
    // removal, Found again with the same label reuses the row while a new label on that id gets a
    // row of its own, and a progress or transfer report for an unknown id adds no row.
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::string> rows;
    } cases[] = {
        {"an update that succeeds",
         {Found(x, "A1"), To(x, DongleState::WaitingUntilReady), To(x, DongleState::Verifying), To(x, kUpdating),
          Progress(x, 10), Transfer(x, "/data/x/app.bin", 256, 512), Progress(x, 40), To(x, kDone, 0, "Success", 12480),
          Progress(x, 100)},
         {"A1|DX40|HID|done|100||0 Success|12.5"}},
        {"waiting for the file",
         {Found(x, "A1"), To(x, kUpdating), Progress(x, 10), Transfer(x, "/data/x/app.bin", 256, 512)},
         {"A1|DX40|HID|updating|10|/data/x/app.bin 50%||"}},
        {"a failed update keeps the file it stopped at",
         {Found(x, "A1"), To(x, kUpdating), Transfer(x, "/data/x/app.bin", 512, 512), Progress(x, 40),
          To(x, kFailed, 1004, "hid run cmd [sync] fail", 3000), Progress(x, 40)},
         {"A1|DX40|HID|failed|40|/data/x/app.bin 100%|1004 hid run cmd [sync] fail|3.0"}},
        {"a dongle that cannot be used",
         {Found(x, "A1"), To(x, DongleState::WaitingUntilReady), To(x, DongleState::Verifying),
          To(x, kFailed, 1103, "verify fail", 900)},
         {"A1|DX40|HID|failed|0||1103 verify fail|0.9"}},
        {"pulled out mid-update, the end after the removal",
         {Found(x, "A1"), To(x, kUpdating), Progress(x, 10), To(x, kRemoved, 0, "", 5000),
          To(x, kFailed, 3008, "no session", 5100)},
         {"A1|DX40|HID|removed|10||3008 no session|5.1"}},
        {"pulled out mid-update, the end before the removal",
         {Found(x, "A1"), To(x, kUpdating), Progress(x, 10), To(x, kFailed, 3008, "no session", 5100),
          To(x, kRemoved, 0, "", 5000)},
         {"A1|DX40|HID|removed|10||3008 no session|5.1"}},
        {"pulled out after the update keeps its result",
         {Found(x, "A1"), To(x, kUpdating), To(x, kDone, 0, "Success", 2000), To(x, kRemoved, 0, "", 9000)},
         {"A1|DX40|HID|removed|100||0 Success|2.0"}},
        {"states after the removal do not bring it back",
         {Found(x, "A1"), To(x, kRemoved), To(x, kUpdating), To(x, DongleState::Verifying)},
         {"A1|DX40|HID|removed|0|||"}},
        {"plugged in again, the dongle takes its row back",
         {Found(x, "A1"), To(x, kUpdating), To(x, kFailed, 1004, "fail", 1000), To(x, kRemoved), Found(x, "A1"),
          To(x, DongleState::WaitingUntilReady)},
         {"A1|DX40|HID|waiting|0|||"}},
        {"the same dongle back on another node",
         {Found(x, "A1"), To(x, kRemoved), Found(y, "A1"), To(y, kUpdating), Progress(y, 40), Progress(x, 70)},
         {"A1|DX40|HID|updating|40|||"}},
        {"another dongle on the node of a removed one gets a row of its own",
         {Found(x, "A1"), To(x, kUpdating), To(x, kFailed, 1004, "fail", 1000), To(x, kRemoved), Found(x, "B2"),
          To(x, kUpdating), Progress(x, 40)},
         {"A1|DX40|HID|removed|0||1004 fail|1.0", "B2|DX40|HID|updating|40|||"}},
        {"a new arrival under an id still present starts afresh",
         {Found(x, "A1"), To(x, kUpdating), Progress(x, 40), Found(x, "A1")},
         {"A1|DX40|HID|found|0|||"}},
        {"a second update of the same dongle starts from nothing",
         {Found(x, "A1"), To(x, kUpdating), Transfer(x, "/a", 1, 2), To(x, kFailed, 1004, "fail", 1000),
          To(x, kUpdating)},
         {"A1|DX40|HID|updating|0|||"}},
        {"two dongles keep apart, in the order they were found",
         {Found(x, "A1"), Found(y, "1-4", dongle::CommunicationMode::Socket), To(x, kUpdating), To(y, kUpdating),
          Progress(y, 40), To(y, kFailed, 1004, "fail", 4000), Progress(x, 70), To(x, kDone, 0, "Success", 6000)},
         {"A1|DX40|HID|done|100||0 Success|6.0", "1-4|DX40|socket|failed|40||1004 fail|4.0"}},
        {"the bridge connection", {Found(x, "A1", dongle::CommunicationMode::CoHid)}, {"A1|DX40|bridge|found|0|||"}},
        {"a dongle without a label is named by its id", {Found(x, "")}, {x + "|DX40|HID|found|0|||"}},
        {"a report for a dongle not seen before gives it a row, other reports do not",
         {To(x, DongleState::WaitingUntilReady), Progress(y, 40), Transfer(y, "/a", 1, 2)},
         {x + "|DX40|HID|waiting|0|||"}},
        {"a start clears the rows",
         {Found(x, "A1"), Found(y, "B2"), Clear(), Found(y, "B2")},
         {"B2|DX40|HID|found|0|||"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model per case, so no row carries over between cases.
        UpdateRowModel model;
        // Rows added, changed and reset as views expect.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        for (const Event& e : c.events) {
            Apply(model, e);
        }
        EXPECT_EQ(Rows(model), c.rows);
        // count() must agree with the number of rows read through rowCount.
        EXPECT_EQ(static_cast<size_t>(model.count()), c.rows.size());
    }
}

}  // namespace
