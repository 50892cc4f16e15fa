#include "httpdownloader.h"

#include "globals.h"
#include "httprules.h"
#include "requestcommon.h"
#include "transferrules.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QTimerEvent>

#include <exception>
#include <utility>

#include <sys/stat.h>

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Before the task list hands out the first limit the reply is still bounded,
// so a fast server cannot pile the whole file up in memory.
constexpr qint64 DefaultReadBuffer = 4 * 1024 * 1024;

constexpr QIODevice::OpenMode AppendMode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered;

bool isRangeNotSatisfiable(const QNetworkReply *reply)
{
    // An HTTP answer says what it is in its status; its error text also holds
    // the address, where "416" can be part of a port or a name.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        return status.toInt() == 416;
    const auto err = reply->error();
    if (err != QNetworkReply::ContentAccessDenied && err != QNetworkReply::UnknownContentError
        && err != QNetworkReply::ProtocolInvalidOperationError)
        return false;
    QString text = reply->errorString();
    text.remove(reply->url().toString());
    return text.contains(QLatin1String("Requested Range Not Satisfiable"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("416"));
}

int s_defaultStallTimeoutMs = HttpDownLoader::DefaultStallTimeoutMs;

template <typename Stamp>
Stamp stampFromStat(const struct stat &st)
{
    Stamp out;
    out.device = quint64(st.st_dev);
    out.inode = quint64(st.st_ino);
    out.size = qint64(st.st_size);
    out.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return out;
}

} // namespace

HttpDownLoader::HttpDownLoader(QObject *parent)
    : QObject(parent), m_stallTimeoutMs(s_defaultStallTimeoutMs), m_budget(nowMs())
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
    }
    if (!openFile(m_info.savefile)) {
        failTransfer(QStringLiteral("Open file error"));
        return;
    }
    m_retry.reset(m_nCurrentDownloadSize);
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

HttpDownLoader::FileStamp HttpDownLoader::stampOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return FileStamp();
    return stampFromStat<FileStamp>(st);
}

// Closes the file, noting what it looks like from the open handle, so that a
// file found at the path later is known to be this one, untouched.
void HttpDownLoader::closeFile()
{
    if (!m_file || !m_file->isOpen())
        return;
    m_file->flush();
    struct stat st {};
    if (::fstat(m_file->handle(), &st) == 0)
        m_stamp = stampFromStat<FileStamp>(st);
    m_file->close();
}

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

bool HttpDownLoader::openFile(const QString &path)
{
    closeFile();
    const QFileInfo before(path);
    const bool existed = before.exists();
    // Opening a FIFO waits for a reader, a device is not ours to fill: only
    // a regular file, or none, is opened.
    if (existed && !before.isFile()) {
        qWarning() << "HttpDownLoader::openFile" << path << "is not a regular file; not opened";
        return false;
    }
    QIODevice::OpenMode mode = AppendMode;
    if (existed && m_replaceFile) {
        qDebug() << "HttpDownLoader::openFile replacing" << path;
        mode |= QIODevice::Truncate;
    } else if (existed && m_stamp.valid() && stampOf(path) != m_stamp) {
        qWarning() << "HttpDownLoader::openFile" << path << "is another file now; starting over";
        mode |= QIODevice::Truncate;
    } else if (existed && before.size() < m_info.currentSize) {
        // Shorter than what this task wrote: not the bytes it wrote.
        qWarning() << "HttpDownLoader::openFile" << path << "holds" << before.size() << "bytes, the task wrote"
                   << m_info.currentSize << "; starting over";
        mode |= QIODevice::Truncate;
    }
    delete m_file;
    m_file = new QFile(path);
    if (!m_file->open(mode)) {
        qWarning() << "HttpDownLoader::openFile cannot open" << path << m_file->errorString();
        return false;
    }
    m_replaceFile = false;
    m_stamp = FileStamp();
    m_nCurrentDownloadSize = m_file->size();
    m_info.currentSize = m_nCurrentDownloadSize;
    return true;
}

