/*
 * Decides from the text alone whether outside input names a local file: drive paths count on every
 * system, absolute Unix paths only in builds not for Windows.
 */
#include "pathrules.h"

namespace platform {

bool isWindowsDrivePath(const QString &text)
{
    // C:\x passes; C:/x, 1:\x and C: do not.
    if (text.size() < 3 || text.at(1) != QLatin1Char(':') || text.at(2) != QLatin1Char('\\'))
        return false;
    const QChar first = text.at(0);
    const bool letter = (first >= QLatin1Char('a') && first <= QLatin1Char('z'))
                        || (first >= QLatin1Char('A') && first <= QLatin1Char('Z'));
    return letter && text.contains(QLatin1Char('\\'));
}

bool isLocalFilePath(const QString &text)
{
    if (isWindowsDrivePath(text))
        return true;
#ifndef Q_OS_WIN
    if (text.startsWith(QLatin1Char('/')) && !text.startsWith(QLatin1String("//")))
        return true;
#endif
    return false;
}

} // namespace platform
