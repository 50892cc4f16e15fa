/*
 * Measures libmpv reading one stream, with each measurement in a fresh Player whose prepare call
 * picks the target from url and ours. dumpSeconds times a dump, and can keep the GUI thread half
 * occupied meanwhile. startMs times loadfile up to the playback restart and also reports when the
 * file was loaded.
 */
#include "readbench.h"

#include "inprocessplayer.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

// Half of the GUI thread's time goes to other work while it runs.
class Busy
{
public:
    // When on, a precise 10 ms timer spins for 5 ms on each tick, which takes about half of the
    // thread's event loop. It stops when the object is destroyed.
    explicit Busy(bool on)
    {
        if (!on)
            return;
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            QElapsedTimer t;
            t.start();
            while (t.nsecsElapsed() < 5000000) {
            }
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

} // namespace

double dumpSeconds(const QString &url, bool ours, bool busy)
{
    Player p;
    const QString target = p.prepare(url, ours);
    // Started after prepare, so only the dump itself runs against the busy thread.
    Busy load(busy);
    QElapsedTimer t;
    t.start();
    if (!p.dump(target))
        FAIL("stream dump of %s failed", qPrintable(url));
    return t.nsecsElapsed() / 1e9;
}

double startMs(const QString &url, bool ours, double *opened)
{
    Player p;
    const QString target = p.prepare(url, ours);
    QElapsedTimer t;
    t.start();
    p.command({"loadfile", target.toUtf8().constData()});
    *opened = -1;
    // END_FILE also ends the wait, so a failed load returns its time instead of running to the 30
    // s limit.
    if (!p.waitFor([&](mpv_event *e) {
            if (e->event_id == MPV_EVENT_FILE_LOADED)
                *opened = t.nsecsElapsed() / 1e6;
            return e->event_id == MPV_EVENT_PLAYBACK_RESTART || e->event_id == MPV_EVENT_END_FILE;
        }, 30000))
        FAIL("%s did not start", qPrintable(url));
    return t.nsecsElapsed() / 1e6;
}
