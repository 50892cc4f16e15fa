#include "customprotocol.h"

#include "sleep.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

// Qt stops reading the socket once this much waits in the reply, so the
// reply's own buffer stays bounded as well.
constexpr qint64 ReplyReadBuffer = 4 * 1024 * 1024;
// A forward seek this close to the buffered bytes is served by dropping the
// bytes in between instead of a new request.
constexpr qint64 ForwardSkipWindow = 1024 * 1024;

// One polling step of a callback's wait. The GUI thread usually answers
// within a fraction of a millisecond, so the first steps are bare yields
// (about 1 ms in all) before the full steps; only full steps count as rounds.
bool pollStep(int *spins, unsigned long stepMs)
{
    constexpr int YieldSteps = 20;
    if (*spins < YieldSteps) {
        ++*spins;
        platform::sleepMs(0);
        return false;
    }
    platform::sleepMs(stepMs);
    return true;
}

CustomProtocol *self(void *cookie)
{
    return static_cast<CustomProtocol *>(cookie);
}

// "bytes a-b/total": a, b and total, -1 where absent or "*".
void parseContentRange(const QByteArray &value, qint64 *first, qint64 *last, qint64 *total)
{
    *first = *last = *total = -1;
    QByteArray v = value.trimmed();
    if (v.startsWith("bytes"))
        v = v.mid(5).trimmed();
    const int slash = v.lastIndexOf('/');
    bool ok = false;
    if (slash >= 0) {
        const qint64 t = v.mid(slash + 1).trimmed().toLongLong(&ok);
        if (ok && t >= 0)
            *total = t;
        v = v.left(slash);
    }
    const int dash = v.indexOf('-');
    if (dash > 0) {
        const qint64 a = v.left(dash).trimmed().toLongLong(&ok);
        if (ok && a >= 0) {
            const qint64 b = v.mid(dash + 1).trimmed().toLongLong(&ok);
            if (ok && b >= a) {
                *first = a;
                *last = b;
            }
        }
    }
}

} // namespace

CustomProtocol::CustomProtocol(QUrl url_, QMap<QString, QString> headers_, bool is_encrypted_,
                               qint64 filesize, QString protocol_)
    : is_encrypted(is_encrypted_)
    , url(std::move(url_))
    , headers(std::move(headers_))
    , protocol(std::move(protocol_))
{
    manager = new QNetworkAccessManager(this);
    elapsed = new QElapsedTimer;
    elapsed->start();
    // A request asked for from libmpv's thread goes to the GUI thread ahead of
    // the reply's pending data events, which can be many while a large body
    // streams in; otherwise a seek waits behind bytes it will throw away.
    connect(this, &CustomProtocol::createNetworkManagerSignal, this, [this] {
        if (QThread::currentThread() == thread())
            createNetworkManagerSlot();
        else
            QCoreApplication::postEvent(this, new QEvent(RequestEvent), Qt::HighEventPriority);
    }, Qt::DirectConnection);
    connect(this, &CustomProtocol::releaseReplySignal, this, &CustomProtocol::releaseReply);
    connect(this, &CustomProtocol::pullSignal, this, &CustomProtocol::pullFromReply);
    qDebug() << "[CustomProtocol] Constructor - protocol:" << protocol << "url:" << url
             << "is_encrypted:" << is_encrypted << "filesize:" << filesize;
}

CustomProtocol::~CustomProtocol()
{
    qDebug() << "[CustomProtocol] Destructor called";
    logStatus(QStringLiteral("Destructor"));
    dropReply();
    delete elapsed;
    elapsed = nullptr;
}

bool CustomProtocol::event(QEvent *e)
{
    if (e->type() == RequestEvent) {
        createNetworkManagerSlot();
        return true;
    }
    return QObject::event(e);
}

void CustomProtocol::finish()
{
    m_finished = true;
    is_closed = true;
    if (thread() == QThread::currentThread())
        dropReply();
    else
        emit releaseReplySignal();
}

bool CustomProtocol::wasOpenedAndClosed() const
{
    const int opened = m_openCount.load(std::memory_order_acquire);
    return opened > 0 && m_closeCount.load(std::memory_order_acquire) >= opened;
}

