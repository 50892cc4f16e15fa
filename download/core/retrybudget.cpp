/*
 * Counts answers in a row that left the file no larger than its best size since reset.
 */
#include "retrybudget.h"

void RetryBudget::reset(qint64 sizeOnDisk)
{
    m_best = sizeOnDisk;
    m_inRow = 0;
}

bool RetryBudget::answerEnded(qint64 sizeOnDisk)
{
    if (sizeOnDisk > m_best) {
        m_best = sizeOnDisk;
        m_inRow = 0;
        return true;
    }
    ++m_inRow;
    // With MaxInRow at 5, the fifth stall in a row gives false.
    return m_inRow < MaxInRow;
}

int RetryBudget::delayMs() const
{
    // Quick after progress; then 0.5 s, 1 s, 2 s, 4 s.
    return m_inRow == 0 ? 100 : 250 << m_inRow;
}