bool HttpDownLoader::truncateFile()
{
    if (!m_file)
        m_file = new QFile(m_info.savefile);
    closeFile();
    if (!m_file->open(AppendMode | QIODevice::Truncate)) {
        qCritical() << "HttpDownLoader - Failed to clear previous file content" << m_file->errorString();
        failTransfer(QStringLiteral("Failed to reset download file"));
        return false;
    }
    m_stamp = FileStamp();
    m_nCurrentDownloadSize = 0;
    m_totalSizeKnown = false;
    m_info.currentSize = 0;
    return true;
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
    m_lastSpeedTime = nowMs();
    m_lastDataMs = m_lastSpeedTime;
    m_lastSpeedSize = m_nCurrentDownloadSize;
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
    qDebug() << "HttpDownLoader - asking again from" << m_nCurrentDownloadSize << "in" << m_retry.delayMs()
             << "ms:" << reason;
    m_retryTimer.start(m_retry.delayMs(), this);
}

void HttpDownLoader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_retryTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_retryTimer.stop();
    continueFromDisk();
}

void HttpDownLoader::checkStall()
{
    if (!m_currentReply || m_status != StatusDownloading)
        return;
    if (nowMs() - m_lastDataMs < m_stallTimeoutMs)
        return;
    qWarning() << "HttpDownLoader - no data for" << m_stallTimeoutMs << "ms, asking again" << m_info.fid;
    retryOrFail(QStringLiteral("Download stalled"));
}

void HttpDownLoader::dropCurrentReply()
{
    stopReadTimer();
    if (!m_currentReply)
        return;
    QNetworkReply *reply = m_currentReply;
    m_currentReply = nullptr;
    // Disconnected first: giving up a request is not a failure of the task.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

HttpDownLoader::ReplyCheck HttpDownLoader::checkReply(QNetworkReply *reply)
{
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid())
        return ReplyCheck::Pending;
    const int status = statusAttr.toInt();
    // Error pages are never written into the file.
    if (status != 200 && status != 206)
        return ReplyCheck::NotData;

    // Only the file's own bytes go to disk: a compressed body saved as the
    // file would look complete and be useless.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!HttpRules::isIdentityEncoding(encoding)) {
        qWarning() << "HttpDownLoader - the server sends the file with Content-Encoding" << encoding
                   << "although identity was asked for" << m_info.fid;
        failTransfer(QStringLiteral("The server sends the file compressed (Content-Encoding: %1), not as it is")
                         .arg(QString::fromLatin1(encoding)));
        return ReplyCheck::Rejected;
    }

    const QByteArray rangeText = reply->rawHeader("Content-Range");
    const HttpRules::ContentRange range = HttpRules::parseContentRange(rangeText);
    bool ok = false;
    qint64 length = reply->rawHeader("Content-Length").toLongLong(&ok);
    if (!ok)
        length = 0;

    const TransferValidators answer = TransferValidators::fromReply(reply);
    // Another version than the bytes on disk: a 200 to If-Range, or a 206
    // from a server that ignores it. (A 200 of the same version is a server
    // without ranges, handled below; either way the file starts over.)
    if (m_requestStart > 0 && m_validators.differs(answer)) {
        startOverChanged(QStringLiteral("%1 with ETag %2 Last-Modified %3; the file began with %4 %5")
                             .arg(status)
                             .arg(answer.etag, answer.lastModified, m_validators.etag, m_validators.lastModified));
        return ReplyCheck::Rejected;
    }

    // Appending is only sound when the answer starts exactly where the file
    // ends; anything else starts the file over.
    const bool startsRight = status == 206 ? (range.valid && range.first == m_requestStart)
                                           : m_requestStart == 0;
    if (!startsRight) {
        qWarning() << "HttpDownLoader - answer does not continue the file at" << m_requestStart
                   << "status" << status << "Content-Range" << rangeText << "Resetting download...";
        handleFileSizeMismatch();
        return ReplyCheck::Rejected;
    }

    const qint64 known = m_info.filesize;
    if (m_nCurrentDownloadSize == 0) {
        // Nothing on disk: the server holds the bytes, so its total is the
        // file's, whatever size the task was listed with.
        const qint64 total = range.valid ? range.total : (length > 0 ? length : -1);
        if (total > 0) {
            if (known >= 1 && total != known)
                qWarning() << "HttpDownLoader - listed size" << known << "differs from the server's total"
                           << total << "; taking the server's" << m_info.fid;
            m_info.filesize = m_nTotalSize = total;
            m_totalSizeKnown = true;
            if (total != known)
                emit readyWrite(this, m_nCurrentDownloadSize, m_nTotalSize);
        }
        // This answer begins the file: later continuations must be of its
        // version.
        m_validators = answer;
        TransferValidators::save(m_info.id, m_validators);
        m_replyAccepted = true;
        return ReplyCheck::Accepted;
    }

    // Bytes on disk: the total they were fetched against stays; an answer
    // that claims another one does not continue them.
    if (range.valid && range.total > 0) {
        if (known >= 1 && range.total != known) {
            qWarning() << "File size mismatch! Previous:" << known << "New:" << range.total
                       << "Resetting download...";
            handleFileSizeMismatch(QStringLiteral("File size mismatch: expected %1 bytes, the server has %2")
                                       .arg(known)
                                       .arg(range.total));
            return ReplyCheck::Rejected;
        }
        m_info.filesize = m_nTotalSize = range.total;
        m_totalSizeKnown = true;
    } else if (length > 0) {
        const qint64 estimate = length + m_nCurrentDownloadSize;
        if (known >= 1 && estimate > known) {
            qWarning() << "Estimated file size mismatch! Previous:" << known << "New:" << estimate
                       << "Resetting download...";
            handleFileSizeMismatch(QStringLiteral("File size mismatch: expected %1 bytes, the server sends %2")
                                       .arg(known)
                                       .arg(estimate));
            return ReplyCheck::Rejected;
        }
        // A shorter answer is a prefix of the file: kept, the rest asked
        // for with a range afterwards.
        if (known < 1)
            m_info.filesize = m_nTotalSize = estimate;
        m_totalSizeKnown = true;
    }
    m_replyAccepted = true;
    return ReplyCheck::Accepted;
}

