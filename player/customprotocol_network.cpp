// The stream protocol's requests and replies, on its network thread.
#include "customprotocol.h"
#include "customprotocol_p.h"

#include "httprules.h"
#include "logtext.h"
#include "streamanswer.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaMethod>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

using customprotocoldetail::ReadChunk;
using customprotocoldetail::ReplyReadBuffer;

namespace {

constexpr int MaxRedirects = 10;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What went wrong, for the player's error text: the HTTP cause by name, never
// the transport's own text (it carries the whole address).
QString failureText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("too many redirects");
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("redirect from https to http refused");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the server closed the connection");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("TLS handshake failed");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("the server did not answer in time");
    default:
        return QStringLiteral("network error: %1")
            .arg(QLatin1String(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error)));
    }
}

} // namespace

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

void CustomProtocol::createNetworkManagerSlot()
{
    qDebug() << "[CustomProtocol] createNetworkManagerSlot called";
    logStatus(QStringLiteral("createNetworkManagerSlot start"));
    QMutexLocker lock(&m_mutex);
    if (m_issued == m_wanted)
        return; // an earlier call served the latest wish already
    m_issued = m_wanted;
    m_away.progressed();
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
    qDebug() << "[CustomProtocol] createNetworkManagerSlot - url:" << logtext::address(target);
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

void CustomProtocol::failCurrent(const QString &why)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_issued != m_wanted)
            return; // the failing request is no longer wanted
        is_error = true;
        m_sizeSettled = true;
        // Held only where someone can end the file; without a listener the
        // read answers at once.
        m_holdFailure = isSignalConnected(QMetaMethod::fromSignal(&CustomProtocol::streamFailed));
        m_failedAt = m_elapsed->elapsed();
        m_cond.wakeAll();
    }
    if (m_stallTimer)
        m_stallTimer->stop();
    qDebug() << "[CustomProtocol] request failed:" << why;
    emit streamFailed(why);
}

void CustomProtocol::tryAgain(const QString &why, qint64 retryAfterMs)
{
    QMutexLocker lock(&m_mutex);
    if (m_issued != m_wanted || is_closed)
        return;
    // Bytes left waiting in the reply were held back by the full buffer:
    // the server was sending until now.
    if (m_pullPending)
        m_away.progressed();
    dropReply();
    m_awayWhy = why;
    const qint64 delay = m_away.failed(retryAfterMs);
    if (delay < 0) {
        qDebug() << "[CustomProtocol]" << why << "- giving up after" << m_away.attempt() - 1 << "attempts in"
                 << m_away.awayMs() << "ms without a byte";
        const QString text = m_away.givenUpText(why);
        lock.unlock();
        failCurrent(text);
        return;
    }
    qDebug() << "[CustomProtocol]" << why << "- asking again in" << delay << "ms, attempt" << m_away.attempt()
             << "since" << m_away.awayMs() << "ms";
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(m_net);
        m_retryTimer->setSingleShot(true);
        // A coarse timer may fire 5 % early: a server's Retry-After is a
        // least wait.
        m_retryTimer->setTimerType(Qt::PreciseTimer);
    }
    const quint64 generation = m_wanted;
    m_retryDue = QDeadlineTimer(delay, Qt::PreciseTimer);
    disconnect(m_retryTimer, nullptr, m_net, nullptr);
    connect(m_retryTimer, &QTimer::timeout, m_net, [this, generation] {
        QMutexLocker lock(&m_mutex);
        if (generation != m_wanted || is_closed || m_finished)
            return;
        if (!m_retryDue.hasExpired()) {
            m_retryTimer->start(int(std::max<qint64>(1, m_retryDue.remainingTime())));
            return;
        }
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
        m_away.progressed();
        return;
    }
    if (m_away.expired()) {
        // Away since the last byte for the give-up time, this ask included.
        tryAgain(m_awayWhy);
        return;
    }
    if (m_sinceByte.elapsed() < m_limits.stallMs)
        return;
    qDebug() << "[CustomProtocol] no byte for" << m_sinceByte.elapsed() << "ms";
    tryAgain(QStringLiteral("the server sent nothing"));
}

