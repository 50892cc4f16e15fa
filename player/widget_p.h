#pragma once
// Helpers shared by the player window's source files; not part of its interface.

#include <QDateTime>

namespace widgetdetail {

inline qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace widgetdetail
