/*
 * Classifies a screen point against a window's frame rectangle and converts between resize codes,
 * edge flags, cursor shapes and the Windows sizing-edge numbers. FramelessHelper calls code() for
 * each mouse event and resizedGeometry() for each move of its own resize drag. That function
 * clamps the moved edges to the minimum size, then rounds the result to an even width and height
 * through sizingEdge() and evenSizing().
 */
#include "hittest.h"

#include <algorithm>

namespace platform {
namespace HitTest {

int code(const QRect &window, const QPoint &p, const CaptionButtons &buttons)
{
    // Right and bottom are exclusive, as in a Windows RECT.
    const int left = window.x();
    const int top = window.y();
    const int right = window.x() + window.width();
    const int bottom = window.y() + window.height();
    const int x = p.x();
    const int y = p.y();
    const int b = BorderWidth;

    // For a window at (100, 100) of 400 by 300, right is 500 and bottom 400, so x 100..107 is the
    // left band and x 492..499 the right band.
    const bool atLeft = left <= x && x < left + b;
    const bool atRight = right - b <= x && x < right;
    const bool atTop = top <= y && y < top + b;
    // The corner test is strict, so y 393..399 (seven rows) makes a bottom corner. At y 392 a side
    // column gives Left or Right, while the middle bottom band covers 392..399.
    const bool atBottomCorner = bottom - b < y && y < bottom;

    if (atLeft && atTop)
        return TopLeft;
    if (atLeft && atBottomCorner)
        return BottomLeft;
    if (atLeft)
        return Left;
    if (atRight && atTop)
        return TopRight;
    if (atRight && atBottomCorner)
        return BottomRight;
    if (atRight)
        return Right;
    if (atTop)
        return Top;
    if (bottom - b <= y && y < bottom)
        return Bottom;
    // Only rows 8..14 from the top reach here, since the top eight rows already returned Top.
    // Buttons are tested close first, then maximise, then minimise, so overlapping rectangles go
    // to the first.
    if (y - top < CaptionHeight) {
        if (buttons.close.contains(p))
            return Close;
        if (buttons.maximize.contains(p))
            return MaxButton;
        if (buttons.minimize.contains(p))
            return MinButton;
        return Caption;
    }
    return Client;
}

bool isResizeCode(int code)
{
    // Codes 10 to 17 are exactly the eight edges and corners.
    return code >= Left && code <= BottomRight;
}

Qt::Edges edges(int code)
{
    switch (code) {
    case Left: return Qt::LeftEdge;
    case Right: return Qt::RightEdge;
    case Top: return Qt::TopEdge;
    case Bottom: return Qt::BottomEdge;
    case TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case TopRight: return Qt::TopEdge | Qt::RightEdge;
    case BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
    }
}

Qt::CursorShape cursorShape(int code)
{
    switch (code) {
    case Left:
    case Right: return Qt::SizeHorCursor;
    case Top:
    case Bottom: return Qt::SizeVerCursor;
    case TopLeft:
    case BottomRight: return Qt::SizeFDiagCursor;
    case TopRight:
    case BottomLeft: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
    }
}

int sizingEdge(Qt::Edges edges)
{
    const bool l = edges.testFlag(Qt::LeftEdge);
    const bool r = edges.testFlag(Qt::RightEdge);
    const bool t = edges.testFlag(Qt::TopEdge);
    const bool b = edges.testFlag(Qt::BottomEdge);
    if (t && l) return 4;
    if (t && r) return 5;
    if (b && l) return 7;
    if (b && r) return 8;
    if (l) return 1;
    if (r) return 2;
    if (t) return 3;
    if (b) return 6;
    return 0;
}

QRect evenSizing(const QRect &proposed, int sizingEdge)
{
    QRect r = proposed;
    // Width 301 dragged on the right (2) becomes 302 with the left kept; dragged on the left (1),
    // the left moves out by one pixel instead and the right is kept.
    if (r.width() & 1) {
        if (sizingEdge == 1 || sizingEdge == 4 || sizingEdge == 7)
            r.setLeft(r.left() - 1);
        else
            r.setWidth(r.width() + 1);
    }
    if (r.height() & 1) {
        if (sizingEdge == 3 || sizingEdge == 4 || sizingEdge == 5)
            r.setTop(r.top() - 1);
        else
            r.setHeight(r.height() + 1);
    }
    return r;
}

QRect resizedGeometry(const QRect &start, Qt::Edges edges, const QPoint &delta, const QSize &minimum)
{
    int left = start.x();
    int top = start.y();
    int right = start.x() + start.width();
    int bottom = start.y() + start.height();
    // Start (100, 100, 400 by 300), left edge, delta (390, 0), minimum width 200: left is min(490,
    // 300) = 300, giving width 200, and the right edge stays at 500.
    if (edges.testFlag(Qt::LeftEdge))
        left = std::min(left + delta.x(), right - minimum.width());
    if (edges.testFlag(Qt::RightEdge))
        right = std::max(right + delta.x(), left + minimum.width());
    if (edges.testFlag(Qt::TopEdge))
        top = std::min(top + delta.y(), bottom - minimum.height());
    if (edges.testFlag(Qt::BottomEdge))
        bottom = std::max(bottom + delta.y(), top + minimum.height());
    return evenSizing(QRect(left, top, right - left, bottom - top), sizingEdge(edges));
}

} // namespace HitTest
} // namespace platform
