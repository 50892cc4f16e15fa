// One transfer's lifecycle: start, pause, resume, stop, re-requests, and how it ends.
#include "httpdownloader.h"
#include "httpdownloader_p.h"

#include "globals.h"
#include "httprules.h"
#include "requestcommon.h"
#include "transferrules.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimerEvent>

using httpdownloaderdetail::nowMs;

namespace {

int s_defaultStallTimeoutMs = HttpDownLoader::DefaultStallTimeoutMs;
ServerAway::Limits s_defaultAwayLimits;

} // namespace

HttpDownLoader::HttpDownLoader(QObject *parent)
    : QObject(parent), m_away(s_defaultAwayLimits), m_stallTimeoutMs(s_defaultStallTimeoutMs), m_budget(nowMs())
{
}

HttpDownLoader::~HttpDownLoader()
{
    stopReadTimer();
    m_retryTimer.stop();
    dropCurrentReply();
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
}

void HttpDownLoader::setDefaultStallTimeoutMs(int ms)
{
    s_defaultStallTimeoutMs = ms;
}

void HttpDownLoader::setDefaultAwayLimits(const ServerAway::Limits &limits)
{
    s_defaultAwayLimits = limits;
}

void HttpDownLoader::start()
{
    if (m_status != StatusNew && m_status != StatusPaused && m_status != StatusFailed)
        return;
    m_status = StatusDownloading;
    m_info.state = State_Downloading;
    m_lastError.clear();
    m_retryTimer.stop();
    if (m_info.is_magnet && m_info.videourl.isEmpty())
        get_video_url();
    else
        realstart();
}

void HttpDownLoader::get_video_url()
{
    ensureTransport();
    m_requestCommon->get_video_url_download(m_info.token, m_info.fid, m_info.uid, m_info.phone, false);
}

void HttpDownLoader::slot_get_video_url(MagnetVideo video)
{
    m_info.videourl = video.videourl;
    m_info.is_enc = video.is_enc;
    m_info.source = video.source;
    m_info.headers = QString::fromUtf8(QJsonDocument(video.headers).toJson(QJsonDocument::Compact));
    // Paused, stopped or already running meanwhile: keep the address only.
    if (m_status != StatusDownloading || m_currentReply)
        return;
    if (m_info.videourl.isEmpty()) {
        failTransfer(QStringLiteral("get_video_url error"));
        return;
    }
    realstart();
}

void HttpDownLoader::realstart()
{
    beginTransfer(true);
}

// Every start and resume: the address, the headers, and the file reopened by
// its path, with the size on disk taken from the file system now.
void HttpDownLoader::beginTransfer(bool probe)
{
    dropCurrentReply();
    m_retryTimer.stop();
    if (probe) {
        setUrl(m_info.videourl);
    } else {
        m_cUrlString = m_info.videourl;
    }
    m_nTotalSize = m_info.filesize;
    if (m_info.is_magnet) {
        m_scrambled = m_info.is_enc;
        m_extraHeaders = parseHeadersJson(m_info.headers);
        for (auto it = m_extraHeaders.begin(); it != m_extraHeaders.end();) {
            if (HttpRules::isSendableHeader(it.key(), it.value())) {
                ++it;
                continue;
            }
            qWarning() << "HttpDownLoader - header dropped, its name or value holds CR or LF:" << it.key();
            it = m_extraHeaders.erase(it);
        }
    }
    m_totalSizeKnown = false;
    m_unsatisfiable = 0;
    if (!m_validatorsLoaded) {
        m_validators = TransferValidators::load(m_info.id);
        m_validatorsLoaded = true;
        // A task kept in the store has its version there; when the store
        // holds none for bytes on disk, their version was lost and the first
        // answer that names one cannot be checked. Without a store (or a
        // task id) there is none to lose.
        m_versionKnown = !m_validators.isEmpty() || m_info.id.isEmpty() || !TransferValidators::kept();
    }
    if (!openFile(m_info.savefile)) {
        failTransfer(QStringLiteral("Open file error"));
        return;
    }
    m_retry.reset(m_nCurrentDownloadSize);
    m_away.reset();
    continueFromDisk();
}

