// libmpv reading the same files through our stream protocol (scrambled copy)
// and by their plain http:// URL through its own HTTP reader, in one run, from
// Debian's nginx serving a tmpfs folder (the server is never the bottleneck).
// Paired, interleaved rounds (who goes first alternates); each figure is the
// ratio ours / libmpv's own for that round, printed as min / median / max:
//   - read throughput: a stream dump of a large file to /dev/null, with the
//     GUI thread idle and with it half busy (5 ms of work every 10 ms, as
//     while the player renders);
//   - first frame: a fresh process from start to the first playback restart;
//   - seeks: 20 seeks with a fixed seed, each to its playback restart.
// Then, for our protocol alone, the time from a cut connection to the next
// byte handed to libmpv (the test stream server cuts the answer once).
// Run by hand (bench/run): bench_stream [rounds]

#include "customprotocol.h"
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
#include <functional>
#include <memory>

#include <mpv/client.h>

namespace {

// The file server, stopped before a failure ends the run.
QProcess *s_server = nullptr;
#define FAIL(...)                        \
    do {                                 \
        if (s_server)                    \
            s_server->terminate();       \
        qFatal(__VA_ARGS__);             \
    } while (0)

struct Figures
{
    QList<double> values;
    void add(double v) { values << v; }
    QString text(const char *unit = "") const
    {
        QList<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.isEmpty())
            return QStringLiteral("n/a");
        return QStringLiteral("%1 / %2 / %3%4")
            .arg(v.first(), 0, 'f', 2)
            .arg(v.at(v.size() / 2), 0, 'f', 2)
            .arg(v.last(), 0, 'f', 2)
            .arg(QString::fromUtf8(unit));
    }
};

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

    // Loads the URL (plain, or through a fresh scrambled protocol) and waits
    // for its first playback restart.
    bool play(const QString &url, bool ours)
    {
        const QString target = prepare(url, ours);
        command({"loadfile", target.toUtf8().constData()});
        return waitFor([](mpv_event *e) { return e->event_id == MPV_EVENT_PLAYBACK_RESTART; });
    }

    // The URL to load: plain, or through a fresh scrambled protocol.
    QString prepare(const QString &url, bool ours)
    {
        if (!ours)
            return url;
        const QString name = QStringLiteral("success%1").arg(++counter);
        protocols.emplace_back(new CustomProtocol(QUrl(url), {}, true, 0, name));
        mpv_stream_cb_add_ro(h, name.toUtf8().constData(), protocols.back().get(), &CustomProtocol::open_fn);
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

    mpv_handle *h = nullptr;

private:
    int counter = 0;
    std::vector<std::unique_ptr<CustomProtocol>> protocols;
};

bool isRestart(mpv_event *e)
{
    return e->event_id == MPV_EVENT_PLAYBACK_RESTART;
}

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
    mpv_set_property_string(p.h, "stream-dump", "/dev/null");
    const QString target = p.prepare(url, ours);
    Busy load(busy);
    QElapsedTimer t;
    t.start();
    p.command({"loadfile", target.toUtf8().constData()});
    bool whole = false;
    if (!p.waitFor([&](mpv_event *e) {
            if (e->event_id != MPV_EVENT_END_FILE)
                return false;
            whole = static_cast<mpv_event_end_file *>(e->data)->reason == MPV_END_FILE_REASON_EOF;
            return true;
        }))
        FAIL("stream dump did not end");
    if (!whole)
        FAIL("stream dump of %s failed", qPrintable(url));
    return t.nsecsElapsed() / 1e9;
}

double seeksMs(const QString &url, bool ours)
{
    Player p;
    if (!p.play(url, ours))
        FAIL("no playback restart for %s", qPrintable(url));
    mpv_set_property_string(p.h, "pause", "yes");
    QRandomGenerator rng(20240601);
    double duration = 0;
    mpv_get_property(p.h, "duration", MPV_FORMAT_DOUBLE, &duration);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 20; ++i) {
        const QByteArray at = QByteArray::number(rng.bounded(std::max(1.0, duration - 1.0)), 'f', 2);
        p.command({"seek", at.constData(), "absolute"});
        if (!p.waitFor(isRestart))
            FAIL("seek %d did not finish", i);
    }
    return t.nsecsElapsed() / 1e6;
}