bool CustomProtocol::isOpen() const
{
    return m_openCount.load(std::memory_order_acquire) > m_closeCount.load(std::memory_order_acquire);
}

void CustomProtocol::setPollLimits(const PollLimits &limits)
{
    m_seekRounds = limits.seekRounds;
    m_readRounds = limits.readRounds;
    m_sizeRounds = limits.sizeRounds;
    m_bufferCap = std::max<qint64>(1, limits.bufferCap);
}

// ---- libmpv's side ---------------------------------------------------------

int CustomProtocol::open_fn(void *user_data, char *uri, mpv_stream_cb_info *info)
{
    CustomProtocol *cp = self(user_data);
    if (!cp)
        return MPV_ERROR_LOADING_FAILED;
    qDebug() << "[CustomProtocol] open_fn - protocol:" << cp->protocol << "uri:" << uri;
    if (cp->m_finished) {
        // Withdrawn: the object may already be on its way out.
        qDebug() << "[CustomProtocol] open_fn - protocol withdrawn";
        return MPV_ERROR_LOADING_FAILED;
    }
    QString text = QString::fromUtf8(uri);
    const QString prefix = cp->protocol + QStringLiteral("://");
    if (text.startsWith(prefix)) {
        text = text.mid(prefix.size());
        qDebug() << "[CustomProtocol] open_fn - processed uriString:" << text;
    } else {
        qDebug() << "[CustomProtocol] open_fn - warning: uri does not start with expected prefix";
    }

    info->cookie = cp;
    info->read_fn = &CustomProtocol::read_fn;
    info->seek_fn = &CustomProtocol::seek_fn;
    info->size_fn = &CustomProtocol::size_fn;
    info->close_fn = &CustomProtocol::close_fn;
    info->cancel_fn = nullptr;

    cp->m_openCount.fetch_add(1, std::memory_order_acq_rel);
    {
        QMutexLocker lock(&cp->m_mutex);
        cp->url = QUrl(text, QUrl::TolerantMode);
        qDebug() << "[CustomProtocol] open_fn - cp->url:" << cp->url;
        cp->is_closed = false;
        // libmpv may read before it seeks: start at byte 0 right away. A seek
        // to 0 that follows is served by this same request.
        cp->requestFrom(0);
    }
    emit cp->createNetworkManagerSignal();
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
    cp->is_closed = true;
    // The reply belongs to the GUI thread; it is released there.
    emit cp->releaseReplySignal();
    qDebug() << "[CustomProtocol] close_fn completed";
    // Last touch of the object: from here on the GUI thread may free it.
    cp->m_closeCount.fetch_add(1, std::memory_order_acq_rel);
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
            // nothing of it was taken yet: no second request, and no need to
            // wait for it, reads wait for its bytes anyway.
            return to;
        }
        if (m_issued == m_wanted && !m_atEnd && !is_error && to >= m_readPos) {
            const qint64 have = buffer.size();
            const qint64 ahead = to - m_readPos;
            if (ahead <= have || (!m_replyDone && ahead - have <= ForwardSkipWindow)) {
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
        requestFrom(to);
        is_seeking = true;
    }
    qDebug() << "[CustomProtocol] seek_fn - emitting createNetworkManagerSignal";
    emit createNetworkManagerSignal();

    const int limit = m_seekRounds.load();
    int rounds = 0, spins = 0;
    while (is_seeking && !is_closed && rounds < limit) {
        if (!pollStep(&spins, 1))
            continue;
        ++rounds;
        if (rounds % 500 == 0)
            qDebug() << "[CustomProtocol] seek_fn waiting for network - count:" << rounds;
    }
    if (is_seeking && !is_closed) {
        qDebug() << "[CustomProtocol] seek_fn timeout waiting for network";
        return -1;
    }
    if (is_closed) {
        qDebug() << "[CustomProtocol] seek_fn - stream closed while seeking";
        return -1;
    }
    qDebug() << "[CustomProtocol] seek_fn completed successfully";
    return to;
}

