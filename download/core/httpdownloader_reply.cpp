// The transfer's answers: does one continue the file, and what an end or a 416 leads to.
#include "httpdownloader.h"
#include "httpdownloader_p.h"

#include "globals.h"
#include "httprules.h"
#include "logtext.h"
#include "transferanswer.h"
#include "transferrules.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

using httpdownloaderdetail::nowMs;

namespace {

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

TransferAnswer::Answer readAnswer(const QNetworkReply *reply)
{
    return TransferAnswer::Answer::read(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                        [reply](const char *name) { return reply->rawHeader(name); });
}

// Why a request failed, for the log and the task: the HTTP status where the
// server gave one, Qt's text otherwise, and the address without its query
// (signed addresses carry their secret there).
QString failureText(const QNetworkReply *reply)
{
    const QString where = logtext::address(reply->url());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400) {
        const QString phrase =
            QString::fromLatin1(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        return QStringLiteral("The server replied HTTP %1%2 for %3")
            .arg(status.toInt())
            .arg(phrase.isEmpty() ? QString() : QLatin1Char(' ') + phrase.simplified(), where);
    }
    QString text = reply->errorString();
    const QUrl url = reply->url();
    for (const QString &form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
        text.replace(form, where);
    return text.contains(where) ? text : QStringLiteral("%1 (%2)").arg(text, where);
}

} // namespace

TransferAnswer::Transfer HttpDownLoader::transferNow() const
{
    TransferAnswer::Transfer out;
    out.requestStart = m_requestStart;
    out.onDisk = m_nCurrentDownloadSize;
    out.listed = m_info.filesize;
    out.began = m_validators;
    out.versionKnown = m_versionKnown;
    return out;
}

HttpDownLoader::ReplyCheck HttpDownLoader::checkReply(QNetworkReply *reply)
{
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid())
        return ReplyCheck::Pending;
    m_away.answered();

    const TransferAnswer::Answer answer = readAnswer(reply);
    const QByteArray rangeText = reply->rawHeader("Content-Range");

    const qint64 known = m_info.filesize;
    TransferAnswer judged = TransferAnswer::judge(transferNow(), answer);
    if (judged.verdict == TransferAnswer::Verdict::Changed && answer.status == 200) {
        // The answer to If-Range from another version is that whole version
        // from byte 0: the file starts over with its bytes.
        qWarning().noquote() << "HttpDownLoader - the file changed on the server since the download began"
                             << "(200 with ETag" << answer.validators.etag << "Last-Modified"
                             << answer.validators.lastModified << "); starting over from this answer"
                             << m_info.fid;
        if (!truncateFile())
            return ReplyCheck::Rejected;
        m_requestStart = 0;
        judged = TransferAnswer::judge(transferNow(), answer);
    }
    const bool fresh = m_nCurrentDownloadSize == 0;
    switch (judged.verdict) {
    case TransferAnswer::Verdict::NotData:
        return ReplyCheck::NotData;
    case TransferAnswer::Verdict::Compressed: {
        const QByteArray encoding = answer.contentEncoding.trimmed().toLower();
        qWarning() << "HttpDownLoader - the server sends the file with Content-Encoding" << encoding
                   << "although identity was asked for" << m_info.fid;
        failTransfer(QStringLiteral("The server sends the file compressed (Content-Encoding: %1), not as it is")
                         .arg(QString::fromLatin1(encoding)));
        return ReplyCheck::Rejected;
    }
    case TransferAnswer::Verdict::BeyondAnyFile: {
        const QByteArray length = reply->rawHeader("Content-Length").trimmed().left(24);
        qWarning() << "HttpDownLoader - the server claims a length beyond any file:" << length << m_info.fid;
        failTransfer(QStringLiteral("The server claims a length beyond any file (Content-Length: %1)")
                         .arg(QString::fromLatin1(length)));
        return ReplyCheck::Rejected;
    }
    case TransferAnswer::Verdict::Changed:
        startOverChanged(QStringLiteral("%1 with ETag %2 Last-Modified %3; the file began with %4 %5")
                             .arg(answer.status)
                             .arg(answer.validators.etag, answer.validators.lastModified, m_validators.etag,
                                  m_validators.lastModified));
        return ReplyCheck::Rejected;
    case TransferAnswer::Verdict::Misplaced:
        qWarning() << "HttpDownLoader - answer does not continue the file at" << m_requestStart << "status"
                   << answer.status << "Content-Range" << rangeText << "Resetting download...";
        handleFileSizeMismatch();
        return ReplyCheck::Rejected;
    case TransferAnswer::Verdict::OtherTotal:
        qWarning() << "File size mismatch! Previous:" << known << "New:" << judged.total << "Resetting download...";
        handleFileSizeMismatch(QStringLiteral("File size mismatch: expected %1 bytes, the server has %2")
                                   .arg(known)
                                   .arg(judged.total));
        return ReplyCheck::Rejected;
    case TransferAnswer::Verdict::LongerThanListed:
        qWarning() << "Estimated file size mismatch! Previous:" << known << "New:" << judged.total
                   << "Resetting download...";
        handleFileSizeMismatch(QStringLiteral("File size mismatch: expected %1 bytes, the server sends %2")
                                   .arg(known)
                                   .arg(judged.total));
        return ReplyCheck::Rejected;
    case TransferAnswer::Verdict::Accepted:
        break;
    }

