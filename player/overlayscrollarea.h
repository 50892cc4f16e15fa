#pragma once

#include <QScrollArea>

class QScrollBar;

// A scroll area whose bars lie over the edges of its content instead of
// taking room from it: the content keeps the area's whole width whether it
// needs scrolling or not, so widths worked out from the area's width stay
// true. A bar shows only while there is something to scroll that way.
class OverlayScrollArea : public QScrollArea
{
public:
    explicit OverlayScrollArea(QWidget *parent = nullptr);

    QScrollBar *overlayBar(Qt::Orientation orientation) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QScrollBar *makeOverlay(QScrollBar *inner);
    void placeBars();

    QScrollBar *m_vertical = nullptr;
    QScrollBar *m_horizontal = nullptr;
};
