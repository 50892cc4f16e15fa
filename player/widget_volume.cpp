// The player window's volume pop-up and speed menu, and the hover that opens and closes them.
#include "widget.h"

#include "mpvwidget.h"
#include "playercommands.h"
#include "widgetform.h"

#include <QAction>
#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

const char *const volumeButtonTemplate =
    "#VolumeBtn{    border-image: url(%1);    width: 25px;    height: 25px;    background: transparent;"
    "    border: none;}#VolumeBtn:hover{    border-image: url(%2);}";

const char *const speedButtonOpen =
    "#MediaSpeedBtn {    background-color: transparent;    color: #ffffff;    font-size: 16px;"
    "    font-weight: 600;    border: none;}";
const char *const speedButtonClosed =
    "#MediaSpeedBtn {    background-color: transparent;    color: #cccccc;    font-size: 16px;"
    "    font-weight: 600;    border: none;}";

} // namespace

// The slider value goes straight to mpv's volume. Any value below 1 counts as muted, so 0 switches
// to the mute icon. While the pop-up is open, each change restarts the 3 s hide timer, so dragging
// keeps it up.
void Widget::slot_AudioValue_seek(int vol)
{
    m_mpv->setProperty(QStringLiteral("volume"), vol);
    isMuted = vol < 1;
    updateVolumeButtonState(vol);
    if (m_volumePopup && m_volumePopup->isVisible())
        m_volumeHideTimer->start(3000);
}

void Widget::saveVolume(int volume)
{
    // Only a change made in this window is written: a window on its way out
    // must not put back a value that a newer window has replaced.
    if (!m_settings || volume == m_savedVolume)
        return;
    // With the cached value, repeating the same volume writes once. For example, saving 40 twice
    // stores "lastvolume" a single time.
    m_savedVolume = volume;
    m_settings->setValue(QStringLiteral("lastvolume"), volume);
}

void Widget::slot_AudioValue_seek()
{
    // The argument-less form reads the slider itself, for connections whose signal carries no
    // value.
    slot_AudioValue_seek(m_volumeSlider->value());
}

void Widget::updateVolumeButtonState(int volume)
{
    // Either the muted flag or a zero volume gives the mute images.
    const bool mute = isMuted || volume == 0;
    const QString icon = mute ? QStringLiteral(":/resource/cont-mute.png") : QStringLiteral(":/resource/cont-volume.png");
    const QString hover = mute ? QStringLiteral(":/resource/cont-mute-hover.png")
                               : QStringLiteral(":/resource/cont-volume-hover.png");
    // %1 is the normal image and %2 the hover image. This sheet replaces the whole sheet the form
    // set, including its 30 px size.
    ui->VolumeBtn->setStyleSheet(QString::fromLatin1(volumeButtonTemplate).arg(icon, hover));
}

void Widget::showVolumePopup()
{
    // An already open pop-up is left alone: its timer is not restarted and its keyboard flag is
    // kept.
    if (!m_volumePopup || m_volumePopup->isVisible())
        return;
    placeAndShowVolumePopup(true);
    qDebug() << "showVolumePopup: 显示音量弹窗（键盘触发）";
}

void Widget::showVolumePopupByHover()
{
    if (!m_volumePopup || m_volumePopup->isVisible())
        return;
    // The button is forced to draw its hover image while the pop-up is open, even when the cursor
    // has moved onto the pop-up. hideVolumePopup clears this again.
    ui->VolumeBtn->setAttribute(Qt::WA_UnderMouse, true);
    ui->VolumeBtn->update();
    placeAndShowVolumePopup(false);
    qDebug() << "showVolumePopupByHover: 通过悬浮显示音量弹窗";
}

void Widget::placeAndShowVolumePopup(bool byKey)
{
    // Centred 5 px above the button, or below it when the screen ends above.
    const QPoint b = ui->VolumeBtn->mapToGlobal(QPoint(0, 0));
    // For a button at global (800,900), 25 px wide, and a 40×150 pop-up: x = 800 − (40−25)/2 = 793
    // and y = 900 − 155 = 745.
    int x = b.x() - (m_volumePopup->width() - ui->VolumeBtn->width()) / 2;
    int y = b.y() - (m_volumePopup->height() + 5);
    if (QScreen *screen = QGuiApplication::screenAt(b)) {
        const QRect available = screen->availableGeometry();
        // std::clamp needs its low bound not above its high bound. The std::max keeps this true
        // when the pop-up is wider than the screen, which pins it to the left edge.
        x = std::clamp(x, available.left(), std::max(available.left(), available.right() - m_volumePopup->width()));
        if (y < available.top())
            y = b.y() + ui->VolumeBtn->height() + 5;
    }
    m_volumePopup->move(x, y);
    m_volumePopup->show();
    m_volumePopup->raise();
    m_volumePopupShown = true;
    // A keyboard-opened pop-up is ignored by the hover-leave branch of updateHoverState. It closes
    // on the timer or by an explicit hide.
    m_volumePopupByKey = byKey;
    m_volumeHideTimer->start(3000);
}

void Widget::hideVolumePopup()
{
    // Flags and the forced hover state are reset only on a real hide, not when nothing is shown.
    if (!m_volumePopup || !m_volumePopup->isVisible())
        return;
    m_volumePopup->hide();
    m_volumePopupShown = false;
    m_volumePopupByKey = false;
    ui->VolumeBtn->setAttribute(Qt::WA_UnderMouse, false);
    ui->VolumeBtn->update();
    qDebug() << "hideVolumePopup: 隐藏音量弹窗";
}

