#pragma once
// Rules of HTTP shared by the stream protocol and the download transfer: the
// service's header text, which request headers may be sent, which failures
// and answers are worth asking again, and the server's numbers (Content-Length,
// Content-Range, Retry-After), read safely; how much of a Retry-After is
// honoured is ServerAway's rule.

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonArray>
#include <QMap>
#include <QNetworkReply>
#include <QString>
#include <QStringView>

namespace HttpRules {

// The service's header text ("[{"key": k, "value": v}, ...]") as a name map.
// Elements that are not objects are skipped, a missing member is an empty
// text, a later key replaces an earlier one.
QMap<QString, QString> headersFromJson(const QString &text);
QMap<QString, QString> headersFromArray(const QJsonArray &array);

// A CR or LF in a header's name or value would forge further header lines.
bool forgesHeaderLines(QStringView name, QStringView value);
// A header that may go into a request: a name, and no CR or LF anywhere.
bool isSendableHeader(QStringView name, QStringView value);

// A failure of the connection rather than an answer of the server: the bytes
// that arrived are sound and asking again for the rest may well succeed.
// A failed look-up is not one of them here (see ServerAway).
bool isWorthAskingAgain(QNetworkReply::NetworkError error);

// An answer of the server that says "not now" rather than "no": a busy or
// restarting server or balancer (429, 500, 502, 503, 504). The rest of the
// resource may well come on a later request.
bool isStatusWorthAskingAgain(int status);

// An HTTP date (Date, Last-Modified, Retry-After); invalid when the value is
// not one.
QDateTime parseHttpDate(QByteArrayView value);

// Whether two answers' validators name different versions of a resource:
// their entity tags differ, compared weakly (the weak mark aside), or, where
// either has none, their Last-Modified dates do. A validator left out is no
// evidence either way.
bool namesAnotherVersion(QStringView etag, QStringView lastModified, QStringView otherEtag,
                         QStringView otherLastModified);

// How long a Retry-After value ("120" or an HTTP date, taken against now)
// asks to wait, in milliseconds, 0 at least; -1 when the value is absent or
// not of either form. How much of it is honoured is ServerAway's rule.
qint64 retryAfterMs(QByteArrayView value, const QDateTime &now);

// No real resource is this large; a server number beyond it (a length, a
// place in a range) is taken as absent rather than computed with, so sums and
// differences of server numbers cannot overflow.
constexpr qint64 MaxResourceSize = qint64(1) << 53;

// A Content-Length value: the length, or -1 when absent, not a plain decimal
// number or beyond MaxResourceSize.
qint64 parseContentLength(QByteArrayView value);
// A Content-Length that is a plain decimal number beyond MaxResourceSize (up
// to beyond 64 bits): a server that claims a length no file has.
bool isLengthBeyondAnyFile(QByteArrayView value);

// A Content-Encoding value under which the body is the resource's own bytes
// (none, or "identity"): anything else would be saved compressed.
bool isIdentityEncoding(QByteArrayView contentEncoding);

// "bytes first-last/total" or "bytes */total"; total may be "*". -1 stands
// for a part that is absent or unknown; nothing is taken from a value that is
// not valid (last below first, total not above last, a number beyond
// MaxResourceSize, not this form).
struct ContentRange
{
    bool valid = false;
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1;
};
ContentRange parseContentRange(QByteArrayView value);

} // namespace HttpRules
