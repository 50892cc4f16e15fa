/*
 * Pure size arithmetic for placing the main window and centred overlays.
 */
#include "windowplacement.h"

namespace windowplacement {

QRect mainWindowGeometry(const QSize &available)
{
    const int w = int(available.width() * 0.95);
    const int h = int(available.height() * 0.94);
    // Example, 1000 by 800 available: 950 by 752 at x 25, y 12.
    return QRect((available.width() - w) / 2, (available.height() - h) / 4, w, h);
}

QPoint centredChildPosition(const QSize &parent, const QSize &child)
{
    return QPoint((parent.width() - child.width()) / 2, (parent.height() - child.height()) / 2);
}

} // namespace windowplacement
