#include "logtext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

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

// A "token=" item of a query-like text (the page's "params") masked.
QString maskedQuery(const QString &text)
{
    static const QRegularExpression item(QStringLiteral("(^|[?&])token=([^&#]*)"));
    QString result;
    qsizetype last = 0;
    for (auto it = item.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += text.mid(last, match.capturedStart(2) - last);
        result += token(match.captured(2));
        last = match.capturedEnd(2);
    }
    return result + text.mid(last);
}

QJsonValue maskedValue(const QJsonValue &value)
{
    if (value.isObject())
        return masked(value.toObject());
    if (value.isArray())
        return maskedArray(value.toArray());
    if (value.isString())
        return maskedQuery(value.toString());
    return value;
}

} // namespace

QString cut(const QString &text)
{
    if (text.size() <= MaxCharacters)
        return text;
    return text.left(MaxCharacters) + QStringLiteral("…(%1 characters)").arg(text.size());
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
        if (it.key() == QLatin1String("token") && it.value().isString())
            result.insert(it.key(), token(it.value().toString()));
        else
            result.insert(it.key(), maskedValue(it.value()));
    }
    return result;
}

QString message(const QString &text)
{
    if (!text.contains(QLatin1String("token")))
        return cut(text);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return cut(maskedQuery(text));
    return cut(QString::fromUtf8(QJsonDocument(masked(document.object())).toJson(QJsonDocument::Compact)));
}

QString copied(const QString &text, const char *kind)
{
    return QStringLiteral("%1 characters, %2").arg(text.size()).arg(QLatin1String(kind));
}

QString address(const QUrl &url)
{
    return cut(url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString());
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
