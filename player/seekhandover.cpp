/*
 * Records a window seek and where it lands, then at libmpv's seek-began report checks that target
 * against the last cache state. commandSent must come before seekBegan, and seekBegan clears the
 * pending seek whichever way it decides.
 */
#include "seekhandover.h"

void SeekHandover::commandSent(const QVariantList &command, quint64 generation, double timePos)
{
    if (command.size() < 2 || command.at(0).toString() != QLatin1String("seek"))
        return;
    // Where the stream stood when the seek began, and where the seek goes:
    // its report, which comes later, decides on both.
    m_pending = true;
    m_since = generation;
    const bool absolute = command.size() >= 3 && command.at(2).toString().startsWith(QLatin1String("absolute"));
    // Without "absolute" the offset is relative: "seek 10" at timePos 95 targets 105, while "seek
    // 30 absolute" targets 30.
    m_target = command.at(1).toDouble() + (absolute ? 0.0 : timePos);
}

void SeekHandover::setCacheState(const QVariant &state)
{
    m_cacheState = state;
}

std::optional<quint64> SeekHandover::seekBegan()
{
    const bool givesWay = m_pending && leavesCache(m_target, m_cacheState);
    m_pending = false;
    if (!givesWay)
        return std::nullopt;
    return m_since;
}

bool SeekHandover::leavesCache(double at, const QVariant &cacheState)
{
    const QVariantMap state = cacheState.toMap();
    for (const QVariant &range : state.value(QStringLiteral("seekable-ranges")).toList()) {
        const QVariantMap r = range.toMap();
        // Both range ends count as inside; a state with no ranges leaves the cache.
        if (at >= r.value(QStringLiteral("start")).toDouble() && at <= r.value(QStringLiteral("end")).toDouble())
            return false;
    }
    return true;
}
