/*
 * Turns a pop-up record's JSON into a PopupConfig and fits it to a screen. parse reads the "popup"
 * object, the package number and the "popup_buttons" array. From the array it takes the first
 * background entry for the window's size and image, the first two action entries and the first
 * close entry; each field falls back to its default when absent. boundTo then clamps the window,
 * the button sizes and the margins, in that order, and actionPlace turns an action button's spec
 * into its corner in the window. Array items that are not objects are skipped rather than failing
 * the parse.
 */
#include "popupconfig.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <limits>

namespace {

const QString BackgroundType = QStringLiteral("button_type_background");
const QString CloseType = QStringLiteral("button_type_close");

// Whole numbers only: anything else, a fraction included, reads as 0.
int wholeNumber(const QJsonValue &value)
{
    // Strings, booleans and null read as 0 as well.
    return value.toInt(0);
}

// Close and action buttons take a key whenever it is present.
int presentOr(const QJsonObject &entry, const QString &key, int fallback)
{
    // A present key of the wrong kind is not skipped: "button_width": "120" gives 0, not the
    // fallback, and boundTo leaves that 0 as it is.
    return entry.contains(key) ? wholeNumber(entry.value(key)) : fallback;
}

QString stringIcon(const QJsonObject &entry)
{
    const QJsonValue icon = entry.value(QStringLiteral("button_icon"));
    // A missing icon and a numeric one both read as the empty text, which callers treat as no
    // image.
    return icon.isString() ? icon.toString() : QString();
}

// The first object entry of the given type.
bool findEntry(const QJsonArray &buttons, const QString &type, QJsonObject *out)
{
    for (const QJsonValue &value : buttons) {
        if (!value.isObject())
            continue;
        const QJsonObject entry = value.toObject();
        const QJsonValue entryType = entry.value(QStringLiteral("button_type"));
        // Entries whose type is missing or not a string never match, and later entries of the same
        // type are ignored.
        if (entryType.isString() && entryType.toString() == type) {
            *out = entry;
            return true;
        }
    }
    return false;
}

QList<QJsonObject> actionEntries(const QJsonArray &buttons)
{
    QList<QJsonObject> found;
    for (const QJsonValue &value : buttons) {
        if (!value.isObject())
            continue;
        const QJsonObject entry = value.toObject();
        const QJsonValue type = entry.value(QStringLiteral("button_type"));
        // Any other string type counts as an action, unknown ones included; an entry without a
        // string type does not use up one of the two places.
        if (!type.isString() || type.toString() == BackgroundType || type.toString() == CloseType)
            continue;
        qDebug() << "Found action button:" << type.toString();
        found << entry;
        // Third and later action entries are never read.
        if (found.size() == 2)
            break;
    }
    qDebug() << "Total action buttons found:" << found.size();
    return found;
}

} // namespace

