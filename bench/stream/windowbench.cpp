#include "windowbench.h"

#include "benchsupport.h"

#include <QFile>
#include <QRandomGenerator>

#include <unistd.h>

namespace {

// CPU time (user + system) of a process, in seconds.
double processCpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Waits for a readable frame; -1 after timeoutMs.
int nextFrame(Child &child, ScreenFrames &screen, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs && child.running()) {
        QCoreApplication::processEvents();
        const int f = child.frame(screen);
        if (f >= 0)
            return f;
        QThread::usleep(500);
    }
    return -1;
}

// The time from sending an input until the control's pixels on screen
// differ from before it; -1 when they did not within 2 s.
double lookChangeMs(Child &child, ScreenFrames &screen, const QRect &rect, const QByteArray &input)
{
    const QByteArray before = child.pixels(screen, rect);
    if (before.isEmpty())
        return -1;
    QElapsedTimer t;
    t.start();
    child.send(input);
    while (t.elapsed() < 2000 && child.running()) {
        QCoreApplication::processEvents();
        const QByteArray now = child.pixels(screen, rect);
        if (!now.isEmpty() && now != before)
            return t.nsecsElapsed() / 1e6;
        QThread::usleep(250);
    }
    return -1;
}

// Clicks on the pause button and the pointer onto the full-screen button, while
// the video plays and while it is paused, in turns.
void timeControls(Child &child, ScreenFrames &screen, WindowRun &run, int turns)
{
    const QRect pause = child.controlRect("pause");
    const QRect fullScreen = child.controlRect("fullscreen");
    if (pause.isEmpty() || fullScreen.isEmpty())
        return;
    const auto add = [&run](QList<double> &into, double ms) {
        if (ms >= 0)
            into << ms;
        else
            ++run.lookNeverShown;
    };
    for (int i = 0; i < turns && child.running(); ++i) {
        // Playing: the pointer away, then onto the full-screen button, then away.
        child.send("hover -");
        spin(700);
        add(run.hoverPlayingMs, lookChangeMs(child, screen, fullScreen, "hover fullscreen"));
        child.send("hover -");
        spin(700);
        // A click that pauses: the input comes while the video plays.
        add(run.pressPlayingMs, lookChangeMs(child, screen, pause, "press pause"));
        spin(700);
        add(run.hoverPausedMs, lookChangeMs(child, screen, fullScreen, "hover fullscreen"));
        child.send("hover -");
        spin(700);
        // The click that plays on comes while it is paused.
        add(run.pressPausedMs, lookChangeMs(child, screen, pause, "press pause"));
        spin(300);
    }
    child.send("hover -");
}

} // namespace

WindowRun runWindow(Child &child, ScreenFrames &screen, quint32 seed, int seeks, bool firstOnly)
{
    WindowRun run;
    QElapsedTimer clock;
    clock.start();
    child.start();
    // First frame on screen.
    for (;;) {
        QCoreApplication::processEvents();
        if (child.frame(screen) >= 0) {
            run.firstFrameMs = clock.nsecsElapsed() / 1e6;
            if (firstOnly)
                return run;
            break;
        }
        if (clock.elapsed() > 60000 || !child.running())
            return run;
        QThread::usleep(500);
    }

    // Playback CPU, once the start-up and the first read-ahead are over.
    spin(3000);
    const int f1 = nextFrame(child, screen, 2000);
    const double c1 = processCpuSeconds(child.pid());
    const Child::Stats s1 = child.stats();
    spin(10000);
    const int f2 = nextFrame(child, screen, 2000);
    const double c2 = processCpuSeconds(child.pid());
    const Child::Stats s2 = child.stats();
    if (f1 >= 0 && f2 > f1 && c1 >= 0 && c2 >= c1)
        run.cpuPerVideoSecond = (c2 - c1) / (double(f2 - f1) / FrameRate);
    if (f1 >= 0 && f2 > f1 && s1.guiCpuMs >= 0 && s2.guiCpuMs >= s1.guiCpuMs) {
        const double frames = f2 - f1;
        run.guiCpuMsPerFrame = (s2.guiCpuMs - s1.guiCpuMs) / frames;
        run.paintsPerFrame = (s2.paints - s1.paints) / frames;
        run.composesPerFrame = (s2.composes - s1.composes) / frames;
        if (s1.dropped >= 0 && s2.dropped >= s1.dropped)
            run.droppedPerFrame = (s2.dropped - s1.dropped) / frames;
    }

    // Seeks while playing, far from where it plays so that the new position
    // is told from the old one.
    QRandomGenerator rng(seed);
    int atMs = std::max(0, f2) * FrameMs;
    const int lastMs = (VideoSeconds - 10) * 1000;
    for (int i = 0; i < seeks && child.running(); ++i) {
        int target;
        do
            target = 3000 + int(rng.bounded(lastMs - 3000));
        while (std::abs(target - atMs) < 15000);
        child.takeSeeked();
        QElapsedTimer t;
        t.start();
        child.send("seek " + QByteArray::number(target));
        int went = -1, shownFrame = -1;
        double shownMs = -1;
        bool strayed = false;
        while (t.elapsed() < 15000 && child.running()) {
            QCoreApplication::processEvents();
            if (went < 0)
                went = child.takeSeeked();
            const int f = child.frame(screen);
            if (f >= 0 && went >= 0) {
                const int pos = f * FrameMs;
                if (shownMs < 0 && std::abs(pos - went) <= 500) {
                    shownMs = t.nsecsElapsed() / 1e6;
                    shownFrame = f;
                } else if (shownMs < 0 && std::abs(pos - atMs) > 2000) {
                    strayed = true;
                } else if (shownMs >= 0 && f > shownFrame) {
                    run.seekShownMs << shownMs;
                    run.seekPlaysMs << t.nsecsElapsed() / 1e6;
                    break;
                }
                atMs = pos;
            }
            QThread::usleep(500);
        }
        if (shownMs < 0 || run.seekShownMs.size() + run.lost <= i)
            ++run.lost;
        if (strayed)
            ++run.elsewhere;
        spin(300);
        const int now = nextFrame(child, screen, 2000);
        if (now >= 0)
            atMs = now * FrameMs;
    }
    if (seeks > 1)
        timeControls(child, screen, run, 6);
    return run;
}
