// The stream protocol's libmpv callbacks (open, read, seek, size, close, cancel), on libmpv's threads.
#include "customprotocol.h"
#include "customprotocol_p.h"

#include "logtext.h"

#include <QDeadlineTimer>
#include <QDebug>

#include <algorithm>

using customprotocoldetail::ReplyReadBuffer;

namespace {

// A forward seek this close to the buffered bytes is served by dropping the
// bytes in between instead of a new request.
constexpr qint64 ForwardSkipWindow = 1024 * 1024;

CustomProtocol *self(void *cookie)
{
    return static_cast<CustomProtocol *>(cookie);
}

} // namespace

int CustomProtocol::open_fn(void *user_data, char *uri, mpv_stream_cb_info *info)
{
    CustomProtocol *cp = self(user_data);
    if (!cp)
        return MPV_ERROR_LOADING_FAILED;
    QString text = QString::fromUtf8(uri);
    const QString prefix = cp->protocol + QStringLiteral("://");
    // The address may be signed: logged without its query.
    qDebug() << "[CustomProtocol] open_fn - protocol:" << cp->protocol << "uri:" << logtext::address(text);
    if (text.startsWith(prefix)) {
        text = text.mid(prefix.size());
        qDebug() << "[CustomProtocol] open_fn - processed uriString:" << logtext::address(QUrl(text));
    } else {
        qDebug() << "[CustomProtocol] open_fn - warning: uri does not start with expected prefix";
    }

    {
        QMutexLocker lock(&cp->m_mutex);
        if (cp->m_finished) {
            qDebug() << "[CustomProtocol] open_fn - protocol withdrawn";
            return MPV_ERROR_LOADING_FAILED;
        }
        cp->url = QUrl(text, QUrl::TolerantMode);
        qDebug() << "[CustomProtocol] open_fn - cp->url:" << logtext::address(cp->url);
        cp->is_closed = false;
        ++cp->m_moves;
        cp->m_cancelled = false;
        cp->m_seekWake = false;
        // libmpv may read before it seeks: start at byte 0 right away. A seek
        // to 0 that follows is served by this same request.
        cp->requestFrom(0);
    }
    emit cp->createNetworkManagerSignal();
    {
        QMutexLocker lock(&cp->m_mutex);
        // libmpv learns at open whether the stream can seek, and the first
        // answer's headers tell: they are waited for (the first read would
        // wait for them anyway), within the time size_fn waits.
        QDeadlineTimer deadline(cp->m_limits.sizeWaitMs);
        while (cp->m_seekable.load() < 0 && !cp->m_sizeSettled && !cp->m_finished && !deadline.hasExpired())
            cp->m_cond.wait(&cp->m_mutex, deadline);
        // Checked and marked open in one step: a finish() comes before (the
        // open fails) or after (it closes what was opened), never between.
        if (cp->m_finished) {
            qDebug() << "[CustomProtocol] open_fn - protocol withdrawn";
            return MPV_ERROR_LOADING_FAILED;
        }
        info->cookie = cp;
        info->read_fn = &CustomProtocol::read_fn;
        // Without a seek callback libmpv (and ffmpeg under it) takes the
        // stream as one to read from the start, as for a pipe.
        info->seek_fn = cp->m_seekable.load() == 0 ? nullptr : &CustomProtocol::seek_fn;
        info->size_fn = &CustomProtocol::size_fn;
        info->close_fn = &CustomProtocol::close_fn;
        info->cancel_fn = &CustomProtocol::cancel_fn;
        cp->m_openCount.fetch_add(1, std::memory_order_acq_rel);
    }
    cp->logStatus(QStringLiteral("open_fn completed"));
    return 0;
}

int64_t CustomProtocol::read_fn(void *cookie, char *buf, uint64_t nbytes)
{
    return cookie ? self(cookie)->doRead(buf, nbytes) : -1;
}

int64_t CustomProtocol::seek_fn(void *cookie, int64_t offset)
{
    return cookie ? self(cookie)->doSeek(offset) : -1;
}

int64_t CustomProtocol::size_fn(void *cookie)
{
    return cookie ? self(cookie)->doSize() : int64_t(MPV_ERROR_UNSUPPORTED);
}

