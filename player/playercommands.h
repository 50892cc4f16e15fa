#pragma once

#include <QString>
#include <QVariantList>

// The libmpv commands and tip texts of the player window's controls, built
// apart from the window so the rules can be checked without libmpv.
namespace PlayerCommands {

// Longest video, in whole seconds, that the time line seeks in exactly;
// longer ones seek to keyframes, which is much faster on a remote stream.
constexpr qint64 ExactSeekLimit = 600;

// ["seek", ms / 1000.0, "absolute"], plus "keyframes" above the limit.
QVariantList seekCommand(int ms, qint64 durationSeconds);

// A 5-second step from the time line's value (ms) by deltaSeconds: an exact
// absolute seek, or an empty list when the target lies before 0 or past the
// time line's maximum.
QVariantList stepSeekCommand(int valueMs, int maximumMs, double deltaSeconds);

// ["show-text", text, seconds in ms].
QVariantList showTextCommand(const QString &text, int seconds);

// "speed:" and the speed in its shortest form (4, 1.5, 1, 0.5).
QString speedTip(double speed);

// The position lies in the last whole second of a known duration. While no
// duration has arrived (0) no position counts as the end.
bool isLastSecond(qint64 positionSeconds, qint64 durationSeconds);

} // namespace PlayerCommands
