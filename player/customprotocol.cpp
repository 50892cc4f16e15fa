#include "customprotocol.h"

#include "httprules.h"
#include "logtext.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

// Qt stops reading the socket once this much waits in the reply, so the
// reply's own buffer stays bounded as well.
constexpr qint64 ReplyReadBuffer = 4 * 1024 * 1024;
// A forward seek this close to the buffered bytes is served by dropping the
// bytes in between instead of a new request.
constexpr qint64 ForwardSkipWindow = 1024 * 1024;
constexpr int MaxRedirects = 10;

QMutex s_defaultsMutex;
CustomProtocol::Limits s_defaultLimits;
CustomProtocol::DeliveryObserver s_observer;

CustomProtocol *self(void *cookie)
{
    return static_cast<CustomProtocol *>(cookie);
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

void CustomProtocol::setDefaultLimits(const Limits &limits)
{
    QMutexLocker lock(&s_defaultsMutex);
    s_defaultLimits = limits;
}

CustomProtocol::Limits CustomProtocol::defaultLimits()
{
    QMutexLocker lock(&s_defaultsMutex);
    return s_defaultLimits;
}

void CustomProtocol::setDeliveryObserver(DeliveryObserver observer)
{
    QMutexLocker lock(&s_defaultsMutex);
    s_observer = std::move(observer);
}

CustomProtocol::CustomProtocol(QUrl url_, QMap<QString, QString> headers_, bool is_encrypted_,
                               qint64 filesize, QString protocol_)
    : is_encrypted(is_encrypted_)
    , url(std::move(url_))
    , headers(std::move(headers_))
    , protocol(std::move(protocol_))
{
    {
        QMutexLocker lock(&s_defaultsMutex);
        m_limits = s_defaultLimits;
        m_observer = s_observer;
    }
    elapsed = new QElapsedTimer;
    elapsed->start();
    // The bytes are fetched and copied away from the GUI thread, which is
    // busy drawing while a video plays.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("stream ") + protocol);
    m_net = new QObject;
    m_net->moveToThread(m_thread);
    m_thread->start();
    connect(this, &CustomProtocol::createNetworkManagerSignal, m_net,
            [this] { createNetworkManagerSlot(); }, Qt::QueuedConnection);
    qDebug() << "[CustomProtocol] Constructor - protocol:" << protocol << "url:" << url
             << "is_encrypted:" << is_encrypted << "filesize:" << filesize;
}

CustomProtocol::~CustomProtocol()
{
    qDebug() << "[CustomProtocol] Destructor called";
    logStatus(QStringLiteral("Destructor"));
    m_finished = true;
    is_closed = true;
    {
        QMutexLocker lock(&m_mutex);
        m_cond.wakeAll();
    }
    // Work already posted to the network thread runs first; then its objects
    // go with it.
    QMetaObject::invokeMethod(m_net, [this] { shutDownNetwork(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_net;
    delete m_thread;
    delete elapsed;
    elapsed = nullptr;
}

void CustomProtocol::runOnNetwork(std::function<void()> f)
{
    QMetaObject::invokeMethod(m_net, std::move(f), Qt::QueuedConnection);
}

void CustomProtocol::shutDownNetwork()
{
    dropReply();
    delete m_stallTimer;
    m_stallTimer = nullptr;
    delete m_retryTimer;
    m_retryTimer = nullptr;
    delete manager;
    manager = nullptr;
}

void CustomProtocol::finish()
{
    {
        // Under the lock that an open checks and marks under: an open either
        // sees the object finished or is over before it is.
        QMutexLocker lock(&m_mutex);
        m_finished = true;
        is_closed = true;
        // A finished stream is kept until the player goes; the bytes it
        // held are of no further use.
        buffer.clear();
        m_cond.wakeAll();
    }
    runOnNetwork([this] { releaseReply(); });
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

void CustomProtocol::setLimits(const Limits &limits)
{
    QMutexLocker lock(&m_mutex);
    m_limits = limits;
    m_limits.bufferCap = std::max<qint64>(1, limits.bufferCap);
    m_limits.maxAttempts = std::max(0, limits.maxAttempts);
    if (m_limits.retryDelaysMs.isEmpty())
        m_limits.retryDelaysMs << 0;
}

quint64 CustomProtocol::requestGeneration() const
{
    QMutexLocker lock(const_cast<QMutex *>(&m_mutex));
    return m_wanted;
}

void CustomProtocol::seekRequested(quint64 since)
{
    QMutexLocker lock(&m_mutex);
    if (is_closed || !m_readWaiting)
        return;
    if (m_wanted != since) {
        // libmpv moved the stream since the seek began: the read waits for
        // the seek's own range, and giving way would end the file there.
        qDebug() << "[CustomProtocol] seek release - the read waits for the seek's range already";
        return;
    }
    m_seekWake = true;
    m_cond.wakeAll();
}

// ---- libmpv's side ---------------------------------------------------------

int CustomProtocol::open_fn(void *user_data, char *uri, mpv_stream_cb_info *info)
{
    CustomProtocol *cp = self(user_data);
    if (!cp)
        return MPV_ERROR_LOADING_FAILED;
    qDebug() << "[CustomProtocol] open_fn - protocol:" << cp->protocol << "uri:" << uri;
    QString text = QString::fromUtf8(uri);
    const QString prefix = cp->protocol + QStringLiteral("://");
    if (text.startsWith(prefix)) {
        text = text.mid(prefix.size());
        qDebug() << "[CustomProtocol] open_fn - processed uriString:" << text;
    } else {
        qDebug() << "[CustomProtocol] open_fn - warning: uri does not start with expected prefix";
    }

    {
        // Checked and marked open in one step: a finish() comes before (the
        // open fails) or after (it closes what was opened), never between.
        QMutexLocker lock(&cp->m_mutex);
        if (cp->m_finished) {
            qDebug() << "[CustomProtocol] open_fn - protocol withdrawn";
            return MPV_ERROR_LOADING_FAILED;
        }
        info->cookie = cp;
        info->read_fn = &CustomProtocol::read_fn;
        info->seek_fn = &CustomProtocol::seek_fn;
        info->size_fn = &CustomProtocol::size_fn;
        info->close_fn = &CustomProtocol::close_fn;
        info->cancel_fn = &CustomProtocol::cancel_fn;
        cp->m_openCount.fetch_add(1, std::memory_order_acq_rel);
        cp->url = QUrl(text, QUrl::TolerantMode);
        qDebug() << "[CustomProtocol] open_fn - cp->url:" << cp->url;
        cp->is_closed = false;
        cp->m_cancelled = false;
        cp->m_seekWake = false;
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
        const bool flowing = elapsed->elapsed() - m_lastByteAt.load() < 500;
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
                qDebug() << "[CustomProtocol] read_fn aborted - is_closed:" << is_closed.load()
                         << "is_error:" << true;
                return -1;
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

// ---- network thread --------------------------------------------------------

void CustomProtocol::createNetworkManagerSlot()
{
    qDebug() << "[CustomProtocol] createNetworkManagerSlot called";
    logStatus(QStringLiteral("createNetworkManagerSlot start"));
    QMutexLocker lock(&m_mutex);
    if (m_issued == m_wanted)
        return; // an earlier call served the latest wish already
    m_issued = m_wanted;
    m_attempt = 0;
    if (m_retryTimer)
        m_retryTimer->stop();
    if (m_atEnd || m_finished || is_closed) {
        dropReply();
        is_seeking = false;
        return;
    }
    issue(offset.load(), false);
    logStatus(QStringLiteral("createNetworkManagerSlot completed"));
}

// Under m_mutex.
void CustomProtocol::issue(qint64 from, bool again)
{
    if (reply) {
        qDebug() << "[CustomProtocol] createNetworkManagerSlot - deleting previous reply";
        dropReply();
    }
    if (!manager)
        manager = new QNetworkAccessManager(m_net);
    if (!m_stallTimer) {
        m_stallTimer = new QTimer(m_net);
        m_stallTimer->setInterval(std::clamp(m_limits.stallMs / 8, 10, 250));
        connect(m_stallTimer, &QTimer::timeout, m_net, [this] { checkStall(); });
    }
    m_checked = false;
    m_rejected = false;
    m_skip = 0;
    m_expected = -1;
    m_received = 0;
    m_skipped = 0;
    m_askedFrom = from;
    m_replyDone = false;
    m_pullPending = false;
    offset = from;

    // Later ranges of this stream go straight to where the redirects led.
    const QUrl target = m_finalUrl.isValid() ? m_finalUrl : url;
    QNetworkRequest request(target);
    qDebug() << "[CustomProtocol] createNetworkManagerSlot - url:" << target;
    qDebug() << "[CustomProtocol] createNetworkManagerSlot - setting headers, count:" << headers.size();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if (!HttpRules::isSendableHeader(it.key(), it.value())) {
            qDebug() << "[CustomProtocol] createNetworkManagerSlot - header dropped:" << it.key();
            continue;
        }
        // The service's headers may carry the user's credentials.
        qDebug() << "[CustomProtocol] createNetworkManagerSlot - header:" << it.key() << "="
                 << logtext::token(it.value());
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    const QByteArray range = "bytes=" + QByteArray::number(from) + "-";
    request.setRawHeader("Range", range);
    request.setRawHeader("User-Agent", "Mozilla/5.0");
    // Ranges count bytes of the file as stored; no transfer compression.
    if (!request.hasRawHeader("Accept-Encoding"))
        request.setRawHeader("Accept-Encoding", "identity");
    // Qt follows the redirects (never from https to http) with the same
    // headers; only the final answer is judged.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    qDebug() << "[CustomProtocol] createNetworkManagerSlot - Range header:" << range
             << (again ? "(again)" : "");

    QNetworkReply *r = manager->get(request);
    r->setReadBufferSize(std::min(ReplyReadBuffer, m_limits.bufferCap));
    reply = r;
    ++m_requestCount;
    qDebug() << "[CustomProtocol] createNetworkManagerSlot - network request created";
    connect(r, &QNetworkReply::finished, m_net, [this, r] { onNetworkReply(r); });
    connect(r, &QNetworkReply::readyRead, m_net, [this, r] { onReadyRead(r); });
    connect(r, &QNetworkReply::errorOccurred, m_net,
            [this, r](QNetworkReply::NetworkError code) { onNetworkError(r, code); });
    // The length is known with the headers, before any body byte.
    connect(r, &QNetworkReply::metaDataChanged, m_net, [this, r] { onReadyRead(r); });

    if (!again) {
        buffer.clear();
        m_bufferSize = 0;
    }
    is_error = false;
    is_seeking = false;
    m_sinceByte.start();
    m_stallTimer->start();
}

void CustomProtocol::dropReply()
{
    QNetworkReply *r = reply;
    reply = nullptr;
    if (!r)
        return;
    disconnect(r, nullptr, m_net, nullptr);
    if (r->isRunning())
        r->abort();
    r->deleteLater();
}

void CustomProtocol::releaseReply()
{
    QMutexLocker lock(&m_mutex);
    // Posted by a close; a reopen since then owns the current reply.
    if (is_closed) {
        dropReply();
        if (m_retryTimer)
            m_retryTimer->stop();
        if (m_stallTimer)
            m_stallTimer->stop();
    }
}

void CustomProtocol::failCurrent(const char *why)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_issued != m_wanted)
            return; // the failing request is no longer wanted
        is_error = true;
        m_sizeSettled = true;
        m_cond.wakeAll();
    }
    if (m_stallTimer)
        m_stallTimer->stop();
    qDebug() << "[CustomProtocol] request failed:" << why;
    emit streamFailed(QString::fromUtf8(why));
}

void CustomProtocol::tryAgain(const char *why)
{
    QMutexLocker lock(&m_mutex);
    if (m_issued != m_wanted || is_closed)
        return;
    dropReply();
    ++m_attempt;
    if (m_attempt > m_limits.maxAttempts) {
        lock.unlock();
        failCurrent(why);
        return;
    }
    // The first ask again goes out at once (a cut is mostly over by then);
    // the pauses grow from the second on.
    const int delay = m_attempt == 1
        ? 0
        : m_limits.retryDelaysMs.at(std::min<int>(m_attempt - 1, m_limits.retryDelaysMs.size()) - 1);
    qDebug() << "[CustomProtocol]" << why << "- asking again in" << delay << "ms, attempt" << m_attempt
             << "of" << m_limits.maxAttempts;
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(m_net);
        m_retryTimer->setSingleShot(true);
    }
    const quint64 generation = m_wanted;
    disconnect(m_retryTimer, nullptr, m_net, nullptr);
    connect(m_retryTimer, &QTimer::timeout, m_net, [this, generation] {
        QMutexLocker lock(&m_mutex);
        if (generation != m_wanted || is_closed || m_finished)
            return;
        // From the first byte not held yet: what is buffered stays.
        const qint64 from = m_readPos + buffer.size();
        m_dropAhead = 0;
        const qint64 total = total_size.load();
        if (total > 0 && from >= total) {
            m_replyDone = true;
            m_cond.wakeAll();
            return;
        }
        issue(from, true);
    });
    m_retryTimer->start(delay);
}

void CustomProtocol::checkStall()
{
    if (!reply || reply->isFinished())
        return;
    if (m_pullPending) {
        // Held back by the full buffer, not by the server.
        m_sinceByte.start();
        return;
    }
    if (m_sinceByte.elapsed() < m_limits.stallMs)
        return;
    qDebug() << "[CustomProtocol] no byte for" << m_sinceByte.elapsed() << "ms";
    tryAgain("the server sent nothing");
}

bool CustomProtocol::checkResponse(QNetworkReply *r)
{
    m_checked = true;
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The offset this reply was asked for: a seek may have moved `offset`
    // on since.
    const qint64 asked = m_askedFrom;
    const QVariant lengthHeader = r->header(QNetworkRequest::ContentLengthHeader);
    const qint64 length = lengthHeader.isValid() ? lengthHeader.toLongLong() : -1;
    qint64 learnt = -1;

    if (status == 206) {
        const QByteArray cr = r->rawHeader("Content-Range");
        const HttpRules::ContentRange range = HttpRules::parseContentRange(cr);
        const qint64 first = range.first, last = range.last, total = range.total;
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

    if (!m_rejected)
        m_finalUrl = r->url();
    if (learnt > 0 && total_size.load() <= 0) {
        total_size = learnt;
        qDebug() << "[CustomProtocol] onReadyRead - total_size set to:" << learnt << "bytes";
    }
    {
        QMutexLocker lock(&m_mutex);
        m_sizeSettled = true;
        m_cond.wakeAll();
    }
    if (m_rejected) {
        if (status >= 400)
            qDebug() << "[CustomProtocol] onNetworkReply - HTTP error:" << status;
        QMutexLocker lock(&m_mutex);
        dropReply();
        lock.unlock();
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
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || isRedirect(status.toInt()))
            return; // no final response headers yet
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
            m_skipped += done;
            m_sinceByte.start();
        }
        if (m_skip > 0)
            break;
        const qint64 room = m_limits.bufferCap - m_bufferSize.load();
        const qint64 avail = r->bytesAvailable();
        if (avail <= 0 || room <= 0)
            break;
        QByteArray chunk = r->read(std::min(room, avail));
        if (chunk.isEmpty())
            break;
        m_received += chunk.size();
        m_sinceByte.start();
        m_lastByteAt = elapsed->elapsed();
        QMutexLocker lock(&m_mutex);
        if (m_issued != m_wanted)
            return; // a seek moved on; these bytes are stale
        if (m_dropAhead > 0) {
            const qint64 from = std::min<qint64>(m_dropAhead, chunk.size());
            m_dropAhead -= from;
            if (from < chunk.size())
                buffer.append(chunk.mid(from));
        } else {
            buffer.append(std::move(chunk));
        }
        m_bufferSize = buffer.size();
        m_attempt = 0;
        m_cond.wakeAll();
    }
    const bool left = r->bytesAvailable() > 0;
    m_pullPending = left;
    if (!left && r->isFinished() && r->error() == QNetworkReply::NoError) {
        if (m_expected >= 0 && m_received < m_expected) {
            tryAgain("the response ended before its promised length");
            return;
        }
        QMutexLocker lock(&m_mutex);
        if (m_issued == m_wanted) {
            const qint64 total = total_size.load();
            const qint64 next = m_readPos + buffer.size();
            if (total > 0 && next < total) {
                if (m_received > m_skipped) {
                    // The server answered a shorter range than asked (some
                    // cap their ranges): the rest is asked for.
                    qDebug() << "[CustomProtocol] the answer ended at" << next << "of" << total
                             << "- asking for the rest";
                    m_dropAhead = 0;
                    issue(next, true);
                    return;
                }
                // Nothing came: no end of the file to report, a failure.
                lock.unlock();
                if (m_stallTimer)
                    m_stallTimer->stop();
                failCurrent("the answer ended before the file's end");
                return;
            }
            m_replyDone = true;
            m_cond.wakeAll();
        }
        if (m_stallTimer)
            m_stallTimer->stop();
    }
}

void CustomProtocol::onReadyRead(QNetworkReply *r)
{
    if (r != reply)
        return;
    drain();
}

void CustomProtocol::onNetworkReply(QNetworkReply *r)
{
    qDebug() << "[CustomProtocol] onNetworkReply - error:" << r->error() << "error string:"
             << r->errorString() << "bytes available:" << r->bytesAvailable() << "url:" << r->url();
    if (r != reply)
        return;
    if (r->error() != QNetworkReply::NoError) {
        qDebug() << "[CustomProtocol] onNetworkReply - Error:" << r->error();
        drain(); // keep what arrived intact before the failure
        if (r != reply)
            return;
        if (HttpRules::isWorthAskingAgain(r->error()))
            tryAgain("the connection failed");
        else
            failCurrent("network error");
    } else {
        qDebug() << "[CustomProtocol] onNetworkReply - NoError, request completed successfully";
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid())
            qDebug() << "[CustomProtocol] onNetworkReply - HTTP status code:" << status.toInt();
        if (!status.isValid())
            tryAgain("no HTTP response");
        else
            drain();
    }
    logStatus(QStringLiteral("onNetworkReply"));
}

void CustomProtocol::onNetworkError(QNetworkReply *r, QNetworkReply::NetworkError code)
{
    qDebug() << "[CustomProtocol] onNetworkError - Error code:" << code << "Error name:"
             << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code)
             << "Error string:" << r->errorString() << "URL:" << r->url();
    if (r != reply)
        return;
    ++networkErrorCount;
    logStatus(QStringLiteral("onNetworkError"));
    // What follows is decided when the reply finishes.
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
