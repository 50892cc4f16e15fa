/*
 * Builds the link texts the pop-ups pass on: a payment link from a button's type and the user's
 * details, its random text, and the completed form of a link the pop-up page asks for.
 */
#include "popuplinks.h"

#include <QRandomGenerator>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrl>

QString payMethodForButton(const QString &buttonType)
{
    if (buttonType == QLatin1String("button_type_alipay"))
        return QStringLiteral("alipay");
    if (buttonType == QLatin1String("button_type_weixin"))
        return QStringLiteral("weixin");
    return QString();
}

QString paymentLink(const QString &apiUrl, int pkgId, const QString &uid, const QString &payMethod,
                    const QString &randomText, const QString &siteBase)
{
    // "pay.php" replaces the last path segment of the base: a base path "/api/" gives
    // "/api/pay.php", while "/api" gives "/pay.php".
    const QUrl page = QUrl(apiUrl).resolved(QUrl(QStringLiteral("pay.php")));
    const QList<QPair<QString, QString>> items{
        {QStringLiteral("app_name"), QStringLiteral("quenlora_pc")},
        {QStringLiteral("app_version"), QStringLiteral("1.0")},
        {QStringLiteral("channel"), QStringLiteral("vavedez")},
        {QStringLiteral("pkg_id"), QString::number(pkgId)},
        {QStringLiteral("uid"), uid},
        {QStringLiteral("pay_method"), payMethod},
        {QStringLiteral("str"), randomText},
        {QStringLiteral("trigger_tag"), QStringLiteral("center")},
        {QStringLiteral("url"), siteBase},
    };
    QStringList query;
    for (const auto &item : items)
        query << item.first + '=' + QString::fromLatin1(QUrl::toPercentEncoding(item.second));
    return page.toString(QUrl::FullyEncoded) + '?' + query.join('&');
}

QString paymentRandomText()
{
    return QString::number(QRandomGenerator::global()->generateDouble(), 'f', 16);
}

QString completePopupUrl(const QString &url, const QString &siteBase)
{
    if (url.isEmpty())
        return siteBase;
    // The site base is appended as it stands, without encoding; any other non-empty link is
    // returned unchanged.
    if (url.endsWith(QLatin1String("url=")))
        return url + siteBase;
    return url;
}
