#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

namespace platform {

// Where a point lies on a frameless window, with the codes the Windows
// non-client hit test uses, so the frame behaves the same on every system.
namespace HitTest {

enum Code {
    Client = 1,
    Caption = 2,
    MinButton = 8,
    MaxButton = 9,
    Left = 10,
    Right = 11,
    Top = 12,
    TopLeft = 13,
    TopRight = 14,
    Bottom = 15,
    BottomLeft = 16,
    BottomRight = 17,
    Close = 20,
};

constexpr int BorderWidth = 8;
constexpr int CaptionHeight = 15;

// Screen rectangles of the title-bar buttons; an empty one matches nothing.
struct CaptionButtons
{
    QRect minimize;
    QRect maximize;
    QRect close;
};

// The code for point p (screen coordinates) on a window whose frame covers
// the rectangle window. Only the top CaptionHeight pixels are a caption; the
// bottom corner bands start one pixel below the bottom edge band.
int code(const QRect &window, const QPoint &p, const CaptionButtons &buttons);

bool isResizeCode(int code);
// The window edges a resize code drags; none for other codes.
Qt::Edges edges(int code);
// Resize cursor for a resize code; Qt::ArrowCursor otherwise.
Qt::CursorShape cursorShape(int code);

// The dragged edge as the Windows sizing message names it (1 left, 2 right,
// 3 top, 4 top left, 5 top right, 6 bottom, 7 bottom left, 8 bottom right),
// 0 when no edge is dragged.
int sizingEdge(Qt::Edges edges);

// The sizing rule: an odd width or height grows by one pixel on the side that
// is being dragged (the left or top side when that one is dragged, the right
// or bottom side otherwise), so the window keeps even sizes.
QRect evenSizing(const QRect &proposed, int sizingEdge);

// A window of geometry start, resized by moving the given edges by delta,
// never below minimum (the opposite edges stay), then made even.
QRect resizedGeometry(const QRect &start, Qt::Edges edges, const QPoint &delta, const QSize &minimum);

} // namespace HitTest
} // namespace platform
