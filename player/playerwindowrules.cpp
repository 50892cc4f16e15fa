/*
 * Free functions that turn plain values into a window rectangle, display text, a file path, a
 * volume or a yes/no answer. They share no state, so they can be called in any order. The one call
 * between them is coverFilePath checking its fid through isUsableFid.
 */
#include "playerwindowrules.h"

#include <QTime>
#include <QUrl>

#include <algorithm>

namespace PlayerWindowRules {

QRect initialGeometry(const QRect &screen, const QRect &available)
{
    const QRect area = available.isValid() ? available : screen;
    // The 80 % size is capped by the area, but the 400 floor is applied last, so a 350 px wide
    // area still gives 400. Example: screen 1920 x 1080 and area 1920 x 1040 give 1536 x 864.
    const int width = std::max(400, std::min(static_cast<int>(screen.width() * 0.8), area.width()));
    const int height = std::max(300, std::min(static_cast<int>(screen.height() * 0.8), area.height()));
    // Where the window is larger than the area, its top-left corner wins.
    const int x = std::max(area.left(), std::min(screen.left() + (screen.width() - width) / 2, area.right() + 1 - width));
    // QRect::bottom() is top + height - 1, hence the + 1. In the example, y = max(0, min(20, 1040
    // - 864 = 176)) = 20 and x = max(0, min(192, 384)) = 192.
    const int y = std::max(area.top(), std::min(screen.top() + 20, area.bottom() + 1 - height));
    return QRect(x, y, width, height);
}

QString resolutionText(int width, int height)
{
    const int pixels = width * height;
    // The class goes by pixel count, not by height alone. For example, 1280 x 800 = 1024000 is
    // over 921600, so it is "1080P".
    if (pixels <= 230400)
        return QStringLiteral("360P");
    if (pixels <= 409920)
        return QStringLiteral("480P");
    if (pixels <= 921600)
        return QStringLiteral("720P");
    if (pixels <= 2073600)
        return QStringLiteral("1080P");
    if (pixels <= 3686400)
        return QStringLiteral("2K");
    return QStringLiteral("4K");
}

QString titleText(const QString &name)
{
    if (name.size() < 51)
        return name;
    // The result never exceeds 50 characters: a 51-character name becomes 47 characters plus three
    // dots.
    return name.left(47) + QStringLiteral("...");
}

bool isUsableFid(const QString &fid)
{
    if (fid.isEmpty())
        return false;
    // A separator, a parent step or a NUL in the fid could turn the joined path into another file.
    return !fid.contains(QLatin1Char('/')) && !fid.contains(QLatin1Char('\\'))
           && !fid.contains(QStringLiteral("..")) && !fid.contains(QChar(0));
}

QString coverFilePath(const QString &folder, const QString &fid)
{
    if (!isUsableFid(fid))
        return QString();
    return folder + QLatin1Char('/') + fid + QStringLiteral(".png");
}

QString clockText(qint64 ms)
{
    // Negative input shows "00:00:00". The remainder is below 86400000, so the cast to int cannot
    // overflow. Example: 90061000 ms leaves 3661000, which is "01:01:01".
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms < 0 ? 0 : ms % 86400000)).toString(QStringLiteral("HH:mm:ss"));
}

int volumeFromSetting(const QVariant &stored)
{
    // The clamp comes after the conversion, so a stored 150 gives 100 and -5 gives 0.
    return std::clamp(stored.isValid() ? stored.toInt() : 50, 0, 100);
}

bool isStreamAddress(const QString &address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace PlayerWindowRules
