#pragma once
// What the native pop-up reads from a pop-up record: its size, background,
// close button, up to two action buttons and the package it sells. Plain data,
// so the reading rules can be checked without a window.

#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

struct PopupButtonSpec
{
    QString type;     // "button_type"
    int width = 0;
    int height = 0;
    int bottom = 0;   // action button: lower edge to the window's lower edge
    int top = 0;      // close button: top margin
    int right = 0;    // close button: right margin
    QString icon;     // "button_icon"; empty when absent or not a string
};

class PopupConfig
{
public:
    static constexpr int DefaultWidth = 400;
    static constexpr int DefaultHeight = 300;

    // Reads a record; valid is false when it has no "popup" object.
    static PopupConfig parse(const QJsonObject &config);

    // Keeps the window within area (a screen's available size; an empty
    // one bounds only the buttons) and every button, its size and its
    // margins, within the window; negative values become 0. Gives whether
    // anything had to change.
    bool boundTo(const QSize &area);
    // The top left corner of an action button in the window: centred
    // across, its lower edge "bottom" above the window's.
    QPoint actionPlace(const PopupButtonSpec &button) const;

    bool valid = false;
    bool hasPkgId = false;        // "popup_package"."pkg_id" was a number
    int pkgId = 0;
    bool hasButtons = false;      // "popup_buttons" was an array
    bool hasBackground = false;   // it held a "button_type_background" entry
    int width = DefaultWidth;
    int height = DefaultHeight;
    QString backgroundUrl;
    bool hasClose = false;
    PopupButtonSpec closeButton;
    QList<PopupButtonSpec> actionButtons;  // the first two action entries, in array order
    QStringList preloadUrls;               // every image the record names, background first
};
