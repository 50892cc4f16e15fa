/*
 * Gives a frameless top-level widget its frame behaviour by filtering events of both the widget
 * and its native QWindow. Widget events only keep the filter on the current native window. Mouse
 * events on that window go through hitTest, which asks HitTest::code about the widget's frame
 * geometry. The result then either asks the window system to move or resize, falls back to a drag
 * of the geometry on each move, changes the resize cursor, or acts as a caption button on release.
 * While a fallback drag runs, every mouse event belongs to it.
 */
#include "framelesshelper.h"

#include <QCursor>
#include <QDebug>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace platform {

// Parented to the widget, so the helper is deleted with it.
FramelessHelper::FramelessHelper(QWidget *window)
    : QObject(window), m_widget(window)
{
    // The native window may come later, at the first show.
    window->installEventFilter(this);
    attach();
}

void FramelessHelper::attach()
{
    // Moves the filter from the old native window to the current one; a null handle just drops the
    // old window, and an unchanged handle does nothing.
    QWindow *handle = m_widget ? m_widget->windowHandle() : nullptr;
    if (handle == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = handle;
    // The window sees the mouse before any child widget does.
    if (m_window)
        m_window->installEventFilter(this);
}

bool FramelessHelper::isActive() const
{
    if (!m_widget || !m_window)
        return false;
    // Maximised, minimised and full-screen windows get no border or caption, so every point is
    // Client.
    if (m_widget->isFullScreen() || m_widget->isMaximized() || m_widget->isMinimized())
        return false;
    return !m_active || m_active();
}

int FramelessHelper::hitTest(const QPoint &globalPos) const
{
    if (!isActive())
        return HitTest::Client;
    const HitTest::CaptionButtons buttons = m_buttons ? m_buttons() : HitTest::CaptionButtons{};
    return HitTest::code(m_widget->frameGeometry(), globalPos, buttons);
}

bool FramelessHelper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget) {
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
            attach();
        // Widget events are never consumed; they only keep the window filter current.
        return false;
    }
    if (watched != m_window || !m_window)
        return false;

    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return handleMouse(static_cast<QMouseEvent *>(event));
    case QEvent::Leave:
        // A pointer leaving the window drops the resize cursor, unless a fallback drag still holds
        // it.
        if (m_cursorSet && m_dragCode == 0) {
            m_cursorSet = false;
            m_window->unsetCursor();
        }
        return false;
    default:
        return false;
    }
}

bool FramelessHelper::handleMouse(QMouseEvent *event)
{
    const QPoint global = event->globalPosition().toPoint();

    // A drag of our own runs to its release whatever the state says.
    if (m_dragCode != 0) {
        if (event->type() == QEvent::MouseMove) {
            // The offset is always taken from the press, not from the last move: a drag started at
            // (500, 300) and now at (520, 310) moves or resizes the recorded geometry by (20, 10),
            // so each move places the window afresh.
            const QPoint delta = global - m_dragStart;
            if (HitTest::isResizeCode(m_dragCode)) {
                // At least 1 by 1 pixel, so a zero minimum size cannot collapse the window.
                const QSize minimum = m_widget->minimumSize().expandedTo(QSize(1, 1));
                m_widget->setGeometry(HitTest::resizedGeometry(m_dragGeometry, HitTest::edges(m_dragCode), delta, minimum));
            } else {
                m_widget->move(m_dragGeometry.topLeft() + delta);
            }
        } else if (event->type() == QEvent::MouseButtonRelease && event->button() == Qt::LeftButton) {
            m_dragCode = 0;
        }
        return true;
    }

    const int code = hitTest(global);
    switch (event->type()) {
    case QEvent::MouseMove:
        if (event->buttons() == Qt::NoButton)
            updateCursor(code, event->position().toPoint());
        return false;
    case QEvent::MouseButtonPress:
        if (event->button() != Qt::LeftButton)
            return false;
        if (HitTest::isResizeCode(code)) {
            // The press is recorded for the drag above only when the window system declines; it is
            // consumed either way, so no widget below sees it.
            if (!m_window->startSystemResize(HitTest::edges(code))) {
                m_dragCode = code;
                m_dragStart = global;
                m_dragGeometry = m_widget->geometry();
            }
            return true;
        }
        if (code == HitTest::Caption) {
            if (!m_window->startSystemMove()) {
                m_dragCode = code;
                m_dragStart = global;
                m_dragGeometry = m_widget->frameGeometry();
            }
            return true;
        }
        // A caption button acts only if the release lands on the same button; pressing it and
        // releasing elsewhere cancels it.
        if (code == HitTest::Close || code == HitTest::MaxButton || code == HitTest::MinButton) {
            m_pressedButton = code;
            return true;
        }
        // Any other left press forgets a pending button.
        m_pressedButton = 0;
        return false;
    case QEvent::MouseButtonRelease:
        if (m_pressedButton != 0 && event->button() == Qt::LeftButton) {
            const int pressed = m_pressedButton;
            m_pressedButton = 0;
            if (pressed == code)
                captionButtonAction(code);
            return true;
        }
        return false;
    case QEvent::MouseButtonDblClick:
        // The border and the strip belong to the frame, not to the widgets below.
        return code != HitTest::Client;
    default:
        return false;
    }
}

void FramelessHelper::updateCursor(int code, const QPoint &localPos)
{
    if (HitTest::isResizeCode(code)) {
        const Qt::CursorShape shape = HitTest::cursorShape(code);
        // The cursor is set only when its shape changes, so a steady hover does not reset it on
        // each move.
        if (!m_cursorSet || m_window->cursor().shape() != shape)
            m_window->setCursor(shape);
        m_cursorSet = true;
        return;
    }
    // Outside the border the cursor is restored once, then left to the widgets.
    if (!m_cursorSet)
        return;
    m_cursorSet = false;
    // Back to the cursor of the widget under the pointer.
    QWidget *under = m_widget->childAt(localPos);
    m_window->setCursor(under ? under->cursor() : m_widget->cursor());
}

void FramelessHelper::captionButtonAction(int code)
{
    // What the system does with its caption buttons; the window's own state
    // (its maximise flag) is not told, as with the native frame.
    if (code == HitTest::Close) {
        m_widget->close();
    } else if (code == HitTest::MaxButton) {
        if (m_widget->isMaximized())
            m_widget->showNormal();
        else
            m_widget->showMaximized();
    } else if (code == HitTest::MinButton) {
        m_widget->showMinimized();
    }
}

} // namespace platform
