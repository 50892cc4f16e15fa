#pragma once
// Runs an action at most once per interval. The first request runs it at
// once; requests within the interval after a run add up to one more run at
// the interval's end. Bursts of outside input raise the main window this way:
// each raise changes window flags, which recreates the native window.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class CoalescedAction : public QObject
{
    Q_OBJECT
public:
    CoalescedAction(int intervalMs, std::function<void()> action, QObject *parent = nullptr);

    void request();
    bool isPending() const { return m_timer.isActive(); }

private:
    void run();

    int m_intervalMs;
    std::function<void()> m_action;
    QElapsedTimer m_sinceRun;
    QTimer m_timer;
};
