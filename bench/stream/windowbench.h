// The player windows in processes of their own, read off the X display:
// first frame, playback CPU, seeks and the look of controls after an input.
#pragma once

#include "isolatedhome.h"
#include "screenframes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>

// One player process under the bench's control (childcontrol.h).
class Child
{
public:
    Child(const QString &program, const QStringList &args, const QStringList &environment)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setProcessEnvironment([&] {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const QString &pair : environment)
                env.insert(pair.section('=', 0, 0), pair.section('=', 1));
            return env;
        }());
        // The players' logs are not the bench's output.
        m_process.setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_program = program;
        m_args = args;
    }
    ~Child()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void start() { m_process.start(m_program, m_args); }
    // Starting counts: the start-up notice comes later on a loaded machine.
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    void send(const QByteArray &line) { m_process.write(line + '\n'); }

    int frame(ScreenFrames &screen) { return screen.frameShown(m_window, m_surface); }
    QRect surface() const { return m_surface; }
    // The child's counters (childcontrol.h), asked for and waited on; all -1
    // when no answer came.
    struct Stats
    {
        double guiCpuMs = -1;
        qlonglong paints = -1;
        qlonglong composes = -1;
        qlonglong dropped = -1;
    };
    Stats stats()
    {
        m_stats = Stats();
        send("stats");
        QElapsedTimer t;
        t.start();
        while (m_stats.guiCpuMs < 0 && t.elapsed() < 5000 && running()) {
            m_process.waitForReadyRead(100);
            QCoreApplication::processEvents();
        }
        return m_stats;
    }
    // The position of the last seek's answer; -1 until it came.
    int takeSeeked()
    {
        const int v = m_seeked;
        m_seeked = -1;
        return v;
    }
    // Where a named control lies in the window, asked for and waited on;
    // empty when the player has no such control.
    QRect controlRect(const QByteArray &name)
    {
        m_rects.remove(name);
        send("rect " + name);
        QElapsedTimer t;
        t.start();
        while (!m_rects.contains(name) && t.elapsed() < 5000 && running()) {
            m_process.waitForReadyRead(100);
            QCoreApplication::processEvents();
        }
        return m_rects.value(name);
    }
    QByteArray pixels(ScreenFrames &screen, const QRect &rect) { return screen.pixels(m_window, rect); }

private:
    void readLines()
    {
        m_pending += m_process.readAllStandardOutput();
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = m_pending.left(end).trimmed().split(' ');
            m_pending.remove(0, end + 1);
            if (words.value(0) == "surface" && words.size() == 6) {
                m_window = uint32_t(words.at(1).toULongLong());
                m_surface = QRect(words.at(2).toInt(), words.at(3).toInt(), words.at(4).toInt(), words.at(5).toInt());
            } else if (words.value(0) == "rect" && words.size() >= 3) {
                m_rects.insert(words.at(1), words.size() == 6 ? QRect(words.at(2).toInt(), words.at(3).toInt(),
                                                                      words.at(4).toInt(), words.at(5).toInt())
                                                              : QRect());
            } else if (words.value(0) == "seeked" && words.size() == 2) {
                m_seeked = words.at(1).toInt();
            } else if (words.value(0) == "stats" && words.size() == 5) {
                m_stats.paints = words.at(2).toLongLong();
                m_stats.composes = words.at(3).toLongLong();
                m_stats.dropped = words.at(4).toLongLong();
                m_stats.guiCpuMs = words.at(1).toLongLong() / 1e6;
            }
        }
    }

    QProcess m_process;
    QString m_program;
    QStringList m_args;
    QByteArray m_pending;
    uint32_t m_window = 0;
    QRect m_surface;
    int m_seeked = -1;
    QHash<QByteArray, QRect> m_rects;
    Stats m_stats;
};

struct WindowRun
{
    double firstFrameMs = -1;
    double cpuPerVideoSecond = -1;
    // Over the same stretch, per video frame played: the GUI thread's CPU,
    // paint events of the window's other widgets, composes of the surface
    // (frames shown), and frames libmpv dropped.
    double guiCpuMsPerFrame = -1;
    double paintsPerFrame = -1;
    double composesPerFrame = -1;
    double droppedPerFrame = -1;
    QList<double> seekShownMs;
    QList<double> seekPlaysMs;
    // A control's new look on screen after the input (ms): a click on the
    // pause button and the pointer onto the full-screen button, each while the
    // video plays and while it is paused. Empty for a player without them.
    QList<double> pressPlayingMs, pressPausedMs, hoverPlayingMs, hoverPausedMs;
    int lookNeverShown = 0;
    int lost = 0;      // the target never showed
    int elsewhere = 0; // a frame far from both the start and the target showed first
    double seeksTotalMs() const
    {
        double sum = 0;
        for (double v : seekShownMs)
            sum += v;
        return sum;
    }
};

WindowRun runWindow(Child &child, ScreenFrames &screen, quint32 seed, int seeks, bool firstOnly);

struct Contender
{
    const char *title;
    QString program;
    QStringList args;
    IsolatedHome home;
    QList<WindowRun> runs;
};
