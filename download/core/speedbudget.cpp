/*
 * Turns a KB/s limit into byte allowances per 1000 ms window: rollOver starts windows and carries
 * unused budget, nextReadSize and room give what may be read, and consume counts reads and marks
 * the window exhausted.
 */
#include "speedbudget.h"

#include <algorithm>
#include <limits>

void SpeedBudget::setLimit(qint64 kbps)
{
    // An out-of-range limit is stored as the marker itself, so isLimited is false for it.
    m_limitKB = (kbps > 0 && kbps < UnlimitedKB) ? kbps : UnlimitedKB;
    m_limitSet = true;
}

qint64 SpeedBudget::readBufferSize() const
{
    if (!isLimited())
        return 4 * 1024 * 1024;
    // At 100 KB/s the budget is 102400 bytes, so the buffer is 51200 bytes; the clamp keeps it
    // between 8 KB and 1 MB.
    const qint64 bytes = budget();
    qint64 size;
    if (m_limitKB <= 500)
        size = bytes / 2;
    else if (m_limitKB <= 2000)
        size = bytes / 3;
    else
        size = bytes / 4;
    return std::clamp<qint64>(size, 8192, 1024 * 1024);
}

int SpeedBudget::readIntervalMs() const
{
    return isLimited() ? 1000 / 15 : 1000 / 30;
}

qint64 SpeedBudget::readChunk() const
{
    const qint64 chunk = isLimited() ? budget() / 15 : 256 * 1024;
    return std::max<qint64>(chunk, 4096);
}

void SpeedBudget::rollOver(qint64 nowMs)
{
    const qint64 elapsed = nowMs - m_windowStart;
    if (elapsed < WindowMs)
        return;
    if (isLimited()) {
        const qint64 b = budget();
        const qint64 rem = b - m_windowUsed;
        if (rem >= 1) {
            const double ratio = double(m_windowUsed) / double(b);
            // Lighter use carries more: 40% of the remainder below 80% used, down to 10% at 95% or
            // more.
            const double f = ratio < 0.8 ? 0.4 : ratio < 0.9 ? 0.3 : ratio < 0.95 ? 0.2 : 0.1;
            const qint64 carry = std::min<qint64>(qint64(double(rem) * f), b / 2);
            // Negative usage starts the next window with the carry as extra room.
            m_windowUsed = -carry;
        } else {
            m_windowUsed = 0; // an overdrawn window is not carried over
        }
    } else {
        m_windowUsed = 0;
    }
    // The start moves by whole windows: 2350 ms elapsed moves it by 2000, keeping the grid.
    m_windowStart += elapsed - elapsed % WindowMs;
    m_budgetExhausted = false;
}

qint64 SpeedBudget::nextReadSize(qint64 available, qint64 nowMs)
{
    rollOver(nowMs);
    if (!m_limitSet)
        return 0;
    qint64 n;
    if (isLimited()) {
        const qint64 chunk = readChunk();
        const qint64 rem = budget() - m_windowUsed;
        if (rem < 1) {
            m_budgetExhausted = true;
            return 0;
        }
        n = std::min({chunk, rem, available});
        // With plenty left, a step takes 50% more, capped only by what remains.
        if (rem > 2 * n)
            n = std::min<qint64>(qint64(n * 1.5), rem);
    } else {
        // Unlimited: drain what is waiting. The network layer signals new
        // data only as it arrives, so a capped step would leave a full read
        // buffer to the read timer alone.
        n = available;
    }
    return std::max<qint64>(n, 0);
}

qint64 SpeedBudget::room(qint64 nowMs)
{
    rollOver(nowMs);
    if (!isLimited())
        return std::numeric_limits<qint64>::max();
    return std::max<qint64>(budget() - m_windowUsed, 0);
}

void SpeedBudget::consume(qint64 bytes)
{
    m_windowUsed += bytes;
    if (isLimited() && m_windowUsed >= budget())
        m_budgetExhausted = true;
}

bool SpeedBudget::takeExhausted()
{
    const bool was = m_budgetExhausted;
    m_budgetExhausted = false;
    return was;
}
