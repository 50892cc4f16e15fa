// The player window's frame: painting, mouse, maximising, full screen, the episode panel and drops.
#include "widget.h"

#include "dbutils.h"
#include "mpvwidget.h"
#include "playerwindowrules.h"
#include "playlistmanager.h"
#include "widgetform.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

bool Widget::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    return QWidget::nativeEvent(eventType, message, result);
}

void Widget::paintEvent(QPaintEvent *event)
{
    // Outside full screen and maximising, the window is painted as a black rounded rectangle with
    // 8-pixel corners. Otherwise the whole rectangle is filled and any window mask is cleared, so
    // no corner is cut off.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_isFullScreen && !(windowState() & Qt::WindowMaximized) && !m_isMaximized) {
        QPainterPath path;
        path.addRoundedRect(rect(), 8, 8);
        painter.fillPath(path, Qt::black);
    } else {
        painter.fillRect(rect(), Qt::black);
        clearMask();
    }
    QWidget::paintEvent(event);
}

void Widget::changeEvent(QEvent *event)
{
    // A state change decides between rounded and square painting, so the window is repainted.
    if (event->type() == QEvent::WindowStateChange)
        update();
    QWidget::changeEvent(event);
}

void Widget::mousePressEvent(QMouseEvent *event)
{
    // Once closing has begun, mouse input is swallowed rather than handed to Qt; the move and
    // release handlers do the same.
    if (m_isClosing) {
        event->accept();
        return;
    }
    // Only a left press inside the title bar starts a drag. The offset between the cursor and the
    // frame's corner is kept so that mouseMoveEvent can move the window without a jump.
    if (event->button() == Qt::LeftButton && m_titleBar
        && m_titleBar->geometry().contains(event->position().toPoint())) {
        m_dragging = true;
        m_dragPosition = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void Widget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_isClosing) {
        event->accept();
        return;
    }
    // The window follows the cursor while the drag flag is set and the left button is still held,
    // keeping the offset taken at the press.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragPosition);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void Widget::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_isClosing) {
        event->accept();
        return;
    }
    // Any left release clears the drag flag, even when no drag had started.
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void Widget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        qDebug() << "mouseDoubleClickEvent 处理鼠标双击事件 isVideoPlayed=" << isVideoPlayed;
    QWidget::mouseDoubleClickEvent(event);
}

void Widget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    qDebug() << "Widget resizeEvent width=" << width() << " height=" << height();
    // An odd width or height is rounded down to even on the next event-loop pass; for example,
    // 801x601 becomes 800x600. A maximised window keeps the size the system gave it.
    if (((width() | height()) & 1) && !m_isMaximized) {
        QTimer::singleShot(0, this, [this] { resize(width() & ~1, height() & ~1); });
    }
    // The panel width is recomputed for the new size. With the panel open, its contents are laid
    // out again after 10 ms, and the overlays and toggle button are placed both now and then.
    m_playlistWidth = playlistPanelWidth();
    if (m_playlistOpen && m_playlistManager) {
        m_playlistManager->setPlaylistVisible(true);
        QTimer::singleShot(10, this, [this] {
            m_playlistManager->updateLayout();
            m_playlistManager->refreshPlaylistDisplay();
            positionOverlays();
            updatePlaylistButtonPosition();
        });
    }
    positionOverlays();
    updatePlaylistButtonPosition();
}

void Widget::updatePlaylistButtonPosition()
{
    QToolButton *button = ui->playlistToggleBtn;
    // The toggle button sits at the right edge, or against the left edge of an open panel, centred
    // vertically.
    const int x = m_playlistOpen ? width() - m_playlistWidth - button->width() : width() - button->width();
    button->move(x, (height() - button->height()) / 2);
    button->raise();
}

void Widget::onMaximizeButtonClicked()
{
    // From full screen the button only leaves full screen. Otherwise it swaps between maximised
    // and normal; m_isMaximized is set before showMaximized, so the resize that follows already
    // skips the even rounding.
    if (m_isFullScreen) {
        toggleFullScreen();
    } else if (m_isMaximized) {
        showNormal();
        m_isMaximized = false;
    } else {
        m_isMaximized = true;
        showMaximized();
    }
    updateMaxButtonState();
}

void Widget::updateMaxButtonState()
{
    if (!m_maxBtn)
        return;
    m_maxBtn->setChecked(m_isMaximized);
    m_maxBtn->update();
}

void Widget::updateButtonIcons()
{
    updateMaxButtonState();
}

