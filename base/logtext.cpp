#include "logtext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace logtext {

namespace {

QJsonValue maskedValue(const QJsonValue &value);

QJsonArray maskedArray(const QJsonArray &array)
{
    QJsonArray result;
    for (const QJsonValue &value : array)
        result.append(maskedValue(value));
    return result;
}

// A value masked before: texts masked once may be cut again.
bool isMask(const QString &value)
{
    static const QRegularExpression mask(QStringLiteral("^(.{0,4}…\\(\\d+\\)|\\d+ characters, copied)$"));
    return mask.match(value).hasMatch();
}

// The query items of a text (an address, the page's "params") that never
// reach the log as they are: the token and the phone number are masked,
// "content" (the copied text the clip page is opened with) shows only its
// length.
QString maskedQuery(const QString &text)
{
    static const QRegularExpression item(QStringLiteral("(^|[?&])(token|phone|content)=([^&#]*)"));
    QString result;
    qsizetype last = 0;
    for (auto it = item.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += text.mid(last, match.capturedStart(3) - last);
        const QString value = match.captured(3);
        if (isMask(value))
            result += value;
        else if (match.capturedView(2) == QLatin1String("content"))
            result += copied(QUrl::fromPercentEncoding(value.toUtf8()), "copied");
        else
            result += token(value);
        last = match.capturedEnd(3);
    }
    return result + text.mid(last);
}

bool isSecretKey(const QString &key)
{
    return key == QLatin1String("token") || key == QLatin1String("phone");
}

QJsonValue maskedValue(const QJsonValue &value)
{
    if (value.isObject())
        return masked(value.toObject());
    if (value.isArray())
        return maskedArray(value.toArray());
    if (value.isString()) {
        // An address with a query (a signed video address, say) as an
        // address: the query may be a signature.
        const QString text = value.toString();
        if ((text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")))
            && text.contains(QLatin1Char('?')))
            return address(QUrl(text));
        return maskedQuery(text);
    }
    return value;
}

QString bounded(const QString &text)
{
    if (text.size() <= MaxCharacters)
        return text;
    return text.left(MaxCharacters) + QStringLiteral("…(%1 characters)").arg(text.size());
}

} // namespace

QString cut(const QString &text)
{
    return bounded(maskedQuery(text));
}

QString token(const QString &value)
{
    if (value.isEmpty())
        return QString();
    return value.left(4) + QStringLiteral("…(%1)").arg(value.size());
}

QJsonObject masked(const QJsonObject &object)
{
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (isSecretKey(it.key()) && it.value().isString())
            result.insert(it.key(), token(it.value().toString()));
        else if (isSecretKey(it.key()) && it.value().isDouble())
            result.insert(it.key(), token(it.value().toVariant().toString()));
        else
            result.insert(it.key(), maskedValue(it.value()));
    }
    return result;
}

QString message(const QString &text)
{
    if (!text.contains(QLatin1String("token")) && !text.contains(QLatin1String("phone"))
        && !text.contains(QLatin1String("://")))
        return cut(text);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return cut(text);
    // Masked already: a second pass would mask the masks.
    return bounded(QString::fromUtf8(QJsonDocument(masked(document.object())).toJson(QJsonDocument::Compact)));
}

QString copied(const QString &text, const char *kind)
{
    return QStringLiteral("%1 characters, %2").arg(text.size()).arg(QLatin1String(kind));
}

QString address(const QUrl &url)
{
    const QString bare = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    return cut(bare + (url.hasQuery() ? QStringLiteral("?…") : QString()));
}

QString address(const QString &text)
{
    static const QRegularExpression wrapped(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)([A-Za-z][A-Za-z0-9+.-]*://.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = wrapped.match(text);
    if (m.hasMatch())
        return m.captured(1) + address(QUrl(m.captured(2)));
    return address(QUrl(text));
}

} // namespace logtext
