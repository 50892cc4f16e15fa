/*
 * Helpers with no state that read page addresses and build the page's messages. They tell whether
 * a tracked page was left, whether an address is on the site, and whether two addresses share an
 * origin. They also build the message strings for new windows and navigations, and give the retry
 * delay for a site load.
 */
#include "navigationrules.h"

#include <QUrl>

namespace {

// Only this many leading characters of two addresses are compared, so addresses that differ only
// after them count as the same site.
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

bool NavigationRules::sameOrigin(const QUrl &a, const QUrl &b)
{
    if (!a.isValid() || !b.isValid() || a.host().isEmpty())
        return false;
    const QString scheme = a.scheme().toLower();
    if (scheme != b.scheme().toLower() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    // QUrl keeps host names in lower case.
    return a.host() == b.host() && a.port(defaultPort) == b.port(defaultPort);
}

bool NavigationRules::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool NavigationRules::isServiceOrigin(const QUrl &page, const QString &siteBase, const QString &downloadListUrl)
{
    return sameOrigin(page, QUrl(siteBase)) || sameOrigin(page, QUrl(downloadListUrl));
}

QString NavigationRules::newWindowMessage(const QUrl &url)
{
    return QStringLiteral("iframeurl:") + url.toString();
}

// For example, a main-frame navigation of type 2 gives "iframechangeurl:<url>|2|1".
QString NavigationRules::navigationMessage(const QUrl &url, int type, bool isMainFrame)
{
    return QStringLiteral("iframechangeurl:") + url.toString() + QLatin1Char('|') + QString::number(type)
           + QLatin1Char('|') + (isMainFrame ? QLatin1Char('1') : QLatin1Char('0'));
}

// Attempt 1 gives 2000 ms and attempt 5 gives 40000 ms. Attempt 0, a negative attempt or any
// attempt above 5 gives -1.
int NavigationRules::siteRetryDelayMs(int attempt)
{
    static constexpr int Delays[] = {2000, 5000, 10000, 20000, 40000};
    constexpr int Tries = int(sizeof(Delays) / sizeof(Delays[0]));
    return attempt >= 1 && attempt <= Tries ? Delays[attempt - 1] : -1;
}
