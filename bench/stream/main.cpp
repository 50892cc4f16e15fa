// The player as its user sees it, against peers measured in the same run.
//
// The video: 1080p H.264 + AAC made at bench time, larger than any demuxer
// cache in play, carrying its frame number in a band across the picture, so
// that what a window shows is read off the X display (screenframes.h). It is
// served with its scrambled copy from a tmpfs folder by Debian's nginx, so
// the server is never the bottleneck.
//
// Paired, interleaved rounds (who goes first turns each round); every figure
// is printed as min / median / max over the rounds, beside the peer's:
//   - the real player window (bench_stream_window), on the scrambled copy
//     and on the plain file through our stream protocol, and on the plain URL
//     as a pasted address (libmpv's own HTTP), against a minimal
//     QOpenGLWidget on libmpv's render API with
//     default options on the plain URL (bench_stream_peer):
//       first frame on screen in a fresh process (exec -> the band readable),
//       playback CPU of the process per second of video played,
//       20 seeks while playing through the window's own time line, each timed
//       until the new position shows and until it plays on;
//   - read throughput of a stream dump through our protocol against libmpv's
//     own HTTP, with the GUI thread idle and half busy;
//   - a cut connection (the test stream server cuts one answer): cut -> next
//     request for both, and for ours cut -> next byte handed to libmpv.
// Run by hand (bench/run): bench_stream [rounds] [parts]
// parts: a string of r (read throughput), s (a stream's start without a
// window), w (window), c (cut); rswc by default;
// f alone times only the windows' first frames (quick rounds while tuning).

#include "customprotocol.h"
#include "isolatedhome.h"
#include "screenframes.h"
#include "standinprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <unistd.h>

#include <mpv/client.h>

namespace {

// The file server, stopped before a failure ends the run, and the tmpfs
// folder, removed then: an abort skips the destructors, and the folder
// holds the video twice in memory.
QProcess *s_server = nullptr;
QString s_scratch;
#define FAIL(...)                                       \
    do {                                                \
        if (s_server)                                   \
            s_server->terminate();                      \
        if (!s_scratch.isEmpty())                       \
            QDir(s_scratch).removeRecursively();        \
        qFatal(__VA_ARGS__);                            \
    } while (0)

// The bench's video.
constexpr int VideoSeconds = 150;
constexpr int FrameRate = 25;
constexpr int FrameMs = 1000 / FrameRate;

struct Figures
{
    QList<double> values;
    void add(double v) { values << v; }
    QString text(int decimals = 2) const
    {
        QList<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.isEmpty())
            return QStringLiteral("-");
        return QStringLiteral("%1 / %2 / %3")
            .arg(v.first(), 0, 'f', decimals)
            .arg(v.at(v.size() / 2), 0, 'f', decimals)
            .arg(v.last(), 0, 'f', decimals);
    }
};

double epochSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Turns the event loop for a while.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// ---- libmpv in this process: stream dumps and cuts --------------------------

class Player
{
public:
    Player()
    {
        h = mpv_create();
        if (!h)
            FAIL("mpv_create failed");
        mpv_set_option_string(h, "vo", "null");
        mpv_set_option_string(h, "ao", "null");
        mpv_set_option_string(h, "terminal", "no");
        mpv_initialize(h);
        // The options the player sets that bear on loading and reading.
        mpv_set_option_string(h, "demuxer-max-bytes", "64M");
        mpv_set_option_string(h, "demuxer-max-back-bytes", "32M");
        mpv_set_option_string(h, "cache", "yes");
        mpv_set_option_string(h, "cache-secs", "100");
        mpv_set_option_string(h, "hwdec", "no");
        mpv_set_option_string(h, "audio-buffer", "0.1");
        mpv_set_option_string(h, "video-latency-hacks", "yes");
        mpv_set_option_string(h, "demuxer-lavf-analyzeduration", "0.1");
        mpv_set_option_string(h, "demuxer-lavf-probe-info", "nostreams");
        mpv_set_option_string(h, "demuxer-readahead-secs", "2");
        mpv_set_wakeup_callback(h, [](void *) {
            QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
        }, nullptr);
    }
    ~Player()
    {
        mpv_set_wakeup_callback(h, nullptr, nullptr);
        mpv_terminate_destroy(h);
        protocols.clear(); // libmpv has closed every stream by now
    }

