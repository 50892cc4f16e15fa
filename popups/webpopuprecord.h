#pragma once
// Reading a web pop-up record before it goes to the pop-up page.

#include <QString>

struct WebPopupRecord
{
    enum Kind {
        ParseError,  // not JSON: nothing is shown
        NoPopup,     // JSON without a "popup" object: shown, the page gets nothing
        Payload      // text for the page
    };
    Kind kind = ParseError;
    QString payload;
    QString error;  // the parser's text for ParseError

    // When "popup_webview" is empty and "popup_html" is not, the payload is the
    // compact record with "popup_webview" set to "popup_html"; otherwise it is
    // the given text unchanged.
    static WebPopupRecord prepare(const QString &popup);
};

// "popup"."popup_type" when it is a string, else the empty text.
QString popupTypeFromJson(const QString &jsonData);