void CustomProtocol::close_fn(void *cookie)
{
    qDebug() << "[CustomProtocol] close_fn called";
    if (!cookie) {
        qDebug() << "[CustomProtocol] close_fn - invalid cookie pointer";
        return;
    }
    CustomProtocol *cp = self(cookie);
    cp->logStatus(QStringLiteral("close_fn"));
    {
        QMutexLocker lock(&cp->m_mutex);
        cp->is_closed = true;
        cp->m_cond.wakeAll();
    }
    // The reply belongs to the network thread; it is released there.
    cp->runOnNetwork([cp] { cp->releaseReply(); });
    qDebug() << "[CustomProtocol] close_fn completed";
    // Last touch of the object: from here on the GUI thread may free it.
    cp->m_closeCount.fetch_add(1, std::memory_order_acq_rel);
}

void CustomProtocol::cancel_fn(void *cookie)
{
    if (!cookie)
        return;
    CustomProtocol *cp = self(cookie);
    qDebug() << "[CustomProtocol] cancel_fn called";
    QMutexLocker lock(&cp->m_mutex);
    cp->m_cancelled = true;
    cp->m_cond.wakeAll();
}

void CustomProtocol::requestFrom(qint64 at)
{
    buffer.clear();
    m_bufferSize = 0;
    offset = at;
    m_readPos = at;
    m_atEnd = false;
    m_replyDone = false;
    m_dropAhead = 0;
    m_seekWake = false;
    ++m_wanted;
    // A new request: whatever the previous one did wrong no longer applies.
    is_error = false;
    m_pullPending = false;
}

int64_t CustomProtocol::doSeek(int64_t to)
{
    const quint32 count = ++seekCount;
    const qint64 total = total_size.load();
    qDebug() << "[CustomProtocol] seek_fn called - offset:" << to << "seekCount:" << count
             << "current total_size:" << total;
    if (m_finished || is_closed) {
        qDebug() << "[CustomProtocol] seek_fn - stream closed";
        return -1;
    }
    if (to < 0)
        return -1;
    if (total > 0 && to > total) {
        qDebug() << "[CustomProtocol] seek_fn ERROR - offset > total_size" << to << ">" << total;
        return -1;
    }
    {
        QMutexLocker lock(&m_mutex);
        if (m_cancelled || m_finished || is_closed)
            return -1;
        // Every move of the stream, however it is served: a waiting read is
        // from now on this seek's own.
        ++m_moves;
        m_seekWake = false;
        if (total > 0 && to == total) {
            qDebug() << "[CustomProtocol] seek_fn - offset equals total_size, may be EOF";
            // Nothing left to fetch; the current reply goes, reads answer 0.
            requestFrom(to);
            m_atEnd = true;
            lock.unlock();
            emit createNetworkManagerSignal();
            return to;
        }
        if (m_issued != m_wanted && !m_atEnd && to == m_readPos && to == offset.load()) {
            // The request wished for last (at open, say) starts right here and
            // nothing of it was taken yet: no second request.
            return to;
        }
        // Skipping ahead on the current answer only pays while its bytes flow;
        // a silent one is left behind.
        const bool flowing = m_elapsed->elapsed() - m_lastByteAt.load() < 500;
        const bool released = m_releasedForSeek;
        m_releasedForSeek = false;
        if (!released && m_issued == m_wanted && !m_atEnd && !is_error && to >= m_readPos) {
            const qint64 have = buffer.size();
            const qint64 ahead = to - m_readPos;
            if (ahead <= have || (flowing && !m_replyDone && ahead - have <= ForwardSkipWindow)) {
                if (ahead <= have) {
                    buffer.skip(ahead);
                } else {
                    buffer.clear();
                    m_dropAhead += ahead - have;
                }
                m_readPos = to;
                m_bufferSize = buffer.size();
                return to;
            }
        }
        if (to != 0 && m_seekable.load() == 0) {
            // Opened before the first answer told (libmpv was given a seek
            // callback): a server that ignores ranges would answer from byte
            // 0 again and every byte up to `to` would have to come first.
            // Refused; back to the start is a plain new request.
            qDebug() << "[CustomProtocol] seek_fn - the server serves no ranges, refused:" << to;
            return -1;
        }
        requestFrom(to);
        is_seeking = true;
    }
    qDebug() << "[CustomProtocol] seek_fn - emitting createNetworkManagerSignal";
    emit createNetworkManagerSignal();
    // No waiting for the request: the reads that follow wait for its bytes.
    qDebug() << "[CustomProtocol] seek_fn completed successfully";
    return to;
}

