#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>

// Display-free rules of the player window, kept apart so they can be checked
// without a screen or libmpv.
namespace PlayerWindowRules {

// A new window: 80 % of the primary screen's full size, centred
// horizontally, 20 px from the top, never below the 400 x 300 minimum; then
// brought inside the screen's available area (panels and docks excluded),
// so that its title bar is never under a panel. Where the area is smaller,
// the window shrinks to it, down to the minimum.
QRect initialGeometry(const QRect &screen, const QRect &available);

// Resolution class of a decoded frame: "360P" up to "4K"; each bound
// (640x360, 854x480, 1280x720, 1920x1080, 2560x1440) belongs to the lower class.
QString resolutionText(int width, int height);

// Title text: names shorter than 51 characters whole, longer ones as their
// first 47 characters and "...".
QString titleText(const QString &name);

// A fid names a cover file and a stored position: it must be non-empty and
// must not reach outside the cover folder.
bool isUsableFid(const QString &fid);

// folder + "/" + fid + ".png", or empty when the fid is not usable.
QString coverFilePath(const QString &folder, const QString &fid);

// Milliseconds from midnight as "HH:mm:ss" (24 hours and more wrap).
QString clockText(qint64 ms);

// The stored "lastvolume": missing gives 50, not a number gives 0, then 0..100.
int volumeFromSetting(const QVariant &stored);

// An http or https address with a host: a service stream that the stream
// protocol can fetch (a local path or another scheme is libmpv's to read).
bool isStreamAddress(const QString &address);

} // namespace PlayerWindowRules
