#pragma once

#include "hittest.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>

class QMouseEvent;
class QWidget;
class QWindow;

namespace platform {

// Gives a frameless top-level widget the frame a window manager would: resize
// cursors on its 8 px border, resizing there, moving by the caption strip and
// the three caption buttons of the strip acting as the system's. It asks the
// window system first (QWindow::startSystemResize/startSystemMove) and drags
// the geometry itself where no window manager answers.
class FramelessHelper : public QObject
{
    Q_OBJECT

public:
    explicit FramelessHelper(QWidget *window);

    // Whether the frame acts at all (off while maximised or full screen).
    void setActivePredicate(std::function<bool()> active) { m_active = std::move(active); }
    // Screen rectangles of the title-bar buttons, asked for at each hit test.
    void setCaptionButtons(std::function<HitTest::CaptionButtons()> buttons) { m_buttons = std::move(buttons); }

    // The code for a point in screen coordinates, HitTest::Client while inactive.
    int hitTest(const QPoint &globalPos) const;
    // A drag of the helper's own (no window manager) is under way.
    bool isDragging() const { return m_dragCode != 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attach();
    bool isActive() const;
    bool handleMouse(QMouseEvent *event);
    void updateCursor(int code, const QPoint &localPos);
    void captionButtonAction(int code);

    QPointer<QWidget> m_widget;
    QPointer<QWindow> m_window;
    std::function<bool()> m_active;
    std::function<HitTest::CaptionButtons()> m_buttons;

    bool m_cursorSet = false;
    int m_dragCode = 0;        // the code a fallback drag started on
    QPoint m_dragStart;        // cursor, screen coordinates
    QRect m_dragGeometry;      // window geometry when the drag started
    int m_pressedButton = 0;   // caption button code waiting for its release
};

} // namespace platform
