// Judging the final answer to one ranged request of a stream.
#include "streamanswer.h"

#include "httprules.h"

StreamAnswer StreamAnswer::judge(int status, QByteArrayView contentRange, QByteArrayView contentLength, qint64 asked)
{
    StreamAnswer out;
    const qint64 length = HttpRules::parseContentLength(contentLength);
    if (status == 206) {
        const HttpRules::ContentRange range = HttpRules::parseContentRange(contentRange);
        if (range.first > asked) {
            // Bytes from after the asked offset cannot stand for it.
            out.rejected = true;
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
    }
    return out;
}
