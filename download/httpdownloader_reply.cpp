// The transfer's answers: does one continue the file, and what an end or a 416 leads to.
#include "httpdownloader.h"
#include "httpdownloader_p.h"

#include "globals.h"
#include "httprules.h"
#include "transferanswer.h"
#include "transferrules.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

using httpdownloaderdetail::nowMs;

namespace {

// Without an HTTP status, only these three error kinds count as a refused range. Any other error
// is never taken as a 416, whatever its text says.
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

} // namespace

// Returns Pending until the answer has a status attribute, so onReadyReadWithLimit can call it
// again on the next chunk. It builds a TransferAnswer from the status, Content-Encoding,
// Content-Range, Content-Length and validators. TransferAnswer::judge then weighs it against where
// this request began, the bytes on disk, the listed size and the validators the file began with.
// Each rejection has already failed or reset the task when Rejected comes back. Only Accepted sets
// m_replyAccepted.
HttpDownLoader::ReplyCheck HttpDownLoader::checkReply(QNetworkReply *reply)
{
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid())
        return ReplyCheck::Pending;

    TransferAnswer::Answer answer;
    answer.status = statusAttr.toInt();
    answer.contentEncoding = reply->rawHeader("Content-Encoding");
    const QByteArray rangeText = reply->rawHeader("Content-Range");
    answer.range = HttpRules::parseContentRange(rangeText);
    bool ok = false;
    answer.length = reply->rawHeader("Content-Length").toLongLong(&ok);
    // A missing or non-numeric Content-Length counts as 0 here, while onReplyFinished reads the
    // same case as -1.
    if (!ok)
        answer.length = 0;
    answer.validators = TransferValidators::fromReply(reply);

    // known is the task's recorded size, read before this answer may overwrite it below. fresh
    // means nothing is on disk yet, so this answer begins the file rather than continuing it.
    const qint64 known = m_info.filesize;
    const bool fresh = m_nCurrentDownloadSize == 0;
    const TransferAnswer judged =
        TransferAnswer::judge({m_requestStart, m_nCurrentDownloadSize, known, m_validators}, answer);
    switch (judged.verdict) {
    case TransferAnswer::Verdict::NotData:
        return ReplyCheck::NotData;
    // An encoded body is not the file's own bytes, so the task fails instead of writing them.
    case TransferAnswer::Verdict::Compressed: {
        const QByteArray encoding = answer.contentEncoding.trimmed().toLower();
        qWarning() << "HttpDownLoader - the server sends the file with Content-Encoding" << encoding
                   << "although identity was asked for" << m_info.fid;
        failTransfer(QStringLiteral("The server sends the file compressed (Content-Encoding: %1), not as it is")
                         .arg(QString::fromLatin1(encoding)));
        return ReplyCheck::Rejected;
    }
    // The validators differ from those the file began with, so the bytes on disk belong to another
    // version and the download starts again from byte 0.
    case TransferAnswer::Verdict::Changed:
        startOverChanged(QStringLiteral("%1 with ETag %2 Last-Modified %3; the file began with %4 %5")
                             .arg(answer.status)
                             .arg(answer.validators.etag, answer.validators.lastModified, m_validators.etag,
                                  m_validators.lastModified));
        return ReplyCheck::Rejected;
    // The answer's bytes cannot be appended at the end of the partial file, so
    // handleFileSizeMismatch resets the download.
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

    // A positive total from the server replaces both the recorded size and m_nTotalSize. Example:
    // recorded 1000, fresh answer with total 1200 gives a warning, then both become 1200.
    if (judged.total > 0) {
        if (fresh && known >= 1 && judged.total != known)
            qWarning() << "HttpDownLoader - listed size" << known << "differs from the server's total"
                       << judged.total << "; taking the server's" << m_info.fid;
        m_info.filesize = m_nTotalSize = judged.total;
    }
    if (judged.totalKnown)
        m_totalSizeKnown = true;
    // On a fresh start a changed total is reported at once, before any bytes arrive. The
    // validators saved here under the task's id are what every later continuation is judged
    // against.
    if (fresh) {
        if (judged.total > 0 && judged.total != known)
            emit readyWrite(this, m_nCurrentDownloadSize, m_nTotalSize);
        // This answer begins the file: later continuations must be of its
        // version.
        m_validators = answer.validators;
        TransferValidators::save(m_info.id, m_validators);
    }
    m_replyAccepted = true;
    return ReplyCheck::Accepted;
}

// Chunks from a reply that is no longer the current one are ignored. Bytes are read only after
// checkReply has accepted the answer, and then only through controlledRead, which applies the
// speed budget.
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

// The order matters. A 416 is handled first, since it carries no file bytes. Next, an answer that
// never saw readyRead is judged now. Then any buffered bytes are written, and only after that is
// the outcome decided.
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
        // With bytes on disk, a refusal that names different validators means the disk holds
        // another version; sizes are not compared then.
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

    // Only an answer without error is judged here; error answers are handled further down. A
    // Rejected answer has already reset or failed the task.
    if (!m_replyAccepted && reply->error() == QNetworkReply::NoError
        && checkReply(reply) == ReplyCheck::Rejected)
        return;

    // What is still buffered is written at once, outside the budget.
    if (m_replyAccepted && reply->bytesAvailable() > 0 && !processDownloadData(reply->readAll()))
        return;

    // Everything needed is read from the reply before releaseFinishedReply, after which this
    // method no longer touches it.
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

    // Example: a request from byte 500 with no Content-Range and Content-Length 300 sets the total
    // to 800. With a total, 800 on disk finishes and 700 asks again. Without a total, completion
    // needs bytes and no Content-Length, meaning a body that ran until the connection closed.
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

    // An error on a task whose state is no longer Downloading changes nothing here.
    if (m_info.state != State_Downloading)
        return;
    // Only errors that HttpRules rates as worth asking again are retried, and only while the
    // status is Downloading; every other error fails the task.
    if (m_status == StatusDownloading && HttpRules::isWorthAskingAgain(err)) {
        // The connection broke; what arrived is on disk, ask for the rest.
        retryOrFail(errorText);
        return;
    }
    qWarning() << "HttpDownLoader::onReplyFinished" << m_info.fid << errorText;
    failTransfer(errorText);
}

// m_unsatisfiable++ passes the number of earlier refusals and counts this one, letting
// TransferRules bound repeated 416s. Finished stores the server's total as the file size before
// finishing, so the record matches the server. Restart and AskAgain reuse the reset and retry
// paths of ordinary answers.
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
    // A probe whose validators differ from the file's means the server now has another version,
    // whatever size it reports.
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
    // The log says how the change showed; the task's error text is the same for each case.
    handleFileSizeMismatch(QStringLiteral("The file changed on the server"));
}