bool CustomProtocol::checkResponse(QNetworkReply *r)
{
    m_checked = true;
    m_away.answered();
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray cr = r->rawHeader("Content-Range");
    const QByteArray length = r->rawHeader("Content-Length");
    if (status == 206 && !cr.isEmpty())
        qDebug() << "[CustomProtocol] onReadyRead - Content-Range:" << cr;
    if (HttpRules::isStatusWorthAskingAgain(status)) {
        // "Not now": a busy or restarting server, asked again after its
        // Retry-After (within a bound) or the usual pause.
        const qint64 after =
            HttpRules::retryAfterMs(r->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
        qDebug() << "[CustomProtocol] onNetworkReply - HTTP" << status << "Retry-After ms:" << after;
        m_rejected = true;
        tryAgain(QStringLiteral("HTTP status %1").arg(status), after);
        return false;
    }
    if ((status == 200 || status == 206) && !HttpRules::isIdentityEncoding(r->rawHeader("Content-Encoding"))) {
        // Compressed bytes are not the file's bytes at their offsets.
        const QString why = QStringLiteral("compressed answer (Content-Encoding %1)")
                                .arg(logtext::cut(QString::fromLatin1(r->rawHeader("Content-Encoding"))));
        m_rejected = true;
        QMutexLocker lock(&m_mutex);
        dropReply();
        lock.unlock();
        failCurrent(why);
        return false;
    }
    if ((status == 200 || status == 206) && !noteValidator(r)) {
        m_rejected = true;
        QMutexLocker lock(&m_mutex);
        dropReply();
        lock.unlock();
        failCurrent(QStringLiteral("the file changed on the server"));
        return false;
    }
    // Judged against the offset this reply was asked for: a seek may have
    // moved `offset` on since.
    const StreamAnswer answer = StreamAnswer::judge(status, cr, length, m_askedFrom);
    if (m_seekable.load() < 0 && !answer.rejected) {
        // Like a browser's or ffmpeg's reader: a server that neither names
        // ranges nor tells the length cannot move to an offset.
        const bool ranges = status == 206 || r->rawHeader("Accept-Ranges").trimmed().toLower() == "bytes";
        m_seekable = (ranges || answer.expected >= 0) ? 1 : 0;
        if (!m_seekable.load())
            qDebug() << "[CustomProtocol] the server serves no ranges and tells no length: not seekable";
    }
    m_rejected = answer.rejected;
    m_skip = answer.skip;
    m_expected = answer.expected;
    const qint64 learnt = answer.total;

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
        failCurrent(answer.why);
        return false;
    }
    return true;
}

bool CustomProtocol::noteValidator(QNetworkReply *r)
{
    // The version of the file the stream began with: another version's
    // bytes cannot continue it. Compared as the HTTP rules compare versions
    // (a weak ETag weakly), so a server that dates its answers "now" keeps
    // one version across cuts.
    const QString etag = QString::fromLatin1(r->rawHeader("ETag")).trimmed();
    const QString lastModified = QString::fromLatin1(r->rawHeader("Last-Modified")).trimmed();
    if (m_etag.isEmpty() && m_lastModified.isEmpty()) {
        m_etag = etag;
        m_lastModified = lastModified;
        return true;
    }
    if (!HttpRules::namesAnotherVersion(m_etag, m_lastModified, etag, lastModified))
        return true;
    qDebug() << "[CustomProtocol] the file changed on the server:" << logtext::cut(m_etag + ' ' + m_lastModified)
             << "->" << logtext::cut(etag + ' ' + lastModified);
    return false;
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
        const qint64 n = std::min({room, avail, ReadChunk});
        QByteArray chunk;
        {
            QMutexLocker lock(&m_mutex);
            chunk = buffer.newChunk(n);
        }
        const qint64 got = r->read(chunk.data(), n);
        if (got <= 0)
            break;
        chunk.resize(got);
        m_received += chunk.size();
        m_sinceByte.start();
        m_lastByteAt = m_elapsed->elapsed();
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
        m_away.progressed();
        m_cond.wakeAll();
    }
    const bool left = r->bytesAvailable() > 0;
    m_pullPending = left;
    if (!left && r->isFinished() && r->error() == QNetworkReply::NoError) {
        if (is_closed || m_finished) {
            // Ended by a close or the stream's end (its buffer emptied on
            // the way): there is nothing more to ask for.
            if (m_stallTimer)
                m_stallTimer->stop();
            return;
        }
        if (m_expected >= 0 && m_received < m_expected) {
            tryAgain(QStringLiteral("the response ended before its promised length"));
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
                failCurrent(QStringLiteral("the answer ended before the file's end"));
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
    // Qt's error text carries the whole address: the error by name only.
    qDebug() << "[CustomProtocol] onNetworkReply - error:" << r->error() << "bytes available:"
             << r->bytesAvailable() << "url:" << logtext::address(r->url());
    if (r != reply)
        return;
    if (r->error() != QNetworkReply::NoError) {
        qDebug() << "[CustomProtocol] onNetworkReply - Error:" << r->error();
        drain(); // keep what arrived intact before the failure
        if (r != reply)
            return;
        if (m_checked && m_rejected)
            return; // judged by its status already (asked again or failed)
        if (m_away.isWorthAskingAgain(r->error()))
            tryAgain(failureText(r->error()));
        else
            failCurrent(failureText(r->error()));
    } else {
        qDebug() << "[CustomProtocol] onNetworkReply - NoError, request completed successfully";
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid())
            qDebug() << "[CustomProtocol] onNetworkReply - HTTP status code:" << status.toInt();
        if (!status.isValid())
            tryAgain(QStringLiteral("no HTTP response"));
        else
            drain();
    }
    logStatus(QStringLiteral("onNetworkReply"));
}

void CustomProtocol::onNetworkError(QNetworkReply *r, QNetworkReply::NetworkError code)
{
    qDebug() << "[CustomProtocol] onNetworkError - Error code:" << code << "Error name:"
             << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code)
             << "URL:" << logtext::address(r->url());
    if (r != reply)
        return;
    ++networkErrorCount;
    logStatus(QStringLiteral("onNetworkError"));
    // What follows is decided when the reply finishes.
}
