// One step of a use case with a pass/fail outcome. The runner calls Init,
// Action and DeInit on its own thread, once per repetition.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>

class TolvAction : public QObject {
    Q_OBJECT
public:
    explicit TolvAction(QObject* parent = nullptr);
    ~TolvAction() override;

    // Owned by the runner; renewed before each Init/Action/DeInit sequence.
    void setStopFlag(const std::atomic_bool* stop_flag);
    void setName(const QString& name);
    QString name() const;
    // Null until an Action() recorded why it failed.
    QString failureText() const;
    // What lies behind the last failure of Init() or Action(): what was
    // looked for and what was seen, the fixture's answer, the broker's
    // words. Empty when nothing was recorded.
    QString failureCause() const;
    // Both back to null; the runner does this before each use, so a text
    // recorded in an earlier repetition or run is never taken for this one's.
    void clearFailureText();
    bool isStopRequested() const;

    virtual bool Init();
    virtual void DeInit();
    virtual bool Action();

signals:
    void sigProcessUpdated(QString pro_str);

protected:
    // Records the text, shows it and yields the failed result; a cause, when
    // given, is recorded and shown on the line after it, and what to do on
    // the line after that.
    bool fail(const QString& text, const QString& cause = QString(), const QString& advice = QString());
    // Records and shows the cause of a failure whose own line is already
    // out (a failed Init, which records no failure text).
    void reportCause(const QString& cause, const QString& advice = QString());

private:
    const std::atomic_bool* stop_flag_ = nullptr;
    QString name_;
    QString failure_text_;
    QString failure_cause_;
};
