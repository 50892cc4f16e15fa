#pragma once
// Helpers shared by the transfer's source files; not part of its interface.

#include <QDateTime>

namespace httpdownloaderdetail {

inline qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace httpdownloaderdetail