void Widget::toggleFullScreen()
{
    if (!m_isFullScreen) {
        // On entering full screen, the maximised state is kept for the way back, along with the
        // normal geometry when the window was not maximised.
        m_wasMaximized = isMaximized();
        if (!m_wasMaximized)
            m_normalGeometry = geometry();
        if (!m_playlistOpen)
            ui->playlistToggleBtn->hide();

        // The time line container and the button row leave the content layout. They move into a
        // translucent bar laid over the video surface, 50 pixels above its bottom and 70% of the
        // primary screen's available width wide.
        ui->verticalLayout_content->removeWidget(ui->sliderContainer);
        ui->verticalLayout_content->removeWidget(ui->widget);
        // Deleted now, not later: a widget takes a new layout only once the
        // old one is gone, and one it refuses is owned by nobody.
        delete m_mpv->layout();

        auto *overlay = new QVBoxLayout(m_mpv);
        overlay->setContentsMargins(0, 0, 0, 50);
        overlay->setSpacing(0);
        overlay->addStretch();

        m_fullScreenControls = new QWidget();
        m_fullScreenControls->setObjectName(QStringLiteral("FullScreenControlContainer"));
        m_fullScreenControls->setStyleSheet(QStringLiteral(
            "QWidget#FullScreenControlContainer {    background-color: rgba(0, 0, 0, 150);    border-radius: 8px;}"));
        auto *controls = new QVBoxLayout(m_fullScreenControls);
        controls->setContentsMargins(10, 5, 10, 5);
        controls->setSpacing(0);
        controls->addWidget(ui->sliderContainer);
        controls->addWidget(ui->widget);

        overlay->addWidget(m_fullScreenControls, 0, Qt::AlignHCenter);
        if (QScreen *screen = QGuiApplication::primaryScreen())
            m_fullScreenControls->setFixedWidth(static_cast<int>(0.7 * screen->availableGeometry().width()));

        if (m_titleBar)
            m_titleBar->hide();
        // The bar and the cursor start hidden. m_cursorTimer is started with a 3-second interval
        // and is stopped again on leaving.
        m_fullScreenControls->hide();
        QApplication::setOverrideCursor(Qt::BlankCursor);
        showFullScreen();
        m_cursorTimer->start(3000);
    } else {
        // On leaving, the bar is shown and both rows are taken out of its layout. They are handed
        // back to the scroll area's parent before the bar is deleted later, so deleting the bar
        // does not delete them.
        setFullScreenControlsVisible(true);
        if (m_fullScreenControls) {
            if (QLayout *controls = m_fullScreenControls->layout()) {
                controls->removeWidget(ui->sliderContainer);
                controls->removeWidget(ui->widget);
            }
        }
        QWidget *holder = ui->scrollArea->parentWidget();
        ui->sliderContainer->setParent(holder);
        ui->widget->setParent(holder);
        if (m_fullScreenControls) {
            m_fullScreenControls->deleteLater();
            m_fullScreenControls = nullptr;
        }
        // The overlay layout is removed from the video surface. Each row is then put back only if
        // it is missing, at positions 0 to 2 starting with the scroll area.
        delete m_mpv->layout();

        if (ui->verticalLayout_content->indexOf(ui->scrollArea) < 0)
            ui->verticalLayout_content->insertWidget(0, ui->scrollArea);
        if (ui->verticalLayout_content->indexOf(ui->sliderContainer) < 0)
            ui->verticalLayout_content->insertWidget(1, ui->sliderContainer);
        if (ui->verticalLayout_content->indexOf(ui->widget) < 0)
            ui->verticalLayout_content->insertWidget(2, ui->widget);
        ui->sliderContainer->show();
        ui->widget->show();

        if (m_playlistManager) {
            ui->playlistToggleBtn->show();
            ui->playlistToggleBtn->raise();
        }
        if (m_titleBar)
            m_titleBar->show();
        m_cursorTimer->stop();
        QApplication::restoreOverrideCursor();

        // The geometry kept on entry is restored only for a window that was not maximised, and the
        // content layout is then recomputed at once.
        if (!m_wasMaximized) {
            setGeometry(m_normalGeometry);
            showNormal();
        } else {
            showMaximized();
        }
        ui->verticalLayout_content->invalidate();
        ui->verticalLayout_content->activate();
    }

    // The flag flips only after the work, so every check above saw the old state.
    m_isFullScreen = !m_isFullScreen;
    updateButtonIcons();
    ui->FullScreenBtn->setChecked(m_isFullScreen);
    update();
}

void Widget::checkMouseMovement()
{
    qDebug() << "checkMouseMovement";
    const QPoint pos = QCursor::pos();
    // A moved cursor brings back the cursor, the bar and, with the panel closed, the toggle
    // button. An unmoved cursor hides them once, because m_controlsShown is cleared by the first
    // hide.
    if (pos != m_lastCursorPos) {
        m_lastCursorPos = pos;
        m_controlsShown = true;
        QApplication::restoreOverrideCursor();
        if (!m_playlistOpen) {
            ui->playlistToggleBtn->show();
            ui->playlistToggleBtn->raise();
        }
        setFullScreenControlsVisible(true);
    } else if (m_controlsShown) {
        m_controlsShown = false;
        QApplication::setOverrideCursor(Qt::BlankCursor);
        setFullScreenControlsVisible(false);
        if (!m_playlistOpen)
            ui->playlistToggleBtn->hide();
    }
}