PopupConfig PopupConfig::parse(const QJsonObject &config)
{
    PopupConfig out;
    const QJsonValue popupValue = config.value(QStringLiteral("popup"));
    // Without a "popup" object every default stays and valid is false; from here on valid is true
    // even if nothing else is found.
    if (!popupValue.isObject())
        return out;
    out.valid = true;
    const QJsonObject popup = popupValue.toObject();

    const QJsonValue package = popup.value(QStringLiteral("popup_package"));
    if (package.isObject()) {
        const QJsonValue pkgId = package.toObject().value(QStringLiteral("pkg_id"));
        // A number that is not whole still sets hasPkgId, with pkgId 0; a string id leaves
        // hasPkgId false.
        if (pkgId.isDouble()) {
            out.hasPkgId = true;
            out.pkgId = wholeNumber(pkgId);
        }
    }

    const QJsonValue buttonsValue = popup.value(QStringLiteral("popup_buttons"));
    // Without the array, hasButtons, hasBackground and hasClose stay false and the size keeps its
    // defaults of 400 by 300.
    if (!buttonsValue.isArray())
        return out;
    out.hasButtons = true;
    const QJsonArray buttons = buttonsValue.toArray();

    QJsonObject background;
    out.hasBackground = findEntry(buttons, BackgroundType, &background);
    if (out.hasBackground) {
        const QJsonValue width = background.value(QStringLiteral("button_width"));
        const QJsonValue height = background.value(QStringLiteral("button_height"));
        // A non-numeric size keeps the default here, unlike presentOr, which would make it 0.
        if (width.isDouble())
            out.width = wholeNumber(width);
        if (height.isDouble())
            out.height = wholeNumber(height);
        out.backgroundUrl = stringIcon(background);
        // Asked for once more below with every other icon; the cache joins the two.
        if (!out.backgroundUrl.isEmpty())
            out.preloadUrls << out.backgroundUrl;
    }
    // Every entry's icon is added in array order, the background's included: one background icon
    // and two action icons give four URLs.
    for (const QJsonValue &value : buttons) {
        const QString icon = value.isObject() ? stringIcon(value.toObject()) : QString();
        if (!icon.isEmpty())
            out.preloadUrls << icon;
    }

    for (const QJsonObject &entry : actionEntries(buttons)) {
        PopupButtonSpec spec;
        spec.type = entry.value(QStringLiteral("button_type")).toString();
        // Action defaults are 100 by 40, with the lower edge 20 above the window's.
        spec.width = presentOr(entry, QStringLiteral("button_width"), 100);
        spec.height = presentOr(entry, QStringLiteral("button_height"), 40);
        spec.bottom = presentOr(entry, QStringLiteral("button_bottom"), 20);
        spec.icon = stringIcon(entry);
        out.actionButtons << spec;
    }

    QJsonObject close;
    out.hasClose = findEntry(buttons, CloseType, &close);
    if (out.hasClose) {
        out.closeButton.type = CloseType;
        // Close defaults are 30 by 30, placed 10 from the top and right edges.
        out.closeButton.width = presentOr(close, QStringLiteral("button_width"), 30);
        out.closeButton.height = presentOr(close, QStringLiteral("button_height"), 30);
        out.closeButton.top = presentOr(close, QStringLiteral("button_top"), 10);
        out.closeButton.right = presentOr(close, QStringLiteral("button_right"), 10);
        out.closeButton.icon = stringIcon(close);
    }
    return out;
}

bool PopupConfig::boundTo(const QSize &area)
{
    bool changed = false;
    // Clamps value into [0, limit], treating a negative limit as 0, and records whether anything
    // moved.
    auto bound = [&changed](int &value, int limit) {
        const int bounded = std::clamp(value, 0, std::max(0, limit));
        changed = changed || bounded != value;
        value = bounded;
    };
    const bool screenKnown = !area.isEmpty();
    // Each limit is read from values already bounded, hence the order. For a 1366 by 728 area, a
    // width of 1600 becomes 1366; a close button 40 high in a window bounded to 30 becomes 30,
    // which leaves its top margin a limit of 0.
    bound(width, screenKnown ? area.width() : std::numeric_limits<int>::max());
    bound(height, screenKnown ? area.height() : std::numeric_limits<int>::max());
    for (PopupButtonSpec &button : actionButtons) {
        bound(button.width, width);
        bound(button.height, height);
        bound(button.bottom, height - button.height);
    }
    bound(closeButton.width, width);
    bound(closeButton.height, height);
    bound(closeButton.top, height - closeButton.height);
    bound(closeButton.right, width - closeButton.width);
    return changed;
}

QPoint PopupConfig::actionPlace(const PopupButtonSpec &button) const
{
    // In 64 bits: the spec may not have been bounded.
    auto toInt = [](qint64 value) {
        return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    // Integer division drops the odd pixel: width 400 and a button 101 wide give x 149; height
    // 300, bottom 20 and a button 40 high give y 240.
    const qint64 x = (qint64(width) - button.width) / 2;
    const qint64 y = qint64(height) - button.bottom - button.height;
    return QPoint(toInt(x), toInt(y));
}
