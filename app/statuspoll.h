#pragma once
// What one tick of the user-status poll asks the service for.

#include <QString>
#include <QtGlobal>

namespace statuspoll {

constexpr int IntervalMs = 5000;
// After leaving a user-centre, payment or login page the status may change.
constexpr qint64 FreshWindowMs = 15000;
const QString DownloadPopupTag = QStringLiteral("MOUI05_55");

// The status is asked for at the first poll and while the last leave is recent.
inline bool statusDue(qint64 nowMs, qint64 lastLeaveMs, bool requestedBefore)
{
    return nowMs - lastLeaveMs <= FreshWindowMs || !requestedBefore;
}

// The download page's pop-up is asked for until one is held.
inline bool popupDue(const QString &heldPopup)
{
    return heldPopup.isEmpty();
}

} // namespace statuspoll
