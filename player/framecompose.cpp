#include "framecompose.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <QWidget>

namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Enter:
    case QEvent::Leave:
        return true;
    default:
        return false;
    }
}

} // namespace

FrameCompose::FrameCompose(QWidget *surface, std::function<bool()> paused)
    : QObject(surface)
    , m_surface(surface)
    , m_paused(std::move(paused))
{
    m_clock.start();
    m_heldRepaint = new QTimer(this);
    m_heldRepaint->setSingleShot(true);
    connect(m_heldRepaint, &QTimer::timeout, this, [this] {
        if (m_window)
            sendCompose(m_window);
    });
    m_frameDue = new QTimer(this);
    m_frameDue->setSingleShot(true);
    m_frameDue->setTimerType(Qt::PreciseTimer);
    connect(m_frameDue, &QTimer::timeout, this, &FrameCompose::frameDue);
}

bool FrameCompose::waitForDisplayTime(bool framePresent, qint64 targetTime, qint64 nowUs)
{
    const qint64 waitMs = FramePacing::frameWaitMs(framePresent, targetTime, nowUs);
    if (waitMs <= 0 || m_stopped)
        return false;
    m_frameDue->start(int(waitMs));
    return true;
}

void FrameCompose::frameDrawn()
{
    m_frameDue->stop();
}

void FrameCompose::compose()
{
    QWidget *top = m_surface->window();
    if (m_window != top) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = top;
        top->installEventFilter(this);
    }
    // The user's input reaches the window's QWindow before any widget; a
    // window made anew (new flags, another parent) has a new one.
    QWindow *input = top->windowHandle();
    if (m_input != input) {
        if (m_input)
            m_input->removeEventFilter(this);
        m_input = input;
        if (input)
            input->installEventFilter(this);
    }
    m_heldRepaint->stop();
    m_pacing.composed(m_clock.elapsed());
    sendCompose(top);
}

void FrameCompose::stop()
{
    m_stopped = true;
    m_heldRepaint->stop();
    m_frameDue->stop();
}

void FrameCompose::sendCompose(QWidget *top)
{
    // Marked as ours, so that the filter lets it through.
    m_composing = true;
    QEvent sync(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(top, &sync);
    m_composing = false;
}

bool FrameCompose::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input && isUserInput(event->type())) {
        m_pacing.input(m_clock.elapsed());
        // A repaint held back already keeps Qt from asking for another one:
        // it goes right after this input is handled, with what the input
        // changed.
        if (m_heldRepaint->isActive())
            m_heldRepaint->start(0);
    }
    if (event->type() == QEvent::UpdateRequest && watched == m_window && !m_composing) {
        // Every compose redraws the whole window, the picture included: a
        // repaint asked for while frames come waits for the next frame's
        // compose, within a frame's time.
        if (!m_stopped && m_pacing.repaintWaits(m_clock.elapsed(), m_paused())) {
            if (!m_heldRepaint->isActive())
                m_heldRepaint->start(FramePacing::HeldRepaintMs);
            return true;
        }
        m_heldRepaint->stop();
    }
    return QObject::eventFilter(watched, event);
}
