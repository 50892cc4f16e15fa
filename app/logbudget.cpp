/*
 * A period starts at the first take after the last one ran out, or when the clock goes back;
 * counted lines are then reported once.
 */
#include "logbudget.h"

LogBudget::LogBudget(int inFull, qint64 periodMs) : m_inFull(inFull), m_periodMs(periodMs) {}

LogBudget::Turn LogBudget::take(qint64 nowMs)
{
    Turn turn;
    if (!m_started || nowMs - m_periodStart >= m_periodMs || nowMs < m_periodStart) {
        m_started = true;
        m_periodStart = nowMs;
        m_inPeriod = 0;
        turn.countedBefore = takeCounted();
    }
    turn.inFull = ++m_inPeriod <= m_inFull;
    // With inFull 3, the fourth line is firstCounted.
    turn.firstCounted = m_inPeriod == m_inFull + 1;
    if (!turn.inFull)
        ++m_counted;
    return turn;
}

qint64 LogBudget::takeCounted()
{
    const qint64 counted = m_counted;
    m_counted = 0;
    return counted;
}
