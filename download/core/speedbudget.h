#pragma once
// The byte budget behind a download's speed limit: a limit in KB/s becomes a
// budget per 1000 ms window, read in timed chunks, with part of an unused
// budget carried into the next window. Plain arithmetic, no timers or I/O, so
// the loader drives it with the clock and tests drive it with fixed times.

#include <QtGlobal>

class SpeedBudget
{
public:
    // Limits at or above this many KB/s (and 0 or below) mean "no limit".
    static constexpr qint64 UnlimitedKB = 1048576;
    static constexpr qint64 WindowMs = 1000;

    explicit SpeedBudget(qint64 nowMs = 0) : m_windowStart(nowMs) {}

    // Takes a limit in KB/s; anything not strictly between 0 and the marker
    // is unlimited. From the first call on, reads are allowed.
    void setLimit(qint64 kbps);
    bool isLimitSet() const { return m_limitSet; }
    qint64 limitKB() const { return m_limitKB; }
    bool isLimited() const { return m_limitKB > 0 && m_limitKB < UnlimitedKB; }
    // Bytes allowed per window before any carry.
    qint64 budget() const { return m_limitKB * 1024; }

    // Sizing derived from the limit: the network read buffer, the timer
    // interval of the read steps and the chunk a limited step is based on
    // (an unlimited step takes whatever waits).
    qint64 readBufferSize() const;
    int readIntervalMs() const;
    qint64 readChunk() const;

    // Starts a new window when the current one is over, carrying part of an
    // unused budget. Windows stay on a 1000 ms grid so that late timer ticks
    // do not stretch them (which would run below the limit).
    void rollOver(qint64 nowMs);
    // How many bytes one read step may take now, given what is waiting.
    // 0 when nothing may be read (no limit set yet, budget used up).
    qint64 nextReadSize(qint64 available, qint64 nowMs);
    // How many bytes the current window still allows (after a roll-over);
    // no bound when unlimited.
    qint64 room(qint64 nowMs);
    // Counts bytes that were read through the budget.
    void consume(qint64 bytes);

    qint64 windowUsed() const { return m_windowUsed; }
    qint64 windowStart() const { return m_windowStart; }
    bool budgetExhausted() const { return m_budgetExhausted; }
    // Clears the exhausted mark; true when it was set.
    bool takeExhausted();

private:
    qint64 m_limitKB = -1;
    bool m_limitSet = false;
    qint64 m_windowUsed = 0;      // negative while a carried budget is left
    bool m_budgetExhausted = false;
    qint64 m_windowStart = 0;
};
