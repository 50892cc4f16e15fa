/*
 * Keeps a scroll area's content at its full size by hiding the area's own scroll bars and laying a
 * styled bar of its own over each edge. Each overlay mirrors its hidden twin: range, steps and
 * visibility follow the twin's rangeChanged. The two values are tied in both directions, so wheel
 * scrolling moves the overlay and dragging the overlay scrolls the content. resizeEvent lays the
 * bars out again after the base class has resized the viewport.
 */
#include "overlayscrollarea.h"

#include <QScrollBar>

namespace {

// Matches the 8px extent set in each bar's style sheet.
constexpr int BarThickness = 8;
constexpr int BarInset = 3; // from the edge it lies along

} // namespace

OverlayScrollArea::OverlayScrollArea(QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The area's own bars stay hidden but keep their ranges and the wheel.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the inner bars off, the content widget is sized to the whole viewport.
    setWidgetResizable(true);
    m_vertical = makeOverlay(verticalScrollBar());
    m_horizontal = makeOverlay(horizontalScrollBar());
}

QScrollBar *OverlayScrollArea::overlayBar(Qt::Orientation orientation) const
{
    return orientation == Qt::Vertical ? m_vertical : m_horizontal;
}

QScrollBar *OverlayScrollArea::makeOverlay(QScrollBar *inner)
{
    auto *bar = new QScrollBar(inner->orientation(), this);
    const bool vertical = inner->orientation() == Qt::Vertical;
    bar->setObjectName(vertical ? QStringLiteral("overlayScrollBarV") : QStringLiteral("overlayScrollBarH"));
    const QString kind = vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal");
    const QString extent = vertical ? QStringLiteral("width") : QStringLiteral("height");
    const QString length = vertical ? QStringLiteral("min-height") : QStringLiteral("min-width");
    bar->setStyleSheet(QStringLiteral(
        "QScrollBar:%1 { background: transparent; %2: 8px; margin: 0px; border: none; }"
        "QScrollBar::handle:%1 { background: #666666; border-radius: 4px; %3: 30px; }"
        "QScrollBar::handle:%1:hover { background: #888888; }"
        "QScrollBar::add-line:%1, QScrollBar::sub-line:%1 { border: none; background: transparent; %2: 0px; }"
        "QScrollBar::add-page:%1, QScrollBar::sub-page:%1 { background: transparent; }")
                           .arg(kind, extent, length));
    bar->hide();
    // Example: content 600px tall in a 400px viewport gives the range 0..200, so the bar shows.
    // raise keeps it above the content widget.
    connect(inner, &QScrollBar::rangeChanged, bar, [bar, inner](int min, int max) {
        bar->setRange(min, max);
        bar->setPageStep(inner->pageStep());
        bar->setSingleStep(inner->singleStep());
        bar->setVisible(max > min);
        bar->raise();
    });
    // The two-way link does not loop, since setValue emits valueChanged only when the value
    // actually changes.
    connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    return bar;
}

void OverlayScrollArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    placeBars();
}

void OverlayScrollArea::placeBars()
{
    // The vertical bar spans the full height, and the horizontal one stops short of its column.
    // Example: a 300x200 area puts the vertical bar at x 289 and the horizontal at y 189, 289
    // wide.
    m_vertical->setGeometry(width() - BarThickness - BarInset, 0, BarThickness, height());
    m_horizontal->setGeometry(0, height() - BarThickness - BarInset, width() - BarThickness - BarInset, BarThickness);
}
