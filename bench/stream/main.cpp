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
//       for the real window alone (the peer has no controls): a control's
//       new look on screen after the input, a click on the pause button and
//       the pointer onto the full-screen button, while playing and while paused;
//   - read throughput of a stream dump through our protocol against libmpv's
//     own HTTP, with the GUI thread idle and half busy;
//   - a cut connection (the test stream server cuts one answer): cut -> next
//     request for both, and for ours cut -> next byte handed to libmpv.
// Run by hand (bench/run): bench_stream [rounds] [parts]
// parts: a string of r (read throughput), s (a stream's start without a
// window), w (window), c (cut); rswc by default;
// f alone times only the windows' first frames (quick rounds while tuning).

#include "benchsupport.h"
#include "benchvideo.h"
#include "cutbench.h"
#include "readbench.h"
#include "screenframes.h"
#include "standinprocess.h"
#include "windowbench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <memory>
#include <vector>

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
                plays[2], pressPlaying, pressPaused, hoverPlaying, hoverPaused;
            int lost[2] = {0, 0}, elsewhere[2] = {0, 0}, seekCount[2] = {0, 0}, lookNeverShown = 0;
            for (const WindowRun &run : c.runs) {
                for (double v : run.pressPlayingMs)
                    pressPlaying.add(v);
                for (double v : run.pressPausedMs)
                    pressPaused.add(v);
                for (double v : run.hoverPlayingMs)
                    hoverPlaying.add(v);
                for (double v : run.hoverPausedMs)
                    hoverPaused.add(v);
                lookNeverShown += run.lookNeverShown;
            }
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
            if (!pressPlaying.values.isEmpty() || lookNeverShown > 0) {
                row("a control's new look on screen (ms):", QStringLiteral("while playing"),
                    QStringLiteral("while paused"), QStringLiteral("(goal <= 50 ms)"));
                row("  input -> look, a click on pause", pressPlaying.text(1), pressPaused.text(1));
                row("  input -> look, the pointer onto full screen", hoverPlaying.text(1), hoverPaused.text(1));
                row("  inputs whose look never showed", QString::number(lookNeverShown));
            }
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
