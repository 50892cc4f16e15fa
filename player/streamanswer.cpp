// Judging the final answer to one ranged request of a stream.
#include "streamanswer.h"

#include "httprules.h"

StreamAnswer StreamAnswer::judge(int status, QByteArrayView contentRange, QByteArrayView contentLength, qint64 asked)
{
    StreamAnswer out;
    const qint64 length = HttpRules::parseContentLength(contentLength);
    const HttpRules::ContentRange range = HttpRules::parseContentRange(contentRange);
    const bool rangeTellsLength = status == 206 && range.first >= 0;
    if ((status == 200 || status == 206) && !rangeTellsLength && HttpRules::isLengthBeyondAnyFile(contentLength)) {
        // Its only length is one no file has: nothing of it can be placed.
        out.rejected = true;
        out.why = QStringLiteral("the server claims a length beyond any file (Content-Length %1)")
                      .arg(QString::fromLatin1(contentLength.trimmed().toByteArray().left(24)));
        return out;
    }
    if (status == 206) {
        if (range.first > asked) {
            // Bytes from after the asked offset cannot stand for it.
            out.rejected = true;
            out.why = QStringLiteral("range starts after the asked offset");
        } else if (range.first >= 0 && range.last < asked) {
            // The whole part lies before the asked offset: none of it is
            // the asked byte.
            out.rejected = true;
            out.why = QStringLiteral("range ends before the asked offset");
        } else if (range.first >= 0) {
            // Both ends are within the rules' bound: the difference is exact.
            out.skip = asked - range.first;
            out.expected = range.last - range.first + 1;
        } else if (length >= 0) {
            out.expected = length;
        }
        if (range.total >= 0)
            out.total = range.total;
        else if (contentRange.isEmpty() && asked == 0 && length >= 0)
            out.total = length; // the whole file from its start
    } else if (status == 200) {
        // The whole resource, whatever was asked: its first bytes are not
        // those at the asked offset.
        out.skip = asked;
        out.expected = length;
        out.total = length;
    } else {
        out.rejected = true;
        out.why = QStringLiteral("HTTP status %1").arg(status);
    }
    return out;
}
