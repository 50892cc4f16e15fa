// Judging the status line and headers of an answer to a transfer's ranged GET.
#include "transferanswer.h"

TransferAnswer::Answer TransferAnswer::Answer::read(int status,
                                                   const std::function<QByteArray(const char *)> &header)
{
    Answer out;
    out.status = status;
    out.contentEncoding = header("Content-Encoding");
    out.range = HttpRules::parseContentRange(header("Content-Range"));
    const QByteArray length = header("Content-Length");
    out.length = HttpRules::parseContentLength(length);
    out.lengthBeyondAnyFile = HttpRules::isLengthBeyondAnyFile(length);
    out.validators = TransferValidators::fromHeaders(header("ETag"), header("Last-Modified"), header("Date"));
    return out;
}

bool TransferAnswer::otherVersion(const Transfer &transfer, const TransferValidators &answer)
{
    if (!transfer.versionKnown && transfer.began.isEmpty())
        return !answer.isEmpty();
    return transfer.began.differs(answer);
}

TransferAnswer TransferAnswer::judge(const Transfer &transfer, const Answer &answer)
{
    TransferAnswer out;
    const int status = answer.status;
    // Error pages are never written into the file.
    if (status != 200 && status != 206)
        return out;

    // A body whose only length is one no file has: fetching it again would
    // only bring the same claim. (A part's Content-Range tells its length.)
    if (answer.lengthBeyondAnyFile && !(status == 206 && answer.range.valid && answer.range.first >= 0)) {
        out.verdict = Verdict::BeyondAnyFile;
        return out;
    }

    // Only the file's own bytes go to disk: a compressed body saved as the
    // file would look complete and be useless.
    if (!HttpRules::isIdentityEncoding(answer.contentEncoding)) {
        out.verdict = Verdict::Compressed;
        return out;
    }

    // Another version than the bytes on disk: a 200 to If-Range, or a 206
    // from a server that ignores it. (A 200 of the same version is a server
    // without ranges, handled below; either way the file starts over.)
    if (transfer.requestStart > 0 && otherVersion(transfer, answer.validators)) {
        out.verdict = Verdict::Changed;
        return out;
    }

    // Appending is only sound when the answer starts exactly where the file
    // ends; anything else starts the file over.
    const HttpRules::ContentRange &range = answer.range;
    const bool startsRight = status == 206 ? (range.valid && range.first == transfer.requestStart)
                                           : transfer.requestStart == 0;
    if (!startsRight) {
        out.verdict = Verdict::Misplaced;
        return out;
    }

    const qint64 known = transfer.listed;
    if (transfer.onDisk == 0) {
        // Nothing on disk: the server holds the bytes, so its total is the
        // file's, whatever size the task was listed with.
        // A 206 of unknown total ("/*") may be a capped part: its length
        // says where this answer ends, not the file.
        const qint64 total = range.valid ? range.total : (status == 200 && answer.length > 0 ? answer.length : -1);
        if (total > 0) {
            out.total = total;
            out.totalKnown = true;
        }
        out.verdict = Verdict::Accepted;
        return out;
    }

    // Bytes on disk: the total they were fetched against stays; an answer
    // that claims another one does not continue them.
    if (range.valid && range.total > 0) {
        out.total = range.total;
        if (known >= 1 && range.total != known) {
            out.verdict = Verdict::OtherTotal;
            return out;
        }
        out.totalKnown = true;
    } else if (known >= 1 && (range.last >= known || answer.length > known - transfer.onDisk)) {
        // Of unknown total ("/*"): only how far this part reaches is known,
        // which must stay within the listed size. (Compared, not added: the
        // server's numbers are its own.)
        out.verdict = Verdict::LongerThanListed;
        out.total = qMax(range.last + 1, transfer.onDisk + qMax<qint64>(0, answer.length));
        return out;
    }
    out.verdict = Verdict::Accepted;
    return out;
}
