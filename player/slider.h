#pragma once

#include <QElapsedTimer>
#include <QSlider>
#include <QTimer>

// The player's time line: reports the hovered position and value, and a left
// click on the groove jumps the handle there at once instead of paging.
class Slider : public QSlider
{
    Q_OBJECT

public:
    explicit Slider(QWidget *parent = nullptr);

signals:
    void onEnter();
    void onLeave();
    void onHover(int pos, int value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // A new value is drawn only when it moves the handle by a pixel: the
    // player sets the value with every frame. A value set from outside (the
    // playing video) moves the handle at most every HeldMoveMs; the user's
    // own moves (a drag, a click, the wheel) are drawn at once.
    void sliderChange(SliderChange change) override;

private:
    int pixelPosToRangeValue(int pos) const;
    int handlePixel() const;

    int m_paintedPixel = -1;  // where the handle stood at the last paint
    QElapsedTimer m_sincePaint;
    QTimer m_heldMove;         // draws a held move when its time has come
    bool m_userAction = false; // the value about to change is the user's
};
