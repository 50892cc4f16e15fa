#include "slider.h"

#include <QDebug>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include <utility>

namespace {
// Each repaint of a widget over the video costs the player window a copy of
// its whole backing store at the next compose: a playing video moves the
// handle four times a second, not with every frame.
constexpr int HeldMoveMs = 250;
} // namespace

Slider::Slider(QWidget *parent) : QSlider(parent)
{
    setOrientation(Qt::Horizontal);
    setMouseTracking(true);
    m_heldMove.setSingleShot(true);
    connect(&m_heldMove, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Every move of the user's (drag, click, wheel, keys) is an action,
    // announced before the value changes.
    connect(this, &QAbstractSlider::actionTriggered, this, [this] { m_userAction = true; });
}

void Slider::mouseMoveEvent(QMouseEvent *event)
{
    const int length = style()->pixelMetric(QStyle::PM_SliderLength) - 1;
    const int span = width() - length;
    const int half = length / 2;
    const int x = event->position().toPoint().x();
    const int value = QStyle::sliderValueFromPosition(minimum(), maximum(), x - half, span, false);
    emit onHover(x, value);
    QSlider::mouseMoveEvent(event);
}

void Slider::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    qDebug("pressed (%d, %d)", pos.x(), pos.y());
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }

    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    if (handle.contains(pos)) {
        QSlider::mousePressEvent(event);
        return;
    }

    // A press on the groove: put the handle's centre under the pointer.
    qDebug("accept");
    event->accept();
    const QPoint centred = pos - (handle.center() - handle.topLeft());
    const int value = pixelPosToRangeValue(orientation() == Qt::Horizontal ? centred.x() : centred.y());
    setSliderPosition(value);
    triggerAction(SliderMove);
    setRepeatAction(SliderNoAction, 500, 50);
    emit sliderMoved(value);
    emit sliderPressed();
}

void Slider::enterEvent(QEnterEvent *event)
{
    emit onEnter();
    QWidget::enterEvent(event);
}

void Slider::leaveEvent(QEvent *event)
{
    emit onLeave();
    QWidget::leaveEvent(event);
}

void Slider::paintEvent(QPaintEvent *event)
{
    m_paintedPixel = handlePixel();
    m_sincePaint.start();
    m_heldMove.stop();
    QSlider::paintEvent(event);
}

void Slider::sliderChange(SliderChange change)
{
    if (change != SliderValueChange) {
        QSlider::sliderChange(change);
        return;
    }
    const bool userAction = std::exchange(m_userAction, false) || isSliderDown();
    if (m_paintedPixel >= 0 && handlePixel() == m_paintedPixel)
        return;
    if (!userAction && m_sincePaint.isValid() && m_sincePaint.elapsed() < HeldMoveMs) {
        if (!m_heldMove.isActive())
            m_heldMove.start(int(HeldMoveMs - m_sincePaint.elapsed()));
        return;
    }
    QSlider::sliderChange(change);
}

// The handle's place at pixel precision over the whole length: it moves on
// screen at most when this changes.
int Slider::handlePixel() const
{
    const int length = orientation() == Qt::Horizontal ? width() : height();
    return QStyle::sliderPositionFromValue(minimum(), maximum(), sliderPosition(), length, invertedAppearance());
}

int Slider::pixelPosToRangeValue(int pos) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);

    int sliderMin;
    int sliderMax;
    if (orientation() == Qt::Horizontal) {
        const int sliderLength = handle.width();
        sliderMin = groove.x();
        sliderMax = groove.right() - sliderLength + 1;
    } else {
        const int sliderLength = handle.height();
        sliderMin = groove.y();
        sliderMax = groove.bottom() - sliderLength + 1;
    }
    return QStyle::sliderValueFromPosition(minimum(), maximum(), pos - sliderMin, sliderMax - sliderMin,
                                           opt.upsideDown);
}