int64_t CustomProtocol::doRead(char *buf, uint64_t nbytes)
{
    const quint32 count = ++readCount;
    Q_UNUSED(count);
    QElapsedTimer waited;
    waited.start();
    qint64 nextLog = 2000;
    QMutexLocker lock(&m_mutex);
    for (;;) {
        m_readWaiting = false;
        if (is_closed || m_cancelled || m_finished) {
            qDebug() << "[CustomProtocol] read_fn aborted - is_closed:" << is_closed.load()
                     << "is_error:" << is_error.load() << "cancelled:" << m_cancelled;
            return -1;
        }
        if (!buffer.isEmpty() && nbytes > 0) {
            // Descrambled on the way out, in the same pass as the copy.
            const qint64 pos = m_readPos;
            const qint64 n = buffer.take(buf, qint64(std::min<uint64_t>(nbytes, INT64_MAX)),
                                         is_encrypted ? 0x01 : 0x00);
            m_readPos += n;
            m_bufferSize = buffer.size();
            m_seekWake = false;
            const qint64 cap = m_limits.bufferCap;
            const bool pull = m_bufferSize.load() <= cap - std::min(cap / 2, ReplyReadBuffer);
            lock.unlock();
            if (pull && m_pullPending.exchange(false))
                runOnNetwork([this] {
                    m_sinceByte.start();
                    drain();
                });
            if (m_observer)
                m_observer(protocol, pos, buf, n);
            return n;
        }
        if (m_issued == m_wanted) {
            const qint64 total = total_size.load();
            // The end only where the file ends: a reply that stopped short of
            // a known total is continued, not taken for the end.
            if (m_atEnd || (m_replyDone && (total <= 0 || m_readPos >= total)))
                return 0;
            if (is_error) {
                // libmpv takes -1 for the end of the file and, looping, would
                // play it again from its start: a failure of a playing stream
                // waits for the player to end the file (a cancel or close).
                if (!m_holdFailure || m_elapsed->elapsed() - m_failedAt >= m_limits.failHoldMs) {
                    qDebug() << "[CustomProtocol] read_fn aborted - is_closed:" << is_closed.load()
                             << "is_error:" << true;
                    return -1;
                }
            }
        }
        if (m_seekWake) {
            // libmpv is about to move the stream: give way now. The seek that
            // follows clears the end this read reports, so it must only be
            // given to a read that libmpv is about to leave.
            m_seekWake = false;
            m_releasedForSeek = true;
            qDebug() << "[CustomProtocol] read_fn - released for a seek";
            return -1;
        }
        if (m_pullPending.exchange(false))
            runOnNetwork([this] {
                m_sinceByte.start();
                drain();
            });
        m_readWaiting = true;
        m_cond.wait(&m_mutex, 1000);
        if (waited.elapsed() >= nextLog) {
            qDebug() << "[CustomProtocol] read_fn waiting for data - ms:" << waited.elapsed()
                     << "buffer size:" << m_bufferSize.load();
            nextLog += 2000;
        }
    }
}

int64_t CustomProtocol::doSize()
{
    if (m_finished)
        return MPV_ERROR_UNSUPPORTED;
    QMutexLocker lock(&m_mutex);
    QDeadlineTimer deadline(m_limits.sizeWaitMs);
    while (!is_closed && !is_error && !m_cancelled && total_size.load() <= 0 && !m_sizeSettled) {
        if (deadline.hasExpired()) {
            qDebug() << "[CustomProtocol] size_fn timeout waiting for total_size";
            break;
        }
        m_cond.wait(&m_mutex, deadline);
    }
    const qint64 total = total_size.load();
    // 0 would claim an empty file; an unknown length is "unsupported".
    return total > 0 ? total : int64_t(MPV_ERROR_UNSUPPORTED);
}
