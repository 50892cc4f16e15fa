#pragma once

#include <QSlider>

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
    // player sets the value with every frame.
    void sliderChange(SliderChange change) override;

private:
    int pixelPosToRangeValue(int pos) const;
    int handlePixel() const;

    int m_paintedPixel = -1;  // where the handle stood at the last paint
};
