#pragma once
// Bounds the log lines one source (a WebSocket connection that any web page
// can open) writes: the first few of each period in full, the rest only
// counted, their number told once the period is over.

#include <QtGlobal>

class LogBudget
{
public:
    LogBudget(int inFull, qint64 periodMs);

    struct Turn
    {
        // This line is logged in full; otherwise it is only counted.
        bool inFull = false;
        // Lines only counted in the period that has just ended (reported
        // by the first line of the next one), else 0.
        qint64 countedBefore = 0;
        // The first line of this period only counted.
        bool firstCounted = false;
    };
    Turn take(qint64 nowMs);
    // Lines only counted and not yet reported (when the source goes).
    qint64 takeCounted();

private:
    int m_inFull;
    qint64 m_periodMs;
    qint64 m_periodStart = 0;
    int m_inPeriod = 0;
    qint64 m_counted = 0;
    bool m_started = false;
};