// Reopens the file by its path and asks for what it lacks; also where every
// re-request comes back to.
void HttpDownLoader::continueFromDisk()
{
    if (m_status != StatusDownloading)
        return;
    if (!openFile(m_info.savefile)) {
        failTransfer(QStringLiteral("Open file error"));
        return;
    }
    switch (TransferRules::atStart(m_nCurrentDownloadSize, m_nTotalSize)) {
    case TransferRules::Start::Finished:
        finishTransfer();
        return;
    case TransferRules::Start::Restart:
        qWarning() << "HttpDownLoader - file larger than the total" << m_nCurrentDownloadSize << ">"
                   << m_nTotalSize << "starting over";
        if (!truncateFile())
            return;
        break;
    case TransferRules::Start::Fetch:
        break;
    }
    requestFile();
}

// The file is not complete after an answer: ask again after a growing pause,
// or fail once the answers in a row bring no progress.
void HttpDownLoader::retryOrFail(const QString &reason)
{
    dropCurrentReply();
    if (m_status != StatusDownloading)
        return;
    if (!m_retry.answerEnded(m_nCurrentDownloadSize)) {
        qWarning() << "HttpDownLoader -" << RetryBudget::MaxInRow << "answers in a row without progress,"
                   << "giving up:" << reason << m_info.fid;
        failTransfer(reason);
        return;
    }
    const int delayMs = m_retry.delayMs();
    qDebug() << "HttpDownLoader - asking again from" << m_nCurrentDownloadSize << "in" << delayMs << "ms:" << reason;
    startRetryTimer(delayMs);
}

void HttpDownLoader::startRetryTimer(qint64 delayMs)
{
    m_retryDue = QDeadlineTimer(delayMs, Qt::PreciseTimer);
    m_retryTimer.start(int(delayMs), Qt::PreciseTimer, this);
}

// The server is away (the connection failed or fell silent, or it said "not
// now"): asked again by the server-away rule, until it has been away too
// long without a new byte.
void HttpDownLoader::askAgainWhileAway(const QString &reason, qint64 retryAfterMs)
{
    dropCurrentReply();
    if (m_status != StatusDownloading)
        return;
    m_awayReason = reason;
    const qint64 delayMs = m_away.failed(retryAfterMs);
    if (delayMs < 0) {
        qWarning() << "HttpDownLoader - the server stayed away for" << m_away.awayMs() << "ms, giving up:" << reason
                   << m_info.fid;
        failTransfer(m_away.givenUpText(reason));
        return;
    }
    qDebug() << "HttpDownLoader - the server is away, asking again from" << m_nCurrentDownloadSize << "in" << delayMs
             << "ms, attempt" << m_away.attempt() << ":" << reason;
    startRetryTimer(delayMs);
}

void HttpDownLoader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_retryTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    if (!m_retryDue.hasExpired()) {
        m_retryTimer.start(int(qMax<qint64>(1, m_retryDue.remainingTime())), Qt::PreciseTimer, this);
        return;
    }
    m_retryTimer.stop();
    continueFromDisk();
}

void HttpDownLoader::checkStall()
{
    // An answer that has ended and waits for the limit is not a silent server.
    if (!m_currentReply || m_status != StatusDownloading || m_draining)
        return;
    if (m_away.expired()) {
        // No byte for the give-up time since the last one, this ask included.
        askAgainWhileAway(m_awayReason);
        return;
    }
    if (nowMs() - m_lastDataMs < m_stallTimeoutMs)
        return;
    qWarning() << "HttpDownLoader - no data for" << m_stallTimeoutMs << "ms, asking again" << m_info.fid;
    askAgainWhileAway(QStringLiteral("Download stalled: no data for %1 s").arg(m_stallTimeoutMs / 1000.0));
}

