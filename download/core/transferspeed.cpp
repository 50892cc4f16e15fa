/*
 * Keeps one bytes-per-second figure: each write at least SampleMs after the last starting point
 * recomputes it, and it reads as 0 once StaleMs pass without a recomputation.
 */
#include "transferspeed.h"

void TransferSpeed::requestSent(qint64 nowMs, qint64 size)
{
    m_fromMs = nowMs;
    m_fromSize = size;
}

bool TransferSpeed::wrote(qint64 nowMs, qint64 size)
{
    const qint64 span = nowMs - m_fromMs;
    if (span < SampleMs)
        return false;
    m_speed = qMax<qint64>(0, size - m_fromSize) * 1000 / span;
    m_fromMs = nowMs;
    m_fromSize = size;
    m_measuredMs = nowMs;
    return true;
}

qint64 TransferSpeed::bytesPerSecond(qint64 nowMs) const
{
    return nowMs - m_measuredMs >= StaleMs ? 0 : m_speed;
}
