#pragma once

#include "framepacing.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>

class QTimer;
class QWidget;
class QWindow;

// The video surface's frames on the clock: a frame waits for its display time
// on a timer (frameDue), and once drawn, the surface's window is composed at
// once; repaints of the window's other widgets wait for that compose while
// frames flow, unless they answer the user's input (FramePacing's rules).
class FrameCompose : public QObject
{
    Q_OBJECT

public:
    // surface: the widget whose window is composed; paused: whether playback
    // is paused now.
    FrameCompose(QWidget *surface, std::function<bool()> paused);

    // A frame is ready (libmpv's next frame information): true when it waits
    // for its display time and frameDue follows, false when it is drawn now.
    bool waitForDisplayTime(bool framePresent, qint64 targetTime, qint64 nowUs);
    // A frame is drawn now: a wait for it is over.
    void frameDrawn();
    // Composes the surface's window now, with the frame just drawn.
    void compose();
    // The surface closes: repaints of its window go through again, and no
    // frame is awaited.
    void stop();

signals:
    void frameDue();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sendCompose(QWidget *top);

    QWidget *m_surface;
    std::function<bool()> m_paused;
    FramePacing m_pacing;
    QElapsedTimer m_clock;
    bool m_stopped = false;
    // The window that composes the frames; a repaint of its other widgets
    // waits on m_heldRepaint for the next frame.
    QPointer<QWidget> m_window;
    // Its QWindow, where the user's input is seen first.
    QPointer<QWindow> m_input;
    bool m_composing = false;
    QTimer *m_heldRepaint = nullptr;
    // Fires at the next frame's display time, so that no render waits for it
    // on this thread.
    QTimer *m_frameDue = nullptr;
};