void Widget::onVolumeHideTimeout()
{
    // Not while the user is over it: wait for another period instead.
    if (isPointInVolumePopup(QCursor::pos())) {
        m_volumeHideTimer->start(3000);
        return;
    }
    hideVolumePopup();
}

void Widget::updateHoverState()
{
    // Each call compares the current global cursor position with the speed button, the speed menu
    // and the volume button and pop-up. It opens or closes the speed menu and the volume pop-up to
    // match.
    const QPoint p = QCursor::pos();
    // When the window is inactive, minimised or hidden, this only closes things and never opens
    // them.
    if (!isActiveWindow() || isMinimized() || isHidden()) {
        if (m_speedMenu.isVisible())
            hideSpeedMenu();
        // A server pop-up over the player takes the focus; the volume pop-up
        // stays then, and while the cursor is over it.
        if (m_volumePopup && m_volumePopup->isVisible() && !anyPopupVisible() && !isPointInVolumePopup(p)) {
            qDebug() << "updateHoverState 隐藏音量";
            hideVolumePopup();
        }
        return;
    }

    const bool overSpeed = isPointInButton(p);
    const bool overMenu = m_speedMenu.isVisible() && isPointInMenu(p);
    // The menu stays open while the cursor is on the button or on the menu, and closes once it is
    // on neither.
    if (overSpeed && !m_speedMenu.isVisible())
        showSpeedMenu();
    else if (!overSpeed && !overMenu && m_speedMenu.isVisible())
        hideSpeedMenu();

    const bool overVolume = isPointInVolumeButton(p);
    const bool overPopup = m_volumePopupShown && isPointInVolumePopup(p);
    // Opening returns at once, so the hide check is not made in the same call.
    if (overVolume && !m_volumePopup->isVisible()) {
        showVolumePopupByHover();
        return;
    }
    // Closing needs the cursor off both the button and the pop-up, and the pop-up must have been
    // opened by hover.
    if (!overVolume && !overPopup && m_volumePopupShown && !m_volumePopupByKey) {
        qDebug() << "隐藏音量弹窗（悬浮离开，非键盘触发）";
        hideVolumePopup();
    }
}

bool Widget::isPointInButton(QPoint globalPos)
{
    QToolButton *button = ui->MediaSpeedBtn;
    if (!button->isVisible() || !button->isEnabled() || button->isHidden())
        return false;
    if (!isActiveWindow() && !isVisible())
        return false;
    // A point outside the window's frame never counts, even when it falls inside the 5 px margin
    // around the button.
    if (!frameGeometry().contains(globalPos))
        return false;
    // The 5 px margin widens the hit area. For a 40×40 button, local points from (−5,−5) to
    // (44,44) count.
    return button->rect().adjusted(-5, -5, 5, 5).contains(button->mapFromGlobal(globalPos));
}

bool Widget::isPointInMenu(QPoint globalPos)
{
    if (!m_speedMenuShown)
        return false;
    // The menu opens 5 px above the button. With this 10 px margin plus the button's 5 px, the two
    // hit areas overlap, so moving between them never closes the menu.
    return m_speedMenu.geometry().adjusted(-10, -10, 10, 10).contains(globalPos);
}

bool Widget::isPointInVolumeButton(QPoint globalPos)
{
    if (!ui->VolumeBtn->isVisible())
        return false;
    return ui->VolumeBtn->rect().adjusted(-5, -5, 5, 5).contains(ui->VolumeBtn->mapFromGlobal(globalPos));
}

bool Widget::isPointInVolumePopup(QPoint globalPos)
{
    if (!m_volumePopupShown || !m_volumePopup || !m_volumePopup->isVisible())
        return false;
    // The same 10 px margin bridges the 5 px gap between the volume button and its pop-up.
    return m_volumePopup->geometry().adjusted(-10, -10, 10, 10).contains(globalPos);
}

void Widget::showSpeedMenu()
{
    if (m_speedMenu.isVisible())
        return;
    // The open style shows white text, and hideSpeedMenu restores the grey one.
    ui->MediaSpeedBtn->setStyleSheet(QString::fromLatin1(speedButtonOpen));
    const QSize hint = m_speedMenu.sizeHint();
    const QPoint b = ui->MediaSpeedBtn->mapToGlobal(QPoint(0, 0));
    // The menu is centred over the button, 5 px above it. For example, a button at x=900 that is
    // 40 wide and an 80-wide menu give x = 900 + (40−80)/2 = 880.
    m_speedMenu.popup(QPoint(b.x() + (ui->MediaSpeedBtn->width() - hint.width()) / 2, b.y() - hint.height() - 5));
    m_speedMenuShown = true;
}

void Widget::hideSpeedMenu()
{
    if (!m_speedMenuShown)
        return;
    m_speedMenu.hide();
    m_speedMenuShown = false;
    ui->MediaSpeedBtn->setStyleSheet(QString::fromLatin1(speedButtonClosed));
}

void Widget::slot_onSetTimeSpeed(QAction *action)
{
    hideSpeedMenu();
    action->setChecked(true);
    // The chosen action's trimmed text replaces the button's label. Its data holds the speed as a
    // double, such as 1.5, which is passed to mpv's "speed" property.
    ui->MediaSpeedBtn->setText(action->text().trimmed());
    const double speed = action->data().toDouble();
    m_mpv->setProperty(QStringLiteral("speed"), speed);
    showTips(PlayerCommands::speedTip(speed), 2);
}
