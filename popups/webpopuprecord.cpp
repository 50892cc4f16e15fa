/*
 * Checks and normalises the text of a web pop-up record before it reaches the pop-up page, and
 * reads its type for log lines. prepare parses once and sorts the text into a kind.
 * popupTypeFromJson parses on its own and gives the empty text on any failure.
 */
#include "webpopuprecord.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

WebPopupRecord WebPopupRecord::prepare(const QString &popup)
{
    WebPopupRecord out;
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(popup.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        out.error = error.errorString();
        return out;
    }
    // A valid array document reads as an empty object here, so it ends up as NoPopup below rather
    // than as an error.
    QJsonObject root = document.object();
    const QJsonValue popupValue = root.value(QStringLiteral("popup"));
    if (!document.isObject() || !popupValue.isObject()) {
        out.kind = NoPopup;
        return out;
    }
    out.kind = Payload;
    QJsonObject inner = popupValue.toObject();
    // A missing or non-string "popup_webview" also reads as empty, so it too is filled from
    // "popup_html".
    const QString webview = inner.value(QStringLiteral("popup_webview")).toString();
    const QString html = inner.value(QStringLiteral("popup_html")).toString();
    if (webview.isEmpty() && !html.isEmpty()) {
        inner.insert(QStringLiteral("popup_webview"), html);
        root.insert(QStringLiteral("popup"), inner);
        // Only in this case is the text rebuilt, in compact form, so its layout differs from the
        // input's.
        out.payload = QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
    } else {
        out.payload = popup;
    }
    return out;
}

QString popupTypeFromJson(const QString &jsonData)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(jsonData.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "Error parsing JSON data" << error.errorString();
        return QString();
    }
    // Each step yields an empty value when its part is missing or of another kind, so no check is
    // needed between the steps.
    const QJsonValue type = document.object().value(QStringLiteral("popup")).toObject().value(QStringLiteral("popup_type"));
    return type.isString() ? type.toString() : QString();
}
