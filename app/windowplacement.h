#pragma once
// Where the main window and its overlays go; plain arithmetic, no widgets.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace windowplacement {

// The main window's frame: 95 % by 94 % of the available area, centred
// horizontally and a quarter of the free height from the top. Only the
// area's size counts, as the window has always been placed.
QRect mainWindowGeometry(const QSize &available);

// Position, in the parent's own coordinates, that centres a child of size
// child on a parent of size parent.
QPoint centredChildPosition(const QSize &parent, const QSize &child);

} // namespace windowplacement
