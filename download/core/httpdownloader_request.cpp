// The transfer's requests (probe, ranged GET, size HEAD) and the network objects.
#include "httpdownloader.h"
#include "httpdownloader_p.h"

#include "requestcommon.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <utility>

using httpdownloaderdetail::nowMs;

void HttpDownLoader::setUrl(const QString &url)
{
    m_cUrlString = url;
    m_nTotalSize = 0;
    m_nCurrentDownloadSize = 0;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("User-Agent", "RaZar-UzadOzarOdedaz");
    request.setRawHeader("Accept", "application/octet-stream");
    ensureTransport();
    QNetworkReply *probe = m_manager->head(request);
    connect(probe, &QNetworkReply::finished, probe, &QObject::deleteLater);
}

// The headers every request for the file carries.
QNetworkRequest HttpDownLoader::fileRequest() const
{
    QNetworkRequest request{QUrl(m_cUrlString)};
    for (auto it = m_extraHeaders.cbegin(); it != m_extraHeaders.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    request.setRawHeader("User-Agent", "Mozilla/5.0");
    // No transparent decompression: offsets must count the file's own bytes.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

void HttpDownLoader::requestFile()
{
    if (m_status != StatusDownloading)
        return;
    m_retryTimer.stop();

    QNetworkRequest request = fileRequest();
    request.setRawHeader("Range", "bytes=" + QByteArray::number(m_nCurrentDownloadSize) + "-");
    // A continuation is only wanted from the version the file began with;
    // a server that has another one answers 200 with the whole file.
    const QByteArray ifRange = m_nCurrentDownloadSize > 0 ? m_validators.ifRange() : QByteArray();
    if (!ifRange.isEmpty())
        request.setRawHeader("If-Range", ifRange);

    dropCurrentReply();
    ensureTransport();
    m_currentReply = m_manager->get(request);
    m_replyAccepted = false;
    m_replyBytes = 0;
    connect(m_currentReply, &QNetworkReply::readyRead, this, &HttpDownLoader::onReadyReadWithLimit);
    connect(m_currentReply, &QNetworkReply::finished, this, &HttpDownLoader::onReplyFinished);

    updateReadBufferSize();
    startRequestTimers();

    m_requestStart = m_nCurrentDownloadSize;
    m_lastDataMs = nowMs();
    m_speed.requestSent(m_lastDataMs, m_nCurrentDownloadSize);
}

void HttpDownLoader::dropCurrentReply()
{
    stopReadTimer();
    m_draining = false;
    if (!m_currentReply)
        return;
    QNetworkReply *reply = m_currentReply;
    m_currentReply = nullptr;
    // Disconnected first: giving up a request is not a failure of the task.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

// The sender of a finished notification if it is the request in flight;
// any other reply is only released.
QNetworkReply *HttpDownLoader::finishedCurrentReply()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return nullptr;
    if (reply != m_currentReply) {
        reply->deleteLater();
        return nullptr;
    }
    stopReadTimer();
    return reply;
}

// The finished request in flight is forgotten; its headers stay readable
// until the event loop deletes it.
void HttpDownLoader::releaseFinishedReply(QNetworkReply *reply)
{
    m_currentReply = nullptr;
    m_draining = false;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
}

// A HEAD for the server's size, sent as the request in flight so that pause,
// stop and the stall check treat it like any other.
void HttpDownLoader::learnServerSize()
{
    if (m_status != StatusDownloading)
        return;
    qDebug() << "HttpDownLoader - the refusal names no total; asking the server's size" << m_info.fid;
    dropCurrentReply();
    ensureTransport();
    m_currentReply = m_manager->head(fileRequest());
    m_replyAccepted = false;
    m_replyBytes = 0;
    connect(m_currentReply, &QNetworkReply::finished, this, &HttpDownLoader::onSizeProbeFinished);
    m_lastDataMs = nowMs();
    startRequestTimers();
}

// A GET of the first byte for the server's total, where a HEAD named none:
// "bytes 0-0/N" or "bytes */N" says it. A server without ranges answers with
// the whole file, whose length says it; the body is not waited for.
void HttpDownLoader::askServerTotal()
{
    if (m_status != StatusDownloading)
        return;
    QNetworkRequest request = fileRequest();
    request.setRawHeader("Range", "bytes=0-0");
    dropCurrentReply();
    ensureTransport();
    QNetworkReply *reply = m_manager->get(request);
    m_currentReply = reply;
    m_replyAccepted = false;
    m_replyBytes = 0;
    connect(reply, &QNetworkReply::finished, this, &HttpDownLoader::onSizeProbeFinished);
    // Only the headers are read: once they are in, the body (the whole file
    // from a server without ranges, or one that sends past the byte asked
    // for, without end) is neither waited for nor held. A redirect's headers
    // are not the answer.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && (status < 300 || status >= 400))
            reply->abort();
    });
    m_lastDataMs = nowMs();
    startRequestTimers();
}

// A task that is not running holds no network manager and no timer: with
// thousands of stored tasks these would cost memory and wake-ups for nothing.
void HttpDownLoader::ensureTransport()
{
    if (!m_requestCommon) {
        m_requestCommon = new RequestCommon(this);
        connect(m_requestCommon, &RequestCommon::signal_MagnetVideo, this, &HttpDownLoader::slot_get_video_url);
    }
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    if (!m_windowTimer) {
        m_windowTimer = new QTimer(this);
        m_windowTimer->setInterval(1000);
        connect(m_windowTimer, &QTimer::timeout, this, &HttpDownLoader::onSpeedResetTimeout);
    }
    if (!m_readTimer) {
        m_readTimer = new QTimer(this);
        m_readTimer->setInterval(m_budget.isLimitSet() ? m_budget.readIntervalMs() : 1000 / 30);
        connect(m_readTimer, &QTimer::timeout, this, &HttpDownLoader::onControlledReadTimeout);
    }
}

// Called once the task has stopped, finished or failed; deferred, since this
// may run inside a signal of one of these objects.
void HttpDownLoader::releaseTransport()
{
    const auto release = [](auto *&object) {
        if (object)
            object->deleteLater();
        object = nullptr;
    };
    release(m_requestCommon);
    if (QNetworkAccessManager *manager = std::exchange(m_manager, nullptr)) {
        // A probe still on its way is let finish; the manager goes after it.
        bool waiting = false;
        for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>()) {
            if (!reply->isFinished()) {
                connect(reply, &QNetworkReply::finished, manager, &QObject::deleteLater);
                waiting = true;
            }
        }
        if (!waiting)
            manager->deleteLater();
    }
    release(m_windowTimer);
    release(m_readTimer);
}
