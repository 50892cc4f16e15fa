#pragma once

#include <QVariant>

#include <optional>

// The window's seeks, handed over to the stream that serves the file. The
// stream may be waiting on a silent server: a seek that libmpv's cache cannot
// serve must not wait for it. Only a read for where the stream stood when the
// seek began gives way; a read since then is the seek's own.
class SeekHandover
{
public:
    // The window sent command to libmpv while the stream stood at
    // `generation` (CustomProtocol::requestGeneration) and the video at
    // timePos seconds. Only a seek counts; it waits for libmpv's report.
    void commandSent(const QVariantList &command, quint64 generation, double timePos);
    // libmpv's "demuxer-cache-state" as last reported.
    void setCacheState(const QVariant &state);
    // libmpv reports that a seek began: the stream place whose waiting read
    // gives way, when the window's last seek goes outside the cache. Either
    // way that seek is settled.
    std::optional<quint64> seekBegan();

    // The position (seconds) lies in none of the cache state's
    // "seekable-ranges".
    static bool leavesCache(double at, const QVariant &cacheState);

private:
    bool m_pending = false;
    quint64 m_since = 0;
    double m_target = 0;
    QVariant m_cacheState;
};
