#include "httprules.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace HttpRules {

QMap<QString, QString> headersFromJson(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray()) {
        qWarning() << "Invalid JSON array format.";
        return {};
    }
    return headersFromArray(doc.array());
}

QMap<QString, QString> headersFromArray(const QJsonArray &array)
{
    QMap<QString, QString> out;
    if (array.isEmpty()) {
        qWarning() << "Input JSON array is null.";
        return out;
    }
    for (const QJsonValue &v : array) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        out.insert(o.value(QLatin1String("key")).toString(), o.value(QLatin1String("value")).toString());
    }
    return out;
}

bool forgesHeaderLines(QStringView name, QStringView value)
{
    const auto breaks = [](QStringView s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')); };
    return breaks(name) || breaks(value);
}

bool isSendableHeader(QStringView name, QStringView value)
{
    return !name.isEmpty() && !forgesHeaderLines(name, value);
}

bool isWorthAskingAgain(QNetworkReply::NetworkError error)
{
    // A refused connection is taken as passing too: right after a cut it is
    // mostly a server or balancer coming back; a server that is really gone
    // fails by the server-away rule's give-up time. A failed look-up is the
    // server-away rule's to judge, by whether the host has answered before. A proxy time-out is a time-out like any other; a protocol
    // failure is mostly a connection that broke inside a header or chunk line,
    // after which the body bytes already parsed are sound.
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProtocolFailure:
        return true;
    default:
        return false;
    }
}

bool isStatusWorthAskingAgain(int status)
{
    switch (status) {
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}

namespace {
QStringView opaqueTag(QStringView tag)
{
    tag = tag.trimmed();
    return tag.startsWith(QLatin1String("W/")) ? tag.mid(2) : tag;
}
} // namespace

bool namesAnotherVersion(QStringView etag, QStringView lastModified, QStringView otherEtag,
                         QStringView otherLastModified)
{
    if (!etag.trimmed().isEmpty() && !otherEtag.trimmed().isEmpty())
        return opaqueTag(etag) != opaqueTag(otherEtag);
    if (!lastModified.trimmed().isEmpty() && !otherLastModified.trimmed().isEmpty())
        return lastModified.trimmed() != otherLastModified.trimmed();
    return false;
}

QDateTime parseHttpDate(QByteArrayView value)
{
    // HTTP dates are in the RFC 1123 form, which Qt reads as RFC 2822 once
    // the zone is an offset.
    QString date = QString::fromLatin1(value.trimmed().toByteArray());
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(4) + QLatin1String(" +0000");
    return QDateTime::fromString(date, Qt::RFC2822Date);
}

qint64 retryAfterMs(QByteArrayView value, const QDateTime &now)
{
    const QByteArray text = value.trimmed().toByteArray();
    if (text.isEmpty())
        return -1;
    qint64 ms = -1;
    static const QRegularExpression seconds(QStringLiteral("^\\d{1,10}$"));
    if (seconds.match(QString::fromLatin1(text)).hasMatch()) {
        ms = text.toLongLong() * 1000;
    } else {
        const QDateTime at = parseHttpDate(text);
        if (!at.isValid())
            return -1;
        ms = now.msecsTo(at);
    }
    return qMax<qint64>(0, ms);
}

namespace {
// The value of a plain decimal Content-Length: -1 when it is not one, -2
// when it is one beyond MaxResourceSize.
qint64 readContentLength(QByteArrayView value)
{
    const QByteArray text = value.trimmed().toByteArray();
    if (text.isEmpty())
        return -1;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
    }
    // Leading zeros aside, more than 16 digits is beyond any file.
    qsizetype first = 0;
    while (first < text.size() - 1 && text.at(first) == '0')
        ++first;
    if (text.size() - first > 16)
        return -2;
    const qint64 length = text.mid(first).toLongLong();
    return length <= MaxResourceSize ? length : -2;
}
} // namespace

qint64 parseContentLength(QByteArrayView value)
{
    const qint64 length = readContentLength(value);
    return length >= 0 ? length : -1;
}

bool isLengthBeyondAnyFile(QByteArrayView value)
{
    return readContentLength(value) == -2;
}

ContentRange parseContentRange(QByteArrayView value)
{
    static const QRegularExpression form(QStringLiteral("^\\s*bytes[ \\t]+(?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = form.match(QString::fromLatin1(value.data(), value.size()));
    if (!m.hasMatch())
        return {};
    ContentRange out;
    bool ok = true;
    if (m.capturedLength(1) > 0) {
        out.first = m.captured(1).toLongLong(&ok);
        if (!ok || out.first > MaxResourceSize)
            return {};
        out.last = m.captured(2).toLongLong(&ok);
        if (!ok || out.last < out.first || out.last >= MaxResourceSize)
            return {};
    }
    if (m.captured(3) != QLatin1String("*")) {
        out.total = m.captured(3).toLongLong(&ok);
        if (!ok || out.total > MaxResourceSize || (out.last >= 0 && out.total <= out.last))
            return {};
    } else if (out.first < 0) {
        return {}; // "*/*" says nothing
    }
    out.valid = true;
    return out;
}

bool isIdentityEncoding(QByteArrayView contentEncoding)
{
    const QByteArray value = contentEncoding.trimmed().toByteArray().toLower();
    return value.isEmpty() || value == "identity";
}

} // namespace HttpRules
