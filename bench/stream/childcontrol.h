#pragma once
// The side of a player process that the stream bench drives (the real player
// window or the minimal peer): it tells the bench on stdout where its video
// surface lies inside its top-level X window, and takes commands on stdin.
//
//   out: "surface WINID X Y W H"   at start and whenever the surface moves
//        "seeked MS"               the position a seek went to, in ms
//        "rect NAME X Y W H"        where a control lies in the window (device
//                                  pixels), or "rect NAME -" when it has none
//        "done NAME"               a press or a hover was given
//        "stats CPU PAINTS COMPOSES DROPPED"
//                                  since start: the GUI thread's CPU time
//                                  in ns, paint events of the window's
//                                  widgets other than the surface, composes
//                                  of the surface into the window, and the
//                                  frames libmpv dropped (-1 if unknown)
//   in:  "seek MS"                 seek as this player's user would
//        "rect NAME"
//        "press NAME"              a click on the control, as the user's
//        "hover NAME"              the pointer moved onto the control (through
//                                  the display), or away from the window for "-"
//        "stats"
//        "quit"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QOpenGLWidget>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <functional>
#include <unistd.h>

class ChildControl : public QObject
{
public:
    // seek(ms) seeks and returns where it went; dropped() gives libmpv's
    // count of dropped frames.
    ChildControl(QWidget *top, QWidget *surface, std::function<int(int)> seek, std::function<qint64()> dropped)
        : m_top(top), m_surface(surface), m_seek(std::move(seek)), m_dropped(std::move(dropped)),
          m_stdin(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_stdin, &QSocketNotifier::activated, this, [this] { readCommands(); });
        qApp->installEventFilter(this);
        if (auto *gl = qobject_cast<QOpenGLWidget *>(surface))
            QObject::connect(gl, &QOpenGLWidget::frameSwapped, this, [this] { ++m_composes; });
    }

    // The window's controls by name, and how one is clicked; a player without
    // controls gives none.
    void setControls(std::function<QWidget *(const QByteArray &)> find, std::function<void(QWidget *)> press)
    {
        m_find = std::move(find);
        m_press = std::move(press);
    }

    void reportSurface()
    {
        if (!m_top->isVisible())
            return;
        const QPoint at = m_surface->mapTo(m_top, QPoint(0, 0));
        const qreal ratio = m_surface->devicePixelRatioF();
        std::printf("surface %llu %d %d %d %d\n", static_cast<unsigned long long>(m_top->winId()),
                    int(at.x() * ratio), int(at.y() * ratio), int(m_surface->width() * ratio),
                    int(m_surface->height() * ratio));
        std::fflush(stdout);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            if (watched != m_surface && watched->isWidgetType()
                && (watched == m_top || m_top->isAncestorOf(static_cast<QWidget *>(watched))))
                ++m_paints;
            return false;
        }
        if ((watched == m_top || watched == m_surface)
            && (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show))
            reportSurface();
        return false;
    }

private:
    void readCommands()
    {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        m_pending.append(chunk, int(n));
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            if (line.startsWith("seek ")) {
                const int went = m_seek(line.mid(5).toInt());
                std::printf("seeked %d\n", went);
                std::fflush(stdout);
            } else if (line.startsWith("rect ")) {
                const QByteArray name = line.mid(5);
                QWidget *w = m_find ? m_find(name) : nullptr;
                if (w && w->isVisible()) {
                    const QPoint at = w->mapTo(m_top, QPoint(0, 0));
                    const qreal ratio = w->devicePixelRatioF();
                    std::printf("rect %s %d %d %d %d\n", name.constData(), int(at.x() * ratio), int(at.y() * ratio),
                                int(w->width() * ratio), int(w->height() * ratio));
                } else {
                    std::printf("rect %s -\n", name.constData());
                }
                std::fflush(stdout);
            } else if (line.startsWith("press ") || line.startsWith("hover ")) {
                const QByteArray name = line.mid(6);
                QWidget *w = m_find && name != "-" ? m_find(name) : nullptr;
                if (line.startsWith("press ")) {
                    if (w && m_press)
                        m_press(w);
                } else {
                    // Through the display, as a real pointer: the window hears
                    // the enter and leave events from the X server.
                    QCursor::setPos(w ? w->mapToGlobal(w->rect().center())
                                      : m_top->mapToGlobal(QPoint(m_top->width() + 40, m_top->height() + 40)));
                }
                std::printf("done %s\n", name.constData());
                std::fflush(stdout);
            } else if (line == "stats") {
                timespec cpu{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
                std::printf("stats %lld %lld %lld %lld\n", qlonglong(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec,
                            m_paints, m_composes, qlonglong(m_dropped()));
                std::fflush(stdout);
            } else if (line == "quit") {
                QCoreApplication::quit();
            }
        }
    }

    QWidget *m_top;
    QWidget *m_surface;
    std::function<int(int)> m_seek;
    std::function<qint64()> m_dropped;
    std::function<QWidget *(const QByteArray &)> m_find;
    std::function<void(QWidget *)> m_press;
    QSocketNotifier m_stdin;
    QByteArray m_pending;
    qlonglong m_paints = 0;
    qlonglong m_composes = 0;
};
