#include "coalescedaction.h"

CoalescedAction::CoalescedAction(int intervalMs, std::function<void()> action, QObject *parent)
    : QObject(parent), m_intervalMs(intervalMs), m_action(std::move(action))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CoalescedAction::run);
}

void CoalescedAction::request()
{
    if (m_timer.isActive())
        return;
    if (!m_sinceRun.isValid() || m_sinceRun.elapsed() >= m_intervalMs) {
        run();
        return;
    }
    m_timer.start(int(m_intervalMs - m_sinceRun.elapsed()));
}

void CoalescedAction::run()
{
    m_sinceRun.start();
    m_action();
}
