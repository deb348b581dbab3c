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
    // Back to null; the runner does this before each use, so a text recorded
    // in an earlier repetition or run is never taken for this one's.
    void clearFailureText();
    bool isStopRequested() const;

    virtual bool Init();
    virtual void DeInit();
    virtual bool Action();

signals:
    void sigProcessUpdated(QString pro_str);

protected:
    // Records the text, shows it and yields the failed result.
    bool fail(const QString& text);

private:
    const std::atomic_bool* stop_flag_ = nullptr;
    QString name_;
    QString failure_text_;
};