void Widget::togglePlaylist()
{
    playlistPanel();
    // A click while the animation runs is dropped. Otherwise the open flag flips at once, and the
    // width animates from 0 to the panel width on opening and back to 0 on closing.
    if (m_playlistAnimation->state() == QAbstractAnimation::Running)
        return;
    m_playlistOpen = !m_playlistOpen;
    m_playlistWidth = playlistPanelWidth();
    ui->playlistToggleBtn->hide();

    // The video column's share of the row; the panel's own width is animated.
    ui->horizontalLayout_main->setStretch(0, m_playlistOpen ? 8 : 10);
    m_playlistAnimation->setStartValue(m_playlistOpen ? 0 : m_playlistWidth);
    m_playlistAnimation->setEndValue(m_playlistOpen ? m_playlistWidth : 0);
    m_playlistAnimation->start();

    // The previous finished handler is removed before a new one is connected, so each animation
    // runs one handler. It sets the panel's visibility to the flag, then after 50 ms places
    // overlays and button and refreshes an opened panel.
    disconnect(m_playlistAnimation, &QPropertyAnimation::finished, this, nullptr);
    connect(m_playlistAnimation, &QPropertyAnimation::finished, this, [this] {
        m_playlistManager->setPlaylistVisible(m_playlistOpen);
        QTimer::singleShot(50, this, [this] {
            positionOverlays();
            updatePlaylistButtonPosition();
            ui->playlistToggleBtn->show();
            ui->playlistToggleBtn->raise();
            updatePlaylistButtonPosition();
            if (m_playlistOpen) {
                m_playlistManager->updateLayout();
                m_playlistManager->refreshPlaylistDisplay();
            }
        });
    });
}

void Widget::slot_playlistImgClicked()
{
    qDebug() << "slot_playlistImgClicked";
    if (m_isFullScreen)
        toggleFullScreen();
    // Unlike the SVIP button, an "eternal" tag also goes to the jumpvip message.
    if (m_userTag == QStringLiteral("free") || m_userTag == QStringLiteral("eternal"))
        emit sig_player_message(QStringLiteral("jumpvip"));
    else
        emit sig_jump_svip();
}

void Widget::dragEnterEvent(QDragEnterEvent *event)
{
    // Only drags carrying URLs are accepted, so other drags never reach dropEvent.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void Widget::dropEvent(QDropEvent *event)
{
    const auto urls = event->mimeData()->urls();
    // The first URL that maps to a local path is played and the rest are ignored. URLs that are
    // not local give an empty path and are skipped.
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        qDebug() << "拖入的文件名称:" << path;
        if (!path.isEmpty()) {
            // The dropped file is no service file: what the window keeps under
            // the fid (position, cover) belongs to the video being left.
            if (m_lastPosition > 0 && m_db && PlayerWindowRules::isUsableFid(m_fid))
                m_db->saveLastPlayTime(m_fid, m_uid, m_lastPosition);
            m_fid.clear();
            PlayVideo(path, false);
            return;
        }
    }
}

bool Widget::eventFilter(QObject *obj, QEvent *event)
{
    const QEvent::Type type = event->type();
    // The loading animation decodes its frames only while it can be seen
    // (hidden by playback, or with the whole window).
    if (obj == m_loadingLabel && (type == QEvent::Show || type == QEvent::Hide)) {
        if (QMovie *movie = m_loadingLabel->movie()) {
            if (type == QEvent::Show)
                movie->start();
            else
                movie->stop();
        }
    }
    // While closing, mouse and key events of every filtered object are consumed.
    if (m_isClosing
        && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
            || type == QEvent::MouseButtonDblClick || type == QEvent::KeyPress || type == QEvent::KeyRelease)) {
        event->accept();
        return true;
    }
    // While the volume pop-up is shown, key presses reach the window's own key handling, whichever
    // filtered object received them.
    if (m_volumePopupShown && type == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    // However the pop-up went (the timer, the hover poll, the window
    // system), its state goes with it.
    if (obj == m_volumePopup && type == QEvent::Hide) {
        m_volumePopupShown = false;
        m_volumePopupByKey = false;
        ui->VolumeBtn->setAttribute(Qt::WA_UnderMouse, false);
        ui->VolumeBtn->update();
    }
    // The pop-up's painting is done here and the event is consumed, so its own painting does not
    // run. It shows as a translucent dark rounded rectangle.
    if (obj == m_volumePopup && type == QEvent::Paint) {
        QPainter painter(m_volumePopup);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(m_volumePopup->rect(), 8, 8);
        painter.fillPath(path, QColor(28, 28, 28, 178));
        return true;
    }
    return QWidget::eventFilter(obj, event);
}
