#pragma once
// What the main window does when its page moves: plain rules over addresses,
// and the texts it reports to the page about navigation.

#include <QString>

class QUrl;

class NavigationRules
{
public:
    // The steps of one address change that depend only on the addresses.
    struct UrlChange
    {
        bool leftTrackedPage = false; // the page left was a member, payment or login page
        bool reachedIndex = false;    // held input goes out, the install counts as used
        bool removesLoading = false;  // the start-up animation goes
        bool onSite = false;          // the back button hides (shows when false)
    };

    static UrlChange urlChange(const QString &lastUrl, const QString &currentUrl, const QString &siteBase);

    // A member-centre, payment or login page ("usercneter", "pay", "login").
    static bool isTrackedPage(const QString &url);
    // The first 15 characters of the site base against those of the address.
    static bool isOnSite(const QString &siteBase, const QString &url);

    // Whether a page at this address may use the page bridges: its origin
    // (scheme, host and port) is that of the site base or of the download
    // list page.
    static bool isServiceOrigin(const QUrl &page, const QString &siteBase, const QString &downloadListUrl);
    static bool sameOrigin(const QUrl &a, const QUrl &b);
    // An http or https address with a host: the only kind the main page is
    // sent to on request.
    static bool isWebAddress(const QUrl &url);

    // "iframeurl:" and the address of a new window the page asked for.
    static QString newWindowMessage(const QUrl &url);
    // "iframechangeurl:" address "|" navigation type "|" 1 for the main frame, 0 else.
    static QString navigationMessage(const QUrl &url, int type, bool isMainFrame);

    // The pause before the site's address that failed to load is loaded
    // again, for the attempt-th try (from 1): growing, and -1 once the few
    // tries are spent (the back button stays for the user).
    static int siteRetryDelayMs(int attempt);
};
