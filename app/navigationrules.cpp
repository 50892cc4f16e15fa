#include "navigationrules.h"

#include <QUrl>

namespace {

constexpr int kSitePrefixLength = 15;

} // namespace

NavigationRules::UrlChange NavigationRules::urlChange(const QString &lastUrl, const QString &currentUrl,
                                                      const QString &siteBase)
{
    UrlChange change;
    change.leftTrackedPage = isTrackedPage(lastUrl);
    change.reachedIndex = currentUrl.contains(QLatin1String("/index"));
    change.removesLoading = currentUrl.contains(QLatin1Char('#'));
    change.onSite = isOnSite(siteBase, currentUrl);
    return change;
}

bool NavigationRules::isTrackedPage(const QString &url)
{
    return url.contains(QLatin1String("usercneter")) || url.contains(QLatin1String("pay"))
           || url.contains(QLatin1String("login"));
}

bool NavigationRules::isOnSite(const QString &siteBase, const QString &url)
{
    return siteBase.left(kSitePrefixLength) == url.left(kSitePrefixLength);
}

QString NavigationRules::newWindowMessage(const QUrl &url)
{
    return QStringLiteral("iframeurl:") + url.toString();
}

QString NavigationRules::navigationMessage(const QUrl &url, int type, bool isMainFrame)
{
    return QStringLiteral("iframechangeurl:") + url.toString() + QLatin1Char('|') + QString::number(type)
           + QLatin1Char('|') + (isMainFrame ? QLatin1Char('1') : QLatin1Char('0'));
}