int64_t CustomProtocol::doRead(char *buf, uint64_t nbytes)
{
    ++readCount;
    if (m_finished)
        return -1;
    const int limit = m_readRounds.load();
    int rounds = 0, spins = 0;
    for (;;) {
        if (is_closed) {
            qDebug() << "[CustomProtocol] read_fn aborted - is_closed:" << is_closed.load()
                     << "is_error:" << is_error.load();
            return -1;
        }
        {
            QMutexLocker lock(&m_mutex);
            if (!buffer.isEmpty() && nbytes > 0) {
                // Descrambled on the way out, in the same pass as the copy.
                const qint64 n = buffer.take(buf, qint64(std::min<uint64_t>(nbytes, INT64_MAX)),
                                             is_encrypted ? 0x01 : 0x00);
                m_readPos += n;
                m_bufferSize = buffer.size();
                const qint64 cap = m_bufferCap.load();
                const bool pull = m_bufferSize.load() <= cap - std::min(cap / 2, ReplyReadBuffer);
                lock.unlock();
                if (pull && m_pullPending.exchange(false))
                    emit pullSignal();
                return n;
            }
            if (m_issued == m_wanted) {
                if (m_atEnd || m_replyDone)
                    return 0; // end of the stream
                if (is_error) {
                    qDebug() << "[CustomProtocol] read_fn aborted - is_closed:" << is_closed.load()
                             << "is_error:" << true;
                    return -1;
                }
            }
        }
        if (rounds >= limit) {
            qDebug() << "[CustomProtocol] read_fn timeout waiting for data";
            return -1;
        }
        if (!pollStep(&spins, 2))
            continue;
        ++rounds;
        if (rounds % 500 == 0)
            qDebug() << "[CustomProtocol] read_fn waiting for data - count:" << rounds
                     << "buffer size:" << m_bufferSize.load();
    }
}

int64_t CustomProtocol::doSize()
{
    if (m_finished)
        return MPV_ERROR_UNSUPPORTED;
    const int limit = m_sizeRounds.load();
    int rounds = 0, spins = 0;
    while (!is_closed && !is_error && total_size.load() <= 0 && !m_sizeSettled && rounds < limit) {
        if (!pollStep(&spins, 2))
            continue;
        ++rounds;
        if (rounds % 500 == 0)
            qDebug() << "[CustomProtocol] size_fn waiting - count:" << rounds
                     << "is_closed:" << is_closed.load() << "is_error:" << is_error.load();
    }
    if (rounds >= limit)
        qDebug() << "[CustomProtocol] size_fn timeout waiting for total_size";
    const qint64 total = total_size.load();
    // 0 would claim an empty file; an unknown length is "unsupported".
    return total > 0 ? total : int64_t(MPV_ERROR_UNSUPPORTED);
}

// ---- GUI thread ------------------------------------------------------------

void CustomProtocol::createNetworkManagerSlot()
{
    qDebug() << "[CustomProtocol] createNetworkManagerSlot called";
    logStatus(QStringLiteral("createNetworkManagerSlot start"));
    QMutexLocker lock(&m_mutex);
    if (m_issued == m_wanted)
        return; // an earlier call served the latest wish already
    const quint64 generation = m_wanted;
    if (reply) {
        qDebug() << "[CustomProtocol] createNetworkManagerSlot - deleting previous reply";
        dropReply();
    }
    m_checked = false;
    m_rejected = false;
    m_skip = 0;
    m_expected = -1;
    m_received = 0;
    m_pullPending = false;
    if (m_atEnd || m_finished || is_closed) {
        m_issued = generation;
        is_seeking = false;
        return;
    }

    QNetworkRequest request(url);
    qDebug() << "[CustomProtocol] createNetworkManagerSlot - url:" << url;
    qDebug() << "[CustomProtocol] createNetworkManagerSlot - setting headers, count:" << headers.size();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        const QByteArray key = it.key().toUtf8();
        const QByteArray value = it.value().toUtf8();
        if (key.isEmpty() || key.contains('\r') || key.contains('\n') || value.contains('\r')
            || value.contains('\n')) {
            qDebug() << "[CustomProtocol] createNetworkManagerSlot - header dropped:" << it.key();
            continue;
        }
        qDebug() << "[CustomProtocol] createNetworkManagerSlot - header:" << it.key() << "=" << it.value();
        request.setRawHeader(key, value);
    }
    const QByteArray range = "bytes=" + QByteArray::number(offset.load()) + "-";
    request.setRawHeader("Range", range);
    request.setRawHeader("User-Agent", "Mozilla/5.0");
    // Ranges count bytes of the file as stored; no transfer compression.
    if (!request.hasRawHeader("Accept-Encoding"))
        request.setRawHeader("Accept-Encoding", "identity");
    qDebug() << "[CustomProtocol] createNetworkManagerSlot - Range header:" << range;

    QNetworkReply *r = manager->get(request);
    r->setReadBufferSize(std::min(ReplyReadBuffer, m_bufferCap.load()));
    reply = r;
    qDebug() << "[CustomProtocol] createNetworkManagerSlot - network request created";
    connect(r, &QNetworkReply::finished, this, &CustomProtocol::onNetworkReply);
    connect(r, &QNetworkReply::readyRead, this, &CustomProtocol::onReadyRead);
    connect(r, &QNetworkReply::errorOccurred, this, &CustomProtocol::onNetworkError);
    // The length is known with the headers, before any body byte.
    connect(r, &QNetworkReply::metaDataChanged, this, &CustomProtocol::onReadyRead);

    m_issued = generation;
    buffer.clear();
    m_bufferSize = 0;
    is_error = false;
    is_seeking = false;
    logStatus(QStringLiteral("createNetworkManagerSlot completed"));
}