    // The URL to load: plain, or through a fresh scrambled protocol opened by
    // open (CustomProtocol::open_fn unless given).
    QString prepare(const QString &url, bool ours, mpv_stream_cb_open_ro_fn open = nullptr)
    {
        if (!ours)
            return url;
        const QString name = QStringLiteral("success%1").arg(++counter);
        protocols.emplace_back(new CustomProtocol(QUrl(url), {}, true, 0, name));
        mpv_stream_cb_add_ro(h, name.toUtf8().constData(), protocols.back().get(),
                             open ? open : &CustomProtocol::open_fn);
        return name + QStringLiteral("://") + url;
    }

    void command(std::initializer_list<const char *> args)
    {
        std::vector<const char *> v(args);
        v.push_back(nullptr);
        mpv_command(h, v.data());
    }

    // Turns the Qt event loop until libmpv sends an event that pred accepts.
    bool waitFor(const std::function<bool(mpv_event *)> &pred, int timeoutMs = 120000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            mpv_event *e = mpv_wait_event(h, 0);
            if (e->event_id != MPV_EVENT_NONE) {
                if (pred(e))
                    return true;
                continue;
            }
            if (t.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }

    // Dumps the stream to /dev/null; true when it reached its end.
    bool dump(const QString &target)
    {
        mpv_set_property_string(h, "stream-dump", "/dev/null");
        command({"loadfile", target.toUtf8().constData()});
        bool whole = false;
        if (!waitFor([&](mpv_event *e) {
                if (e->event_id != MPV_EVENT_END_FILE)
                    return false;
                whole = static_cast<mpv_event_end_file *>(e->data)->reason == MPV_END_FILE_REASON_EOF;
                return true;
            }))
            FAIL("stream dump did not end");
        return whole;
    }

    mpv_handle *h = nullptr;

private:
    int counter = 0;
    std::vector<std::unique_ptr<CustomProtocol>> protocols;
};

// Half of the GUI thread's time goes to other work while it runs.
class Busy
{
public:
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

double dumpSeconds(const QString &url, bool ours, bool busy)
{
    Player p;
    const QString target = p.prepare(url, ours);
    Busy load(busy);
    QElapsedTimer t;
    t.start();
    if (!p.dump(target))
        FAIL("stream dump of %s failed", qPrintable(url));
    return t.nsecsElapsed() / 1e9;
}

// loadfile -> playback restart (no video output) in a fresh libmpv, in ms;
// with the load -> file loaded part in *opened.
double startMs(const QString &url, bool ours, double *opened)
{
    Player p;
    const QString target = p.prepare(url, ours);
    QElapsedTimer t;
    t.start();
    p.command({"loadfile", target.toUtf8().constData()});
    *opened = -1;
    if (!p.waitFor([&](mpv_event *e) {
            if (e->event_id == MPV_EVENT_FILE_LOADED)
                *opened = t.nsecsElapsed() / 1e6;
            return e->event_id == MPV_EVENT_PLAYBACK_RESTART || e->event_id == MPV_EVENT_END_FILE;
        }, 30000))
        FAIL("%s did not start", qPrintable(url));
    return t.nsecsElapsed() / 1e6;
}

// Our protocol as libmpv sees it: each read's bytes are counted, and the
// moment the first byte past the cut is handed over is kept.
struct HandOver
{
    mpv_stream_cb_info inner{};
    qint64 position = 0;
    qint64 cutAt = 0;
    double firstPastCut = -1; // seconds since the epoch

