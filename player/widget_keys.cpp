// The player window's keys.
#include "widget.h"

#include "mpvwidget.h"
#include "widgetform.h"

#include <QDebug>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

void Widget::keyPressEvent(QKeyEvent *event)
{
    // The window's own key events and those forwarded from the video surface both end in
    // processKeyPressEvent.
    qDebug() << "Released Key: 0x" + QString::number(event->key(), 16);
    processKeyPressEvent(event);
}

void Widget::slot_mpvKeyPressed(QKeyEvent *event)
{
    qDebug() << "slot_mpvKeyPressed key=" << event->key();
    processKeyPressEvent(event);
}

void Widget::slot_fullScreenChange()
{
    toggleFullScreen();
}

void Widget::processKeyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    qDebug() << "processKeyPressEvent key=" << key;

    // Each volume step shows the pop-up and lifts mute first. It then clamps the value to the
    // slider's range (99 + 2 with a maximum of 100 gives 100), applies it through
    // slot_AudioValue_seek and restarts the 3-second hide timer.
    auto stepVolume = [this](int delta, const char *log) {
        showVolumePopup();
        if (isMuted) {
            isMuted = false;
            m_mpv->setProperty(QStringLiteral("mute"), QStringLiteral("no"));
        }
        const int v = std::clamp(m_volumeSlider->value() + delta, m_volumeSlider->minimum(), m_volumeSlider->maximum());
        qDebug() << log << m_volumeSlider->maximum() << " minValue=" << m_volumeSlider->minimum() << " value=" << v;
        m_volumeSlider->setValue(v);
        slot_AudioValue_seek(v);
        m_volumeHideTimer->start(3000);
    };

    switch (key) {
    case Qt::Key_Space: {
        qDebug() << "keyPressEvent Key_Space 空格键按下...事件";
        // Space flips the pause button and sets libmpv's pause to match. setChecked emits no
        // clicked signal, so on_MediaPauseBtn_clicked does not run as well.
        const bool old = ui->MediaPauseBtn->isChecked();
        qDebug() << "keyPressEvent Key_Space 空格键按下...old check=" << old;
        ui->MediaPauseBtn->setChecked(!old);
        m_mpv->setProperty(QStringLiteral("pause"), !old);
        qDebug() << "keyPressEvent Key_Space 空格键按下 set check=" << !old;
        break;
    }
    case Qt::Key_VolumeUp:
    case Qt::Key_Up:
        stepVolume(2, "keyPressEvent Key_VolumeUp maxValue=");
        break;
    case Qt::Key_VolumeDown:
    case Qt::Key_Down:
        stepVolume(-2, "keyPressEvent Key_VolumeDown maxValue=");
        break;
    case Qt::Key_VolumeMute: {
        qDebug() << "keyPressEvent Key_F4 ...静音事件";
        // The bar shows 0 while muted, but libmpv keeps its volume, so the
        // sound comes back where it was: this move must not reach libmpv.
        const QSignalBlocker quiet(m_volumeSlider);
        // Muting stores the slider value in m_volumeBeforeMute and shows 0, and unmuting puts that
        // value back. The button state follows what the slider shows.
        if (isMuted) {
            isMuted = false;
            m_mpv->setProperty(QStringLiteral("mute"), QStringLiteral("no"));
            m_volumeSlider->setValue(m_volumeBeforeMute);
        } else {
            isMuted = true;
            m_volumeBeforeMute = m_volumeSlider->value();
            m_mpv->setProperty(QStringLiteral("mute"), QStringLiteral("yes"));
            m_volumeSlider->setValue(0);
        }
        updateVolumeButtonState(m_volumeSlider->value());
        qDebug() << "keyPressEvent Key_F4 ...静音事件 isMuted:" << isMuted;
        break;
    }
    case Qt::Key_Left:
        qDebug() << "keyPressEvent Key_Left 左键按下...事件";
        // Left and Right reuse the step buttons, so they move by 5 seconds with the same tip.
        on_MediaPrevBtn_clicked();
        break;
    case Qt::Key_Right:
        qDebug() << "keyPressEvent Key_Right 右键按下...事件";
        on_MediaPlayBtn_clicked();
        break;
    case Qt::Key_Escape:
        qDebug() << "keyPressEvent ESC...事件";
        // Escape only leaves full screen, while F toggles it either way.
        if (m_isFullScreen)
            toggleFullScreen();
        break;
    case Qt::Key_F:
        qDebug() << "keyPressEvent F...事件";
        toggleFullScreen();
        break;
    default:
        break;
    }
}