    if (judged.total > 0) {
        if (fresh && known >= 1 && judged.total != known)
            qWarning() << "HttpDownLoader - listed size" << known << "differs from the server's total"
                       << judged.total << "; taking the server's" << m_info.fid;
        m_info.filesize = m_nTotalSize = judged.total;
    }
    if (judged.totalKnown)
        m_totalSizeKnown = true;
    if (fresh) {
        if (judged.total > 0 && judged.total != known)
            emit readyWrite(this, m_nCurrentDownloadSize, m_nTotalSize);
        // This answer begins the file: later continuations must be of its
        // version.
        m_validators = answer.validators;
        m_versionKnown = true;
        TransferValidators::save(m_info.id, m_validators);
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

void HttpDownLoader::onReplyFinished()
{
    QNetworkReply *reply = finishedCurrentReply();
    if (!reply)
        return;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        m_away.answered();

    if (isRangeNotSatisfiable(reply)) {
        const TransferAnswer::Answer answer = readAnswer(reply);
        const HttpRules::ContentRange &range = answer.range;
        releaseFinishedReply(reply);
        qWarning() << "HttpDownLoader - Range Not Satisfiable at" << m_nCurrentDownloadSize << "server total"
                   << range.total << "expected" << m_nTotalSize;
        if (m_nCurrentDownloadSize > 0 && TransferAnswer::otherVersion(transferNow(), answer.validators)) {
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

    // What is still buffered goes through the limit too: at once when the
    // window has room for it, else by the paced reads, and the answer's end
    // is handled once they have taken it all. Answers cut short would
    // otherwise bring most of the file past the limit.
    if (m_replyAccepted && reply->bytesAvailable() > 0) {
        if (reply->bytesAvailable() > m_budget.room(nowMs())) {
            m_draining = true;
            startRequestTimers();
            return;
        }
        const QByteArray rest = reply->readAll();
        m_budget.consume(rest.size());
        if (!processDownloadData(rest))
            return;
    }
    endReply(reply);
}

// The finished request in flight, its bytes all written: complete, ask for
// the rest, or fail.
void HttpDownLoader::endReply(QNetworkReply *reply)
{
    const bool brought = m_replyBytes > 0;
    const auto err = reply->error();
    const QString errorText = failureText(reply);
    const TransferAnswer::Answer answer = readAnswer(reply);
    const qint64 retryAfterMs = HttpRules::retryAfterMs(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
    const bool accepted = m_replyAccepted;
    releaseFinishedReply(reply);

    if (err == QNetworkReply::NoError && accepted) {
        // Only a 200 is the whole file: its length is the total where none
        // is known. A 206 of unknown total ("/*") may be a part the server
        // capped; the rest is asked for until the server names the end (a
        // total, a 416 at the end, or a 200).
        const bool whole = answer.status == 200;
        if (m_nTotalSize <= 0 && whole && answer.length >= 1)
            m_nTotalSize = m_info.filesize = answer.length;
        const bool complete = m_nTotalSize > 0 ? m_nCurrentDownloadSize >= m_nTotalSize
                                                : (whole && brought && answer.length < 0);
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
    if (m_status == StatusDownloading && m_away.isWorthAskingAgain(err)) {
        // The connection broke; what arrived is on disk, ask for the rest.
        askAgainWhileAway(errorText);
        return;
    }
    if (m_status == StatusDownloading && HttpRules::isStatusWorthAskingAgain(answer.status)) {
        // A busy or restarting server: asked again after the pause it asks
        // for where it names one.
        askAgainWhileAway(errorText, retryAfterMs);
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

// The answer to the HEAD, or to the GET of the first byte, that asks the
// server's size after a refused range.
void HttpDownLoader::onSizeProbeFinished()
{
    QNetworkReply *reply = finishedCurrentReply();
    if (!reply)
        return;
    releaseFinishedReply(reply);

    const bool head = reply->operation() == QNetworkAccessManager::HeadOperation;
    const TransferAnswer::Answer answer = readAnswer(reply);
    if (m_nCurrentDownloadSize > 0 && TransferAnswer::otherVersion(transferNow(), answer.validators)) {
        startOverChanged(QStringLiteral("its size was asked after a refused range"));
        return;
    }
    const bool identity = HttpRules::isIdentityEncoding(answer.contentEncoding);
    qint64 size = -1;
    if (head) {
        // A HEAD's length of 0 (or none, or beyond any file) mostly means the
        // server does not say: the first byte is asked for instead.
        if (reply->error() == QNetworkReply::NoError && answer.status == 200 && identity && answer.length > 0)
            size = answer.length;
        if (size < 0) {
            qDebug() << "HttpDownLoader - the HEAD names no usable size (status" << answer.status
                     << "); asking for the first byte" << m_info.fid;
            askServerTotal();
            return;
        }
    } else if (answer.status == 206 && answer.range.valid && answer.range.first == 0) {
        size = answer.range.total;
    } else if (answer.status == 416 && answer.range.valid && answer.range.first < 0) {
        size = answer.range.total;
    } else if (answer.status == 200 && identity) {
        size = answer.length; // a server without ranges: the whole file's length
    }
    if (size >= 0) {
        qDebug() << "HttpDownLoader - the server's file holds" << size << "bytes" << m_info.fid;
        onUnsatisfiable(size);
        return;
    }
    // Without a size only a request from byte 0 tells what the file is.
    qWarning().noquote() << "HttpDownLoader - no size from the server (status" << answer.status
                         << failureText(reply) << "); starting over from byte 0" << m_info.fid;
    handleFileSizeMismatch(QStringLiteral("Requested Range Not Satisfiable (416) and no size from the server"));
}

// The file on the server is not the one the bytes on disk came from.
void HttpDownLoader::startOverChanged(const QString &how)
{
    qWarning().noquote() << "HttpDownLoader - the file changed on the server since the download began ("
                         << how << "); starting over from byte 0" << m_info.fid;
    handleFileSizeMismatch(QStringLiteral("The file changed on the server"));
}
