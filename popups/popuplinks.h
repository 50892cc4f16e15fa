#pragma once
// Links the pop-ups hand to the main window.

#include <QString>

// "alipay" for "button_type_alipay", "weixin" for "button_type_weixin",
// empty for every other button type (those do not pay).
QString payMethodForButton(const QString &buttonType);

// The payment page "pay.php" next to the API base apiUrl, with the package,
// the user, the method, a random text, the trigger and the site base. Every
// value is percent-encoded, so none can break the query.
QString paymentLink(const QString &apiUrl, int pkgId, const QString &uid, const QString &payMethod,
                    const QString &randomText, const QString &siteBase);

// "0." and 16 digits: a fresh uniform number in [0, 1).
QString paymentRandomText();

// A link asked for by the pop-up page: the empty text opens the site base,
// and a link ending in "url=" gets the site base appended.
QString completePopupUrl(const QString &url, const QString &siteBase);