    static HandOver *current;
    static int open(void *user, char *uri, mpv_stream_cb_info *info)
    {
        const int r = CustomProtocol::open_fn(user, uri, info);
        HandOver *self = current;
        self->inner = *info;
        info->cookie = self;
        info->read_fn = [](void *c, char *buf, uint64_t n) -> int64_t {
            auto *s = static_cast<HandOver *>(c);
            const int64_t got = s->inner.read_fn(s->inner.cookie, buf, n);
            if (got > 0) {
                if (s->firstPastCut < 0 && s->position + got > s->cutAt)
                    s->firstPastCut = epochSeconds();
                s->position += got;
            }
            return got;
        };
        info->seek_fn = [](void *c, int64_t offset) -> int64_t {
            auto *s = static_cast<HandOver *>(c);
            const int64_t r = s->inner.seek_fn(s->inner.cookie, offset);
            if (r >= 0)
                s->position = r;
            return r;
        };
        info->size_fn = [](void *c) -> int64_t {
            auto *s = static_cast<HandOver *>(c);
            return s->inner.size_fn(s->inner.cookie);
        };
        info->close_fn = [](void *c) {
            auto *s = static_cast<HandOver *>(c);
            s->inner.close_fn(s->inner.cookie);
        };
        return r;
    }
};
HandOver *HandOver::current = nullptr;

struct CutResult
{
    double toNextRequestMs = -1;
    double toNextByteMs = -1; // ours only
};

// One stream dump from the cutting server, which cuts its answer once at the
// middle of the file.
CutResult cutOnce(StandinProcess &server, const QString &name, qint64 size, bool ours)
{
    const qint64 cutAt = size / 2;
    server.reset();
    server.setScenario(QStringLiteral("stream"), QJsonObject{{"cut_at", cutAt}, {"cut_times", 1}});
    const QString url = server.url((ours ? QStringLiteral("/x/") : QStringLiteral("/plain/")) + name);
    HandOver hand;
    hand.cutAt = cutAt;
    HandOver::current = &hand;
    {
        Player p;
        p.dump(p.prepare(url, ours, &HandOver::open));
    }
    HandOver::current = nullptr;
    CutResult result;
    double cut = -1;
    for (const QJsonValue &v : server.requests()) {
        const QJsonObject r = v.toObject();
        if (cut < 0 && r.contains(QLatin1String("cut"))) {
            cut = r.value(QLatin1String("cut")).toDouble();
        } else if (cut >= 0 && r.value(QLatin1String("time")).toDouble() >= cut) {
            result.toNextRequestMs = (r.value(QLatin1String("time")).toDouble() - cut) * 1000;
            break;
        }
    }
    if (ours && cut >= 0 && hand.firstPastCut >= cut)
        result.toNextByteMs = (hand.firstPastCut - cut) * 1000;
    return result;
}

// ---- the player windows -----------------------------------------------------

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
    return run;
}

struct Contender
{
    const char *title;
    QString program;
    QStringList args;
    IsolatedHome home;
    QList<WindowRun> runs;
};

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

void writeScrambled(const QString &from, const QString &to)
{
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        FAIL("cannot copy %s", qPrintable(from));
    while (!in.atEnd()) {
        QByteArray block = in.read(1 << 20);
        for (char &c : block)
            c = char(c ^ 0x01);
        out.write(block);
    }
}

// The bench's video, made once and kept beside the bench (it takes a minute).
QString benchVideo()
{
    const QString kept = QCoreApplication::applicationDirPath()
                         + QStringLiteral("/media/band-1080p-%1s-v1.mp4").arg(VideoSeconds);
    if (QFileInfo::exists(kept))
        return kept;
    QDir().mkpath(QFileInfo(kept).path());
    std::printf("making the bench video (once): %s\n", qPrintable(kept));
    std::fflush(stdout);
    // The frame number as 16 blocks, bit 15 on the left, over a noisy test
    // picture that keeps the bit rate near 20 Mbit/s.
    const QString band =
        QStringLiteral("nullsrc=size=%1x1:rate=%2:duration=%3,format=gray,"
                       "geq=lum='if(mod(floor(N/pow(2,%4-X)),2),235,64)',"
                       "scale=1920:%5:flags=neighbor,format=yuv420p[band]")
            .arg(ScreenFrames::Bits).arg(FrameRate).arg(VideoSeconds).arg(ScreenFrames::Bits - 1)
            .arg(int(1080 * ScreenFrames::BandHeight));
    const QString graph =
        QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2,noise=alls=10:allf=t[bg];%3;"
                       "[bg][band]overlay=0:%4[v];sine=frequency=440:duration=%2[a]")
            .arg(FrameRate).arg(VideoSeconds).arg(band).arg(int(1080 * ScreenFrames::BandTop));
    QProcess ff;
    ff.setProcessChannelMode(QProcess::ForwardedChannels);
    ff.start(QStringLiteral("ffmpeg"),
             {"-hide_banner", "-loglevel", "error", "-y", "-filter_complex", graph, "-map", "[v]", "-map", "[a]",
              "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "20M", "-maxrate", "20M", "-bufsize", "40M",
              "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-threads", "3", "-shortest",
              kept + QStringLiteral(".part.mp4")});
    if (!ff.waitForFinished(1800000) || ff.exitCode() != 0)
        FAIL("ffmpeg failed");
    QFile::rename(kept + QStringLiteral(".part.mp4"), kept);
    return kept;
}

