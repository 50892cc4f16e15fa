// libmpv reading the same files through our stream protocol (scrambled, from
// /media-x/) and by their plain http:// URL (/media/), in one run, with the
// two interleaved: read throughput (a stream dump to the end), time from
// "loadfile" to the first playback restart, and 20 seeks with a fixed seed.
// Prints each ratio ours / direct. Run by hand: bench_stream [rounds]

#include "customprotocol.h"
#include "standinprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>

#include <mpv/client.h>

namespace {

struct Times
{
    QList<double> dumpSecs, firstFrameMs, seeksMs;
};

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

class Player
{
public:
    Player()
    {
        h = mpv_create();
        if (!h)
            qFatal("mpv_create failed");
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

    // The URL to load: plain, or through a fresh scrambled protocol.
    QString prepare(const QString &url, bool ours)
    {
        if (!ours)
            return url;
        const QString name = QStringLiteral("success%1").arg(++counter);
        protocols.emplace_back(new CustomProtocol(QUrl(url), {}, true, 0, name));
        mpv_stream_cb_add_ro(h, name.toUtf8().constData(), protocols.back().get(),
                             &CustomProtocol::open_fn);
        return name + QStringLiteral("://") + url;
    }

    void command(std::initializer_list<const char *> args)
    {
        std::vector<const char *> v(args);
        v.push_back(nullptr);
        mpv_command(h, v.data());
    }

    // Turns the Qt event loop (our protocol's requests live there) until libmpv
    // sends an event that pred accepts.
    bool waitFor(const std::function<bool(mpv_event *)> &pred, int timeoutMs = 60000)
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
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    mpv_handle *h = nullptr;

private:
    int counter = 0;
    std::vector<std::unique_ptr<CustomProtocol>> protocols;
};

bool isEnd(mpv_event *e)
{
    return e->event_id == MPV_EVENT_END_FILE;
}

bool isRestart(mpv_event *e)
{
    return e->event_id == MPV_EVENT_PLAYBACK_RESTART;
}

void runOnce(const QString &videoUrl, const QString &bulkUrl, bool ours, Times *out)
{
    {
        Player p;
        const QString url = p.prepare(videoUrl, ours);
        QElapsedTimer t;
        t.start();
        p.command({"loadfile", url.toUtf8().constData()});
        if (!p.waitFor(isRestart))
            qFatal("no playback restart for %s", qPrintable(url));
        out->firstFrameMs << t.nsecsElapsed() / 1e6;

        mpv_set_property_string(p.h, "pause", "yes");
        QRandomGenerator rng(20240601);
        double duration = 0;
        mpv_get_property(p.h, "duration", MPV_FORMAT_DOUBLE, &duration);
        t.restart();
        for (int i = 0; i < 20; ++i) {
            const QByteArray at = QByteArray::number(rng.bounded(std::max(1.0, duration - 1.0)), 'f', 2);
            p.command({"seek", at.constData(), "absolute"});
            if (!p.waitFor(isRestart))
                qFatal("seek %d did not finish", i);
        }
        out->seeksMs << t.nsecsElapsed() / 1e6;
    }
    {
        Player p;
        mpv_set_property_string(p.h, "stream-dump", "/dev/null");
        const QString url = p.prepare(bulkUrl, ours);
        QElapsedTimer t;
        t.start();
        p.command({"loadfile", url.toUtf8().constData()});
        if (!p.waitFor(isEnd))
            qFatal("stream dump did not end");
        out->dumpSecs << t.nsecsElapsed() / 1e9;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    qSetMessagePattern(QStringLiteral("%{if-warning}%{message}%{endif}%{if-critical}%{message}%{endif}%{if-fatal}%{message}%{endif}"));
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir dir;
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
        qFatal("ffmpeg failed");
    const qint64 bulkSize = 256ll * 1024 * 1024;
    {
        QFile f(dir.filePath(QStringLiteral("bulk.bin")));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write the bulk file");
        QByteArray block(1 << 20, 0);
        QRandomGenerator gen(1);
        for (qint64 done = 0; done < bulkSize; done += block.size()) {
            gen.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            f.write(block);
        }
    }

    StandinProcess standin;
    if (!standin.start(dir.path()))
        qFatal("the stand-in service did not start");

    // One untimed round warms the service (it makes its scrambled copy once).
    {
        Times warm;
        runOnce(standin.url("media-x/video.mp4"), standin.url("media-x/bulk.bin"), true, &warm);
        runOnce(standin.url("media/video.mp4"), standin.url("media/bulk.bin"), false, &warm);
    }
    Times direct, ours;
    for (int r = 0; r < rounds; ++r) {
        // Alternate who goes first, so warm caches favour neither.
        const bool oursFirst = r % 2;
        for (int k = 0; k < 2; ++k) {
            const bool o = (k == 0) == oursFirst;
            runOnce(standin.url(o ? "media-x/video.mp4" : "media/video.mp4"),
                    standin.url(o ? "media-x/bulk.bin" : "media/bulk.bin"), o, o ? &ours : &direct);
        }
        std::printf("round %d/%d done\n", r + 1, rounds);
        std::fflush(stdout);
    }

    const double mb = bulkSize / 1e6;
    const double dT = mb / median(direct.dumpSecs), oT = mb / median(ours.dumpSecs);
    const double dF = median(direct.firstFrameMs), oF = median(ours.firstFrameMs);
    const double dS = median(direct.seeksMs), oS = median(ours.seeksMs);
    std::printf("stream benchmark, %d rounds, medians (video %.1f MB, bulk %.0f MB)\n", rounds,
                QFileInfo(video).size() / 1e6, mb);
    std::printf("read throughput  direct %8.1f MB/s  ours %8.1f MB/s  ratio %.2f (goal >= 1.0)\n", dT, oT, oT / dT);
    std::printf("first frame      direct %8.1f ms    ours %8.1f ms    ratio %.2f (goal <= 1.1)\n", dF, oF, oF / dF);
    std::printf("20 seeks         direct %8.1f ms    ours %8.1f ms    ratio %.2f (goal <= 1.1)\n", dS, oS, oS / dS);
    return 0;
}