void CustomProtocol::dropReply(bool abortNow)
{
    QNetworkReply *r = reply;
    reply = nullptr;
    if (!r)
        return;
    disconnect(r, nullptr, this, nullptr);
    // Inside the reply's own signals Qt may still be reporting on it; there
    // the deferred deletion alone ends the transfer.
    if (abortNow && r->isRunning() && r->error() == QNetworkReply::NoError)
        r->abort();
    r->deleteLater();
}

void CustomProtocol::failCurrent(const char *why)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_issued != m_wanted)
            return; // the failing request is no longer wanted
        is_error = true;
    }
    m_sizeSettled = true;
    qDebug() << "[CustomProtocol] request failed:" << why;
}

bool CustomProtocol::checkResponse(QNetworkReply *r)
{
    m_checked = true;
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const qint64 asked = offset.load();
    const QVariant lengthHeader = r->header(QNetworkRequest::ContentLengthHeader);
    const qint64 length = lengthHeader.isValid() ? lengthHeader.toLongLong() : -1;
    qint64 learnt = -1;

    if (status == 206) {
        qint64 first, last, total;
        const QByteArray cr = r->rawHeader("Content-Range");
        parseContentRange(cr, &first, &last, &total);
        if (!cr.isEmpty())
            qDebug() << "[CustomProtocol] onReadyRead - Content-Range:" << cr;
        if (first > asked) {
            m_rejected = true;
        } else if (first >= 0) {
            m_skip = asked - first;
            m_expected = last - first + 1;
        } else if (length >= 0) {
            m_expected = length;
        }
        if (total >= 0)
            learnt = total;
        else if (cr.isEmpty() && asked == 0 && length >= 0)
            learnt = length;
    } else if (status == 200) {
        // The whole resource, whatever was asked: its first bytes are not
        // those at the asked offset.
        m_skip = asked;
        m_expected = length;
        learnt = length;
    } else {
        m_rejected = true;
    }

    if (learnt > 0 && total_size.load() <= 0) {
        total_size = learnt;
        qDebug() << "[CustomProtocol] onReadyRead - total_size set to:" << learnt << "bytes";
    }
    m_sizeSettled = true;
    if (m_rejected) {
        if (status >= 400)
            qDebug() << "[CustomProtocol] onNetworkReply - HTTP error:" << status;
        dropReply(false);
        failCurrent(status == 206 ? "range starts after the asked offset" : "unusable HTTP status");
        return false;
    }
    return true;
}