void HttpDownLoader::onReadyReadWithLimit()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        reply = m_currentReply;
    if (!reply || reply != m_currentReply)
        return;
    m_lastDataMs = nowMs();
    if (!m_replyAccepted && checkReply(reply) != ReplyCheck::Accepted)
        return;
    controlledRead();
}

bool HttpDownLoader::processDownloadData(const QByteArray &data)
{
    if (data.isEmpty())
        return true;
    QByteArray copy = data;
    if (m_scrambled) {
        char *p = copy.data();
        for (qsizetype i = 0, n = copy.size(); i < n; ++i)
            p[i] = char(p[i] ^ 0x01);
    }
    // Dropping a chunk would leave a hole in the file: fail instead.
    if (!m_file || !m_file->isOpen()) {
        qWarning() << "HttpDownLoader::processDownloadData write error: file is not open";
        failTransfer(QStringLiteral("Write file error"));
        return false;
    }
    // A short write (a disk nearly full) is followed by another for the
    // rest: that one fails with the cause ("No space left on device").
    qint64 written = 0;
    while (written < copy.size()) {
        const qint64 n = m_file->write(copy.constData() + written, copy.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    if (written != copy.size() || !m_file->flush()) {
        const QString why = m_file->error() != QFileDevice::NoError ? m_file->errorString()
                                                                    : QStringLiteral("the file took no more bytes");
        qWarning() << "HttpDownLoader::processDownloadData write error:" << why;
        // The file on disk decides where a later resume continues.
        m_nCurrentDownloadSize = m_file->size();
        m_info.currentSize = m_nCurrentDownloadSize;
        failTransfer(QStringLiteral("Write file error: %1").arg(why));
        return false;
    }
    m_nCurrentDownloadSize += written;
    m_info.currentSize = m_nCurrentDownloadSize;
    m_replyBytes += written;
    m_lastDataMs = nowMs();
    updateSpeedAndProgress();
    return true;
}

void HttpDownLoader::updateSpeedAndProgress()
{
    const qint64 now = nowMs();
    if (now - m_lastSpeedTime < 1000)
        return;
    m_speed = (m_nCurrentDownloadSize - m_lastSpeedSize) * 1000 / (now - m_lastSpeedTime);
    m_lastSpeedTime = now;
    m_lastSpeedSize = m_nCurrentDownloadSize;
    if (m_nTotalSize > 0)
        m_progress = m_nCurrentDownloadSize * 100 / m_nTotalSize;
    emit readyWrite(this, m_nCurrentDownloadSize, m_nTotalSize);
}

qint64 HttpDownLoader::getSpeed() const
{
    if (nowMs() - m_lastSpeedTime >= 3000)
        return 0;
    return m_speed;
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
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
}

void HttpDownLoader::onReplyFinished()
{
    QNetworkReply *reply = finishedCurrentReply();
    if (!reply)
        return;

    if (isRangeNotSatisfiable(reply)) {
        const HttpRules::ContentRange range = HttpRules::parseContentRange(reply->rawHeader("Content-Range"));
        const TransferValidators answer = TransferValidators::fromReply(reply);
        releaseFinishedReply(reply);
        qWarning() << "HttpDownLoader - Range Not Satisfiable at" << m_nCurrentDownloadSize << "server total"
                   << range.total << "expected" << m_nTotalSize;
        if (m_nCurrentDownloadSize > 0 && m_validators.differs(answer)) {
            startOverChanged(QStringLiteral("a refused range names another version"));
            return;
        }
        // Some servers refuse without "bytes */N": the size is asked for.
        if (range.total < 0)
            learnServerSize();
        else
            onUnsatisfiable(range.total);
        return;
    }

    if (!m_replyAccepted && reply->error() == QNetworkReply::NoError
        && checkReply(reply) == ReplyCheck::Rejected)
        return;

    // What is still buffered is written at once, outside the budget.
    if (m_replyAccepted && reply->bytesAvailable() > 0 && !processDownloadData(reply->readAll()))
        return;

    const bool brought = m_replyBytes > 0;
    const auto err = reply->error();
    const QString errorText = reply->errorString();
    const HttpRules::ContentRange range = HttpRules::parseContentRange(reply->rawHeader("Content-Range"));
    bool ok = false;
    qint64 length = reply->rawHeader("Content-Length").toLongLong(&ok);
    if (!ok)
        length = -1;
    const bool accepted = m_replyAccepted;
    releaseFinishedReply(reply);

    if (err == QNetworkReply::NoError && accepted) {
        // Content-Length speaks for this answer only: it gives the total
        // only where none is known.
        if (m_nTotalSize <= 0 && !(range.valid && range.total > 0) && length >= 1)
            m_nTotalSize = m_info.filesize = m_requestStart + length;
        const bool complete = m_nTotalSize > 0 ? m_nCurrentDownloadSize >= m_nTotalSize
                                                : (brought && length < 0);
        if (complete) {
            finishTransfer();
            return;
        }
        retryOrFail(brought ? QStringLiteral("Incomplete answer") : QStringLiteral("No data from server"));
        return;
    }

    if (err == QNetworkReply::NoError) {
        // An answer without a usable body (204, a status that is neither
        // 200 nor 206): ask again, a bounded number of times.
        retryOrFail(QStringLiteral("No data from server"));
        return;
    }

    if (m_info.state != State_Downloading)
        return;
    if (m_status == StatusDownloading && HttpRules::isWorthAskingAgain(err)) {
        // The connection broke; what arrived is on disk, ask for the rest.
        retryOrFail(errorText);
        return;
    }
    qWarning() << "HttpDownLoader::onReplyFinished" << m_info.fid << errorText;
    failTransfer(errorText);
}

void HttpDownLoader::onUnsatisfiable(qint64 serverTotal)
{
    switch (TransferRules::onUnsatisfiable(serverTotal, m_nCurrentDownloadSize, m_nTotalSize,
                                           m_unsatisfiable++)) {
    case TransferRules::Unsatisfiable::Finished:
        m_info.filesize = m_nTotalSize = serverTotal;
        finishTransfer();
        break;
    case TransferRules::Unsatisfiable::Restart:
        handleFileSizeMismatch(QStringLiteral("The server's file is shorter than the partial file"));
        break;
    case TransferRules::Unsatisfiable::AskAgain:
        retryOrFail(QStringLiteral("Requested Range Not Satisfiable"));
        break;
    case TransferRules::Unsatisfiable::Fail:
        failTransfer(QStringLiteral("Requested Range Not Satisfiable (416) at %1 bytes, server total %2")
                         .arg(m_nCurrentDownloadSize)
                         .arg(serverTotal));
        break;
    }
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

void HttpDownLoader::onSizeProbeFinished()
{
    QNetworkReply *reply = finishedCurrentReply();
    if (!reply)
        return;
    releaseFinishedReply(reply);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool ok = false;
    const qint64 size = reply->rawHeader("Content-Length").toLongLong(&ok);
    const TransferValidators answer = TransferValidators::fromReply(reply);
    if (m_nCurrentDownloadSize > 0 && m_validators.differs(answer)) {
        startOverChanged(QStringLiteral("its size was asked after a refused range"));
        return;
    }
    if (reply->error() == QNetworkReply::NoError && status == 200 && ok && size >= 0
        && HttpRules::isIdentityEncoding(reply->rawHeader("Content-Encoding"))) {
        qDebug() << "HttpDownLoader - the server's file holds" << size << "bytes" << m_info.fid;
        onUnsatisfiable(size);
        return;
    }
    // Without a size only a request from byte 0 tells what the file is.
    qWarning() << "HttpDownLoader - no size from the server (status" << status << reply->errorString()
               << "); starting over from byte 0" << m_info.fid;
    handleFileSizeMismatch(QStringLiteral("Requested Range Not Satisfiable (416) and no size from the server"));
}

// The file on the server is not the one the bytes on disk came from.
void HttpDownLoader::startOverChanged(const QString &how)
{
    qWarning().noquote() << "HttpDownLoader - the file changed on the server since the download began ("
                         << how << "); starting over from byte 0" << m_info.fid;
    handleFileSizeMismatch(QStringLiteral("The file changed on the server"));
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
        // moves on to the next waiting task when it hears of it).
        reply->abort();
        if (m_currentReply == reply)
            dropCurrentReply();
    }
    stopReadTimer();
    closeFile();
    m_status = StatusStopped;
    releaseTransport();
}

// ---- speed limiter ------------------------------------------------------

void HttpDownLoader::setSpeedLimit(int kbps)
{
    m_budget.setLimit(kbps);
    updateReadBufferSize();
    updateReadTimer();
    startRequestTimers();
}

void HttpDownLoader::updateReadBufferSize()
{
    if (!m_currentReply)
        return;
    m_currentReply->setReadBufferSize(m_budget.isLimitSet() ? m_budget.readBufferSize() : DefaultReadBuffer);
}

void HttpDownLoader::updateReadTimer()
{
    if (!m_budget.isLimitSet() || !m_readTimer)
        return;
    m_readTimer->setInterval(m_budget.readIntervalMs());
}

void HttpDownLoader::startRequestTimers()
{
    // The read steps and the limiter's window run only while a request is
    // in flight; the window keeps its pace across re-requests and stops at
    // its first tick without one.
    if (!m_currentReply)
        return;
    if (!m_readTimer->isActive())
        m_readTimer->start();
    if (!m_windowTimer->isActive())
        m_windowTimer->start();
}

void HttpDownLoader::stopReadTimer()
{
    if (m_readTimer)
        m_readTimer->stop();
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

void HttpDownLoader::controlledRead()
{
    if (m_inRead || !m_currentReply || m_currentReply->isFinished() || !m_replyAccepted)
        return;
    m_inRead = true;
    try {
        QNetworkReply *reply = m_currentReply;
        const qint64 n = m_budget.nextReadSize(reply->bytesAvailable(), nowMs());
        if (n >= 1) {
            const QByteArray chunk = reply->read(n);
            if (!chunk.isEmpty()) {
                m_budget.consume(chunk.size());
                processDownloadData(chunk);
            }
        }
    } catch (const std::exception &e) {
        qWarning() << "HttpDownLoader - Exception in controlledRead" << e.what();
    } catch (...) {
        qWarning() << "HttpDownLoader - Exception in controlledRead";
    }
    m_inRead = false;
}

void HttpDownLoader::onSpeedResetTimeout()
{
    if (m_budget.takeExhausted())
        qDebug() << "HttpDownLoader - Speed limit reset, resuming reads";
    checkStall();
    // A stall that ended the task has released the timer already.
    if (!m_currentReply && m_windowTimer)
        m_windowTimer->stop();
}

void HttpDownLoader::onControlledReadTimeout()
{
    controlledRead();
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
