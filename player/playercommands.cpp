/*
 * Builds the player's libmpv command lists and tip strings as plain values, so their rules can be
 * checked without libmpv.
 */
#include "playercommands.h"

namespace PlayerCommands {

QVariantList seekCommand(int ms, qint64 durationSeconds)
{
    const double s = ms / 1000.0;
    // Example: a 600 s video seeks to 75000 ms as 75.0 exactly, while a 601 s one adds
    // "keyframes".
    if (durationSeconds <= ExactSeekLimit)
        return {QStringLiteral("seek"), s, QStringLiteral("absolute")};
    return {QStringLiteral("seek"), s, QStringLiteral("absolute"), QStringLiteral("keyframes")};
}

QVariantList stepSeekCommand(int valueMs, int maximumMs, double deltaSeconds)
{
    const double t = valueMs / 1000.0 + deltaSeconds;
    // Example: value 3000 ms with delta -5 gives t = -2 and an empty list.
    if (t >= 0 && maximumMs >= t * 1000)
        return {QStringLiteral("seek"), t, QStringLiteral("absolute")};
    return {};
}

QVariantList showTextCommand(const QString &text, int seconds)
{
    return {QStringLiteral("show-text"), text, seconds * 1000};
}

QString speedTip(double speed)
{
    return QStringLiteral("speed:") + QString::number(speed);
}

bool isLastSecond(qint64 positionSeconds, qint64 durationSeconds)
{
    return durationSeconds > 0 && positionSeconds == durationSeconds;
}

qint64 frameDueUs(qint64 targetTime, qint64 nowUs, qint64 longestUs)
{
    // Example: target 5000000000 with now 4999000 and longestUs 100000 fails the first reading. It
    // then gives 1000 from the target read as nanoseconds.
    for (const qint64 dueUs : {targetTime - nowUs, targetTime / 1000 - nowUs}) {
        if (qAbs(dueUs) <= longestUs)
            return dueUs;
    }
    return 0;
}

} // namespace PlayerCommands