// A fresh process of this program plays the URL and exits at its first frame.
double firstFrameMs(const QString &url, bool ours)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--first-frame"), url, ours ? QStringLiteral("ours") : QStringLiteral("plain")});
    const bool finished = child.waitForFinished(120000);
    if (!finished || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        FAIL("first-frame child failed: %s, finished %d, status %d, code %d, error %s", qPrintable(url),
             int(finished), int(child.exitStatus()), child.exitCode(), qPrintable(child.errorString()));
    return t.nsecsElapsed() / 1e6;
}

int firstFrameChild(const QString &url, bool ours)
{
    Player p;
    return p.play(url, ours) ? 0 : 1;
}

// Our protocol alone against the test stream server, which cuts the answer
// once: the longest wait between two reads is the cut's price.
double cutToNextByteMs(StandinProcess &server, qint64 size)
{
    const qint64 cutAt = size / 2;
    server.setScenario(QStringLiteral("stream"), QJsonObject{{"cut_at", cutAt}, {"cut_times", 1}});
    const QString url = server.url(QStringLiteral("/x/video.mp4"));
    CustomProtocol cp(QUrl(url), {}, true, 0, QStringLiteral("success1"));
    double worstGapMs = -1;
    QThread *reader = QThread::create([&] {
        mpv_stream_cb_info info{};
        QByteArray uri = (QStringLiteral("success1://") + url).toUtf8();
        CustomProtocol::open_fn(&cp, uri.data(), &info);
        QByteArray buf(65536, 0);
        QElapsedTimer t;
        t.start();
        qint64 got = 0, last = 0;
        for (;;) {
            const int64_t n = info.read_fn(info.cookie, buf.data(), uint64_t(buf.size()));
            if (n <= 0)
                break;
            const qint64 now = t.nsecsElapsed();
            if (got > 0) // the cut makes by far the longest wait
                worstGapMs = std::max(worstGapMs, (now - last) / 1e6);
            last = now;
            got += n;
        }
        info.close_fn(info.cookie);
    });
    reader->start();
    while (!reader->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    reader->wait();
    delete reader;
    return worstGapMs;
}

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    qSetMessagePattern(QStringLiteral("%{if-warning}%{message}%{endif}%{if-critical}%{message}%{endif}%{if-fatal}%{message}%{endif}"));
    if (argc == 4 && QByteArray(argv[1]) == "--first-frame")
        return firstFrameChild(QString::fromUtf8(argv[2]), QByteArray(argv[3]) == "ours");
    if (argc == 4 && QByteArray(argv[1]) == "--ff-parent") {
        std::printf("%.1f ms\n", firstFrameMs(QString::fromUtf8(argv[2]), QByteArray(argv[3]) == "ours"));
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    // Which measures run: a string of their numbers (0 idle, 1 busy, 2 first
    // frame, 3 seeks), all by default.
    const QByteArray parts = argc > 2 ? QByteArray(argv[2]) : QByteArray("0123");

    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/bin"});
    if (nginx.isEmpty())
        FAIL("nginx is needed (Debian package nginx-light); bench/run installs it");
    // The files live in memory (tmpfs) so that disk reads do not count.
    QTemporaryDir dir(QStringLiteral("/dev/shm/quenlora-bench-XXXXXX"));
    if (!dir.isValid())
        FAIL("no tmpfs folder");
    // nginx's workers run as another user.
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther
                                          | QFile::ReadGroup | QFile::ExeGroup);
    const QString video = dir.filePath(QStringLiteral("video.mp4"));
    QProcess ff;
    ff.setProcessChannelMode(QProcess::ForwardedChannels);
    ff.start(QStringLiteral("ffmpeg"),
             {"-hide_banner", "-loglevel", "error", "-y",
              "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=60",
              "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
              "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p",
              "-c:a", "aac", "-shortest", video});
    if (!ff.waitForFinished(600000) || ff.exitCode() != 0)
        FAIL("ffmpeg failed");
    const qint64 bulkSize = 512ll * 1024 * 1024;
    {
        QFile f(dir.filePath(QStringLiteral("bulk.bin")));
        if (!f.open(QIODevice::WriteOnly))
            FAIL("cannot write the bulk file");
        QByteArray block(1 << 20, 0);
        QRandomGenerator gen(1);
        for (qint64 done = 0; done < bulkSize; done += block.size()) {
            gen.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            f.write(block);
        }
    }
    writeScrambled(video, dir.filePath(QStringLiteral("video.x.mp4")));
    writeScrambled(dir.filePath(QStringLiteral("bulk.bin")), dir.filePath(QStringLiteral("bulk.x.bin")));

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

    Figures idle, busy, first, seeks;
    QList<double> rawIdle[2], rawBusy[2];
    auto timed = [&](bool ours, int which) {
        const QString v = base + (ours ? "video.x.mp4" : "video.mp4");
        const QString b = base + (ours ? "bulk.x.bin" : "bulk.bin");
        switch (which) {
        case 0: return bulkSize / 1e6 / dumpSeconds(b, ours, false);
        case 1: return bulkSize / 1e6 / dumpSeconds(b, ours, true);
        case 2: return firstFrameMs(v, ours);
        default: return seeksMs(v, ours);
        }
    };
    // One untimed pass warms caches and libraries.
    for (int w = 0; w < 4; ++w) {
        if (!parts.contains(char('0' + w)))
            continue;
        timed(true, w);
        timed(false, w);
    }
    for (int r = 0; r < rounds; ++r) {
        const bool oursFirst = r % 2;
        double pair[4][2] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
        for (int w = 0; w < 4; ++w) {
            if (!parts.contains(char('0' + w)))
                continue;
            for (int k = 0; k < 2; ++k) {
                const bool o = (k == 0) == oursFirst;
                pair[w][o ? 1 : 0] = timed(o, w);
            }
        }
        idle.add(pair[0][1] / pair[0][0]);
        busy.add(pair[1][1] / pair[1][0]);
        first.add(pair[2][1] / pair[2][0]);
        seeks.add(pair[3][1] / pair[3][0]);
        rawIdle[0] << pair[0][0];
        rawIdle[1] << pair[0][1];
        rawBusy[0] << pair[1][0];
        rawBusy[1] << pair[1][1];
        std::printf("round %d/%d: idle %.0f vs %.0f MB/s, busy %.0f vs %.0f MB/s, first frame %.0f vs %.0f ms, "
                    "20 seeks %.0f vs %.0f ms (ours vs libmpv)\n",
                    r + 1, rounds, pair[0][1], pair[0][0], pair[1][1], pair[1][0], pair[2][1], pair[2][0],
                    pair[3][1], pair[3][0]);
        std::fflush(stdout);
    }
    server.terminate();
    server.waitForFinished(5000);
    s_server = nullptr;

    // The cut needs a server that cuts: the test stream server.
    Figures cut;
    {
        StandinProcess cutter;
        if (!cutter.startScript(QStringLiteral(QUENLORA_SOURCE_DIR "/tests/common/streamserver.py"),
                                {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dir"), dir.path()}))
            FAIL("the test stream server did not start");
        for (int r = 0; r < rounds; ++r)
            cut.add(cutToNextByteMs(cutter, QFileInfo(video).size()));
    }

    std::printf("\nstream benchmark: %d paired rounds, nginx on tmpfs, ratio ours / libmpv's own HTTP "
                "(min / median / max)\n", rounds);
    std::printf("read throughput, GUI thread idle       %s   (goal >= 1.0)\n", qPrintable(idle.text()));
    std::printf("read throughput, GUI thread half busy  %s   (goal >= 1.0)\n", qPrintable(busy.text()));
    std::printf("first frame, fresh process             %s   (lower is better)\n", qPrintable(first.text()));
    std::printf("20 seeks                               %s   (lower is better)\n", qPrintable(seeks.text()));
    std::printf("cut to next delivered byte (ours only) %s   (first new request waits 200 ms by design)\n",
                qPrintable(cut.text(" ms")));
    return 0;
}