void row(const char *title, const QString &a, const QString &b = QString(), const QString &c = QString())
{
    std::printf("  %-44s %-26s %-26s %s\n", title, qPrintable(a), qPrintable(b), qPrintable(c));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    qSetMessagePattern(QStringLiteral("%{if-warning}%{message}%{endif}%{if-critical}%{message}%{endif}%{if-fatal}%{message}%{endif}"));
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 6;
    const QByteArray parts = argc > 2 ? QByteArray(argv[2]) : QByteArray("rswc");
    constexpr int Seeks = 20;

    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/bin"});
    if (nginx.isEmpty())
        FAIL("nginx is needed (Debian package nginx-light); bench/run installs it");
    // The windows' frames are read off the X display: without one the run
    // stops here, before the video is made and copied to memory.
    if (parts.contains('w') || parts.contains('f'))
        ScreenFrames{};
    const QString made = benchVideo();
    // The files live in memory (tmpfs) so that disk reads do not count.
    QTemporaryDir dir(QStringLiteral("/dev/shm/quenlora-bench-XXXXXX"));
    if (!dir.isValid())
        FAIL("no tmpfs folder");
    s_scratch = dir.path();
    // nginx's workers run as another user.
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther
                                          | QFile::ReadGroup | QFile::ExeGroup);
    const QString video = dir.filePath(QStringLiteral("video.mp4"));
    if (!QFile::copy(made, video))
        FAIL("cannot copy the bench video to tmpfs");
    QFile::setPermissions(video, QFile::permissions(video) | QFile::ReadOther | QFile::ReadGroup);
    writeScrambled(video, dir.filePath(QStringLiteral("video.x.mp4")));
    QFile::setPermissions(dir.filePath(QStringLiteral("video.x.mp4")),
                          QFile::permissions(video) | QFile::ReadOther | QFile::ReadGroup);
    const qint64 videoSize = QFileInfo(video).size();
    // The cut's file: the Python server holds it in memory.
    const qint64 cutSize = 32ll * 1024 * 1024;
    {
        QFile in(video), out(dir.filePath(QStringLiteral("cut.bin")));
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            FAIL("cannot write the cut file");
        out.write(in.read(cutSize));
    }

    // nginx with a configuration of its own, in the foreground.
    const quint16 port = freePort();
    QDir(dir.path()).mkpath(QStringLiteral("nginx"));
    QFile conf(dir.filePath(QStringLiteral("nginx/nginx.conf")));
    if (!conf.open(QIODevice::WriteOnly))
        FAIL("cannot write the nginx configuration");
    const QString n = dir.filePath(QStringLiteral("nginx"));
    conf.write(QStringLiteral(
                   "daemon off; worker_processes 2; pid %1/nginx.pid; error_log %1/error.log;\n"
                   "events { worker_connections 256; }\n"
                   "http { access_log off; sendfile on; tcp_nopush on; keepalive_timeout 30;\n"
                   "  client_body_temp_path %1/body; proxy_temp_path %1/proxy; fastcgi_temp_path %1/fcgi;\n"
                   "  uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
                   "  types { video/mp4 mp4; application/octet-stream bin; }\n"
                   "  server { listen 127.0.0.1:%2; root %3; } }\n")
                   .arg(n)
                   .arg(port)
                   .arg(dir.path())
                   .toUtf8());
    conf.close();
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(nginx, {QStringLiteral("-p"), n, QStringLiteral("-c"), conf.fileName()});
    s_server = &server;
    if (!server.waitForStarted(10000))
        FAIL("nginx did not start");
    QThread::msleep(300);
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    std::printf("video: 1080p H.264 + AAC, %d s, %.0f MB, served by nginx from tmpfs; %d paired rounds\n",
                VideoSeconds, videoSize / 1e6, rounds);
    std::fflush(stdout);

    // ---- read throughput
    Figures idle, busy;
    if (parts.contains('r')) {
        auto mbps = [&](bool ours, bool load) {
            return videoSize / 1e6 / dumpSeconds(base + (ours ? "video.x.mp4" : "video.mp4"), ours, load);
        };
        mbps(true, false); // warms caches and libraries
        mbps(false, false);
        for (int r = 0; r < rounds; ++r) {
            double pair[2][2];
            for (int w = 0; w < 2; ++w)
                for (int k = 0; k < 2; ++k) {
                    const bool ours = (k == 0) == bool(r % 2);
                    pair[w][ours] = mbps(ours, w == 1);
                }
            idle.add(pair[0][1] / pair[0][0]);
            busy.add(pair[1][1] / pair[1][0]);
            std::printf("round %d/%d: dump idle %.0f vs %.0f MB/s, half busy %.0f vs %.0f MB/s (ours vs libmpv)\n",
                        r + 1, rounds, pair[0][1], pair[0][0], pair[1][1], pair[1][0]);
            std::fflush(stdout);
        }
    }

    // ---- the start of a stream, without a window
    Figures startOurs, startLibmpv, openOurs, openLibmpv;
    if (parts.contains('s')) {
        double opened = 0;
        startMs(base + "video.x.mp4", true, &opened); // warms caches and libraries
        startMs(base + "video.mp4", false, &opened);
        for (int r = 0; r < rounds * 2; ++r) {
            for (int k = 0; k < 2; ++k) {
                const bool ours = (k == 0) == bool(r % 2);
                const double ms = startMs(base + (ours ? "video.x.mp4" : "video.mp4"), ours, &opened);
                (ours ? startOurs : startLibmpv).add(ms);
                (ours ? openOurs : openLibmpv).add(opened);
            }
        }
    }

    // ---- the windows
    const QString binDir = QCoreApplication::applicationDirPath();
    std::vector<std::unique_ptr<Contender>> windows;
    auto add = [&](const char *title, const QString &program, const QStringList &args) {
        windows.push_back(std::make_unique<Contender>(Contender{title, program, args, {}, {}}));
    };
    const QString banner = base + QStringLiteral("no-banner.png");
    add("window, scrambled (our protocol)", binDir + "/bench_stream_window",
        {base + "video.x.mp4", "--scrambled", "--banner", banner});
    add("window, plain (our protocol)", binDir + "/bench_stream_window", {base + "video.mp4", "--banner", banner});
    add("window, plain URL (libmpv's HTTP)", binDir + "/bench_stream_window",
        {base + "video.mp4", "--own-http", "--banner", banner});
    // The peer with the window's libmpv options: what the options cost, apart
    // from the window.
    add("peer with the player's libmpv options", binDir + "/bench_stream_peer",
        {base + "video.mp4", "--player-options"});
    add("minimal render-API widget (peer)", binDir + "/bench_stream_peer", {base + "video.mp4"});
    const int peer = int(windows.size()) - 1;
    const auto isPeerProgram = [&](const Contender &who) { return who.program == windows[peer]->program; };
    const bool firstOnly = parts.contains('f') && !parts.contains('w');
    if (parts.contains('w') || firstOnly) {
        ScreenFrames screen;
        int fid = 0;
        auto once = [&](Contender &who, quint32 seed, int seeks) {
            QStringList args = who.args;
            if (!isPeerProgram(who))
                args << "--fid" << QStringLiteral("benchfid%1").arg(++fid); // no last position to resume
            Child child(who.program, args, who.home.environment() + QStringList{"QUENLORA_MPV_TEST_OUTPUT=audio-null"});
            WindowRun run = runWindow(child, screen, seed, seeks, firstOnly);
            // The peer's surface is as large as the window's.
            if (&who == windows[0].get() && child.surface().isValid() && windows[peer]->args.size() == 1) {
                for (auto &other : windows) {
                    if (isPeerProgram(*other)) {
                        other->args.insert(1, QString::number(child.surface().height()));
                        other->args.insert(1, QString::number(child.surface().width()));
                    }
                }
            }
            return run;
        };
        // One short untimed run each: the first start sets up settings and caches.
        for (auto &who : windows)
            if (once(*who, 1, 1).firstFrameMs < 0)
                FAIL("%s showed no frame", who->title);
        std::printf("peer surface %s x %s\n", qPrintable(windows[peer]->args.value(1)),
                    qPrintable(windows[peer]->args.value(2)));
        for (int r = 0; r < rounds; ++r) {
            for (size_t k = 0; k < windows.size(); ++k) {
                Contender &who = *windows[(k + r) % windows.size()];
                who.runs << once(who, 20240601 + r, Seeks);
                const WindowRun &w = who.runs.last();
                std::printf("round %d/%d %-36s first frame %.0f ms, CPU %.3f s per video s, GUI thread %.2f ms "
                            "per frame (%.2f paints, %.2f composes, %.3f dropped), %lld seeks %.0f ms (lost %d, "
                            "elsewhere first %d)\n",
                            r + 1, rounds, who.title, w.firstFrameMs, w.cpuPerVideoSecond, w.guiCpuMsPerFrame,
                            w.paintsPerFrame, w.composesPerFrame, w.droppedPerFrame, qlonglong(w.seekShownMs.size()),
                            w.seeksTotalMs(),
                            w.lost, w.elsewhere);
                std::fflush(stdout);
            }
        }
    }
    server.terminate();
    server.waitForFinished(5000);
    s_server = nullptr;

    // ---- the cut: it needs a server that cuts, the test stream server
    Figures cutOursRequest, cutOursByte, cutLibmpvRequest;
    if (parts.contains('c')) {
        StandinProcess cutter;
        if (!cutter.startScript(QStringLiteral(QUENLORA_SOURCE_DIR "/tests/common/streamserver.py"),
                                {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dir"), dir.path()}))
            FAIL("the test stream server did not start");
        cutOnce(cutter, QStringLiteral("cut.bin"), cutSize, true);
        cutOnce(cutter, QStringLiteral("cut.bin"), cutSize, false);
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 2; ++k) {
                const bool ours = (k == 0) == bool(r % 2);
                const CutResult c = cutOnce(cutter, QStringLiteral("cut.bin"), cutSize, ours);
                if (ours) {
                    if (c.toNextRequestMs >= 0)
                        cutOursRequest.add(c.toNextRequestMs);
                    if (c.toNextByteMs >= 0)
                        cutOursByte.add(c.toNextByteMs);
                } else if (c.toNextRequestMs >= 0) {
                    cutLibmpvRequest.add(c.toNextRequestMs);
                }
            }
        }
    }

    // ---- the table
    std::printf("\nmin / median / max over %d paired rounds\n", rounds);
    if (parts.contains('r')) {
        std::printf("stream dump, ours / libmpv's own HTTP (nginx on tmpfs):\n");
        row("read throughput, GUI thread idle", idle.text(), QStringLiteral("(goal >= 1.0)"));
        row("read throughput, GUI thread half busy", busy.text(), QStringLiteral("(goal >= 1.0)"));
    }
    if (parts.contains('s')) {
        std::printf("a stream's start in libmpv without video output, %d rounds each:\n", rounds * 2);
        row("", QStringLiteral("ours (scrambled)"), QStringLiteral("libmpv's own (plain URL)"));
        row("loadfile -> file loaded (ms)", openOurs.text(1), openLibmpv.text(1));
        row("loadfile -> playback restart (ms)", startOurs.text(1), startLibmpv.text(1));
    }
    if (parts.contains('w') || firstOnly) {
        const Contender &p = *windows[peer];
        for (int who = 0; who < peer; ++who) {
            const Contender &c = *windows[who];
            std::printf("%s against the %s:\n", c.title, p.title);
            row("", QStringLiteral("ours"), QStringLiteral("peer"), QStringLiteral("ratio ours / peer"));
            Figures first[3], cpu[3], gui[3], paints[2], composes[2], dropped[2], seeks[3], slow[2], perSeek[2],
                plays[2];
            int lost[2] = {0, 0}, elsewhere[2] = {0, 0}, seekCount[2] = {0, 0};
            for (int r = 0; r < std::min(c.runs.size(), p.runs.size()); ++r) {
                const WindowRun *side[2] = {&c.runs.at(r), &p.runs.at(r)};
                for (int s = 0; s < 2; ++s) {
                    lost[s] += side[s]->lost;
                    elsewhere[s] += side[s]->elsewhere;
                    seekCount[s] += int(side[s]->seekShownMs.size()) + side[s]->lost;
                    for (double v : side[s]->seekShownMs) {
                        perSeek[s].add(v);
                        if (v >= 200)
                            slow[s].add(v);
                    }
                    for (double v : side[s]->seekPlaysMs)
                        plays[s].add(v);
                }
                if (side[0]->firstFrameMs > 0 && side[1]->firstFrameMs > 0) {
                    first[0].add(side[0]->firstFrameMs);
                    first[1].add(side[1]->firstFrameMs);
                    first[2].add(side[0]->firstFrameMs / side[1]->firstFrameMs);
                }
                if (side[0]->cpuPerVideoSecond > 0 && side[1]->cpuPerVideoSecond > 0) {
                    cpu[0].add(side[0]->cpuPerVideoSecond);
                    cpu[1].add(side[1]->cpuPerVideoSecond);
                    cpu[2].add(side[0]->cpuPerVideoSecond / side[1]->cpuPerVideoSecond);
                }
                if (side[0]->guiCpuMsPerFrame > 0 && side[1]->guiCpuMsPerFrame > 0) {
                    gui[0].add(side[0]->guiCpuMsPerFrame);
                    gui[1].add(side[1]->guiCpuMsPerFrame);
                    gui[2].add(side[0]->guiCpuMsPerFrame / side[1]->guiCpuMsPerFrame);
                    for (int s = 0; s < 2; ++s) {
                        paints[s].add(side[s]->paintsPerFrame);
                        composes[s].add(side[s]->composesPerFrame);
                        if (side[s]->droppedPerFrame >= 0)
                            dropped[s].add(side[s]->droppedPerFrame);
                    }
                }
                if (side[0]->seekShownMs.size() == Seeks && side[1]->seekShownMs.size() == Seeks) {
                    seeks[0].add(side[0]->seeksTotalMs());
                    seeks[1].add(side[1]->seeksTotalMs());
                    seeks[2].add(side[0]->seeksTotalMs() / side[1]->seeksTotalMs());
                }
            }
            row("first frame on screen, fresh process (ms)", first[0].text(0), first[1].text(0), first[2].text());
            row("20 seeks while playing, until shown (ms)", seeks[0].text(0), seeks[1].text(0), seeks[2].text());
            row("  one seek until shown (ms)", perSeek[0].text(0), perSeek[1].text(0));
            row("  one seek until it plays on (ms)", plays[0].text(0), plays[1].text(0));
            row("  seeks >= 200 ms until shown",
                QStringLiteral("%1 of %2").arg(slow[0].values.size()).arg(seekCount[0]),
                QStringLiteral("%1 of %2").arg(slow[1].values.size()).arg(seekCount[1]));
            row("  seeks never shown / another place first",
                QStringLiteral("%1 / %2").arg(lost[0]).arg(elsewhere[0]),
                QStringLiteral("%1 / %2").arg(lost[1]).arg(elsewhere[1]));
            row("playback CPU per second of video (s)", cpu[0].text(3), cpu[1].text(3), cpu[2].text());
            row("  GUI thread CPU per video frame (ms)", gui[0].text(2), gui[1].text(2), gui[2].text());
            row("  paint events of other widgets per frame", paints[0].text(2), paints[1].text(2));
            row("  frames shown (composes) per video frame", composes[0].text(2), composes[1].text(2));
            row("  frames dropped per video frame", dropped[0].text(3), dropped[1].text(3));
        }
    }
    if (parts.contains('c')) {
        std::printf("a cut connection (test stream server, one cut at the middle of a %lld MB stream dump):\n",
                    cutSize >> 20);
        row("", QStringLiteral("ours (scrambled)"), QStringLiteral("libmpv's own (plain URL)"));
        row("cut -> next request at the server (ms)", cutOursRequest.text(1), cutLibmpvRequest.text(1));
        row("cut -> next byte handed to libmpv (ms)", cutOursByte.text(1));
    }
    return 0;
}