qint64 HttpDownLoader::getSpeed() const
{
    return m_speed.bytesPerSecond(nowMs());
}

qint64 HttpDownLoader::getProgress()
{
    if (m_info.filesize > 0 && m_info.currentSize < m_info.filesize)
        m_progress = qMax<qint64>(0, m_info.currentSize) * 100 / m_info.filesize;
    else
        m_progress = 100;
    return m_progress;
}

void HttpDownLoader::handleFileSizeMismatch(const QString &reason)
{
    dropCurrentReply();
    if (!truncateFile())
        return;
    retryOrFail(reason.isEmpty() ? QStringLiteral("The server does not continue the file") : reason);
}

// Finished only when the file at the save path is the one this task wrote
// and holds exactly the expected total; anything else asks again.
void HttpDownLoader::finishTransfer()
{
    dropCurrentReply();
    m_retryTimer.stop();
    closeFile();
    const FileStamp onDisk = stampOf(m_info.savefile);
    const qint64 size = onDisk.valid() ? onDisk.size : -1;
    const bool ours = onDisk.valid() && onDisk == m_stamp;
    // Without a total the whole body of an answer is the file.
    if (m_nTotalSize <= 0 && ours && size > 0 && size == m_nCurrentDownloadSize)
        m_nTotalSize = m_info.filesize = size;
    if (!ours || !TransferRules::isComplete(size, m_nTotalSize)) {
        qWarning() << "HttpDownLoader - the file is not complete:" << m_info.savefile << "holds" << size
                   << "of" << m_nTotalSize << (ours ? "" : "(not the file this task wrote)");
        m_nCurrentDownloadSize = qMax<qint64>(0, size);
        retryOrFail(size < 0 ? QStringLiteral("The file was removed")
                             : QStringLiteral("Incomplete file: %1 of %2 bytes").arg(size).arg(m_nTotalSize));
        return;
    }
    m_nCurrentDownloadSize = size;
    m_info.currentSize = size;
    m_validators = TransferValidators();
    TransferValidators::forget(m_info.id);
    m_status = StatusFinished;
    m_info.state = State_Finished;
    releaseTransport();
    emit downFinished(this);
}

void HttpDownLoader::failTransfer(const QString &text)
{
    dropCurrentReply();
    m_retryTimer.stop();
    closeFile();
    m_info.state = State_Failed;
    m_status = StatusFailed;
    m_lastError = text;
    releaseTransport();
    emit error(text, this);
}

void HttpDownLoader::pause()
{
    m_info.state = State_Paused;
    m_status = StatusPaused;
    m_retryTimer.stop();
    dropCurrentReply();
    // Closed so that the file can be removed or moved while paused; the next
    // start reopens it by its path.
    closeFile();
}

void HttpDownLoader::resume()
{
    m_info.state = State_Downloading;
    m_status = StatusDownloading;
    m_lastError.clear();
    m_retryTimer.stop();
    dropCurrentReply();
    if (m_info.is_magnet && m_info.videourl.isEmpty()) {
        get_video_url();
        return;
    }
    beginTransfer(m_cUrlString.isEmpty() || m_cUrlString != m_info.videourl);
}

void HttpDownLoader::stop()
{
    m_retryTimer.stop();
    if (QNetworkReply *reply = m_currentReply) {
        // The cancellation is reported like any failure (the task list
        // moves on to the next waiting task when it hears of it). An answer
        // that has ended and waits for the limit has nothing to cancel.
        if (!reply->isFinished())
            reply->abort();
        if (m_currentReply == reply)
            dropCurrentReply();
    }
    stopReadTimer();
    closeFile();
    m_status = StatusStopped;
    releaseTransport();
}

// ---- header text --------------------------------------------------------

QMap<QString, QString> HttpDownLoader::parseHeadersJson(const QString &text)
{
    return HttpRules::headersFromJson(text);
}

QMap<QString, QString> HttpDownLoader::headersFromJsonArray(const QJsonArray &array)
{
    return HttpRules::headersFromArray(array);
}