void CustomProtocol::drain()
{
    QNetworkReply *r = reply;
    if (!r)
        return;
    if (!m_checked) {
        if (!r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return; // no response headers yet
        if (!checkResponse(r))
            return;
    }
    if (m_rejected)
        return;
    for (;;) {
        while (m_skip > 0 && r->bytesAvailable() > 0) {
            const qint64 done = r->skip(std::min(m_skip, r->bytesAvailable()));
            if (done <= 0)
                break;
            m_skip -= done;
            m_received += done;
        }
        if (m_skip > 0)
            break;
        const qint64 room = m_bufferCap.load() - m_bufferSize.load();
        const qint64 avail = r->bytesAvailable();
        if (avail <= 0 || room <= 0)
            break;
        QByteArray chunk = r->read(std::min(room, avail));
        if (chunk.isEmpty())
            break;
        m_received += chunk.size();
        QMutexLocker lock(&m_mutex);
        if (m_issued != m_wanted)
            return; // a seek moved on; these bytes are stale
        if (m_dropAhead > 0) {
            const qint64 from = std::min<qint64>(m_dropAhead, chunk.size());
            m_dropAhead -= from;
            buffer.append(chunk.mid(from));
        } else {
            buffer.append(std::move(chunk));
        }
        m_bufferSize = buffer.size();
    }
    const bool left = r->bytesAvailable() > 0;
    m_pullPending = left;
    if (!left && r->isFinished() && r->error() == QNetworkReply::NoError) {
        if (m_expected >= 0 && m_received < m_expected) {
            failCurrent("the response ended before its promised length");
            return;
        }
        QMutexLocker lock(&m_mutex);
        if (m_issued == m_wanted)
            m_replyDone = true;
    }
}

void CustomProtocol::onReadyRead()
{
    auto *r = qobject_cast<QNetworkReply *>(sender());
    if (r && r != reply)
        return;
    drain();
}

void CustomProtocol::pullFromReply()
{
    drain();
}

void CustomProtocol::onNetworkReply()
{
    auto *r = qobject_cast<QNetworkReply *>(sender());
    if (!r) {
        qDebug() << "[CustomProtocol] onNetworkReply - sender is null";
        return;
    }
    qDebug() << "[CustomProtocol] onNetworkReply - error:" << r->error() << "error string:"
             << r->errorString() << "bytes available:" << r->bytesAvailable() << "url:" << r->url();
    if (r != reply)
        return;
    if (r->error() != QNetworkReply::NoError) {
        qDebug() << "[CustomProtocol] onNetworkReply - Error:" << r->error();
        drain();
        failCurrent("network error");
    } else {
        qDebug() << "[CustomProtocol] onNetworkReply - NoError, request completed successfully";
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid())
            qDebug() << "[CustomProtocol] onNetworkReply - HTTP status code:" << status.toInt();
        if (!status.isValid()) {
            failCurrent("no HTTP response");
        } else {
            drain();
        }
    }
    logStatus(QStringLiteral("onNetworkReply"));
}

void CustomProtocol::onNetworkError(QNetworkReply::NetworkError code)
{
    auto *r = qobject_cast<QNetworkReply *>(sender());
    qDebug() << "[CustomProtocol] onNetworkError - Error code:" << code << "Error name:"
             << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    if (r)
        qDebug() << "[CustomProtocol] onNetworkError - Error string:" << r->errorString()
                 << "URL:" << r->url();
    if (r && r != reply)
        return;
    drain(); // keep what arrived intact before the failure
    ++networkErrorCount;
    failCurrent("network error");
    logStatus(QStringLiteral("onNetworkError"));
}

void CustomProtocol::releaseReply()
{
    // Posted by a close; a reopen since then owns the current reply.
    if (is_closed)
        dropReply();
}

void CustomProtocol::logStatus(QString operation)
{
    const qint64 now = elapsed ? elapsed->elapsed() : 0;
    const qint64 before = m_lastDump.exchange(now);
    qDebug() << "[CustomProtocol Status]" << operation << "- elapsed:" << (now - before) << "ms"
             << "- buffer size:" << m_bufferSize.load() << "- offset:" << offset.load()
             << "- total_size:" << total_size.load() << "- is_closed:" << is_closed.load()
             << "- is_error:" << is_error.load() << "- is_seeking:" << is_seeking.load()
             << "- seekCount:" << seekCount.load() << "- readCount:" << readCount.load()
             << "- networkErrorCount:" << networkErrorCount.load();
}
