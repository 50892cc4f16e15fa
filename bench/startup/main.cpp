// Start-up of the program against a minimal WebEngine + WebChannel program
// (bench_startup_peer) on the same site page from the same stand-in, in
// paired, interleaved rounds: exec -> main window shown (mapped on the X
// display) and exec -> the page's first web-channel call answered. Twice:
// with the stand-in answering the site-configuration request at once and
// 300 ms late; where the time to the first call goes (navigation begun, page
// requested, channel asked for by the page's script, channel ready); for the
// program also the time its constructor waits for that answer (from its
// request line to its answer line in the log), and the shared libraries each
// has mapped once started (/proc/PID/maps).
// Each program keeps its own home folders, warmed by one untimed run. Several
// --program options measure several builds in the same rounds.
// usage (under a display): bench_startup [rounds] [--program PATH]...

#include "isolatedhome.h"
#include "programrun.h"
#include "standinprocess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Run
{
    double shownMs = -1;
    double answeredMs = -1;
    double siteConfigMs = -1;
    int sharedLibraries = -1;
    // Where the time to the first call goes, in order: the navigation begun
    // (the page's time origin), its first request at the stand-in, the page's
    // script asking for the web channel, and the channel ready in the page.
    double navigationMs = -1;
    double pageRequestedMs = -1;
    double askedMs = -1;
    double channelMs = -1;
};

struct Figures
{
    QList<double> values;
    QString text() const
    {
        if (values.isEmpty())
            return QStringLiteral("-");
        QList<double> v = values;
        std::sort(v.begin(), v.end());
        return QStringLiteral("%1 / %2 / %3").arg(v.first(), 0, 'f', 0).arg(v.at(v.size() / 2), 0, 'f', 0)
            .arg(v.last(), 0, 'f', 0);
    }
    QString ratioText() const
    {
        QList<double> v = values;
        std::sort(v.begin(), v.end());
        return QStringLiteral("%1 / %2 / %3").arg(v.first(), 0, 'f', 2).arg(v.at(v.size() / 2), 0, 'f', 2)
            .arg(v.last(), 0, 'f', 2);
    }
};

// Shared libraries mapped into a process: distinct files named like one
// ("NAME.so" or "NAME.so.N"), as /proc/PID/maps lists them.
int mappedSharedLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    QSet<QByteArray> files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QByteArray path = line.mid(slash).trimmed();
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        if (name.endsWith(".so") || name.contains(".so."))
            files.insert(path);
    }
    return int(files.size());
}

// Watches the X display for top-level windows being mapped.
class MapWatch
{
public:
    MapWatch()
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            qFatal("bench_startup: no X display");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, sizeof name - 1, name), nullptr);
        m_pidAtom = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(atom);
        xcb_flush(m_c);
    }
    ~MapWatch() { xcb_disconnect(m_c); }

    // Drains the events so far; true when one mapped a window of that process
    // at least minWidth wide.
    bool mapped(qint64 pid, int minWidth)
    {
        bool found = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t *>(event)->window;
                found = found || (pidOf(window) == pid && widthOf(window) >= minWidth);
            }
            free(event);
        }
        return found;
    }

private:
    qint64 pidOf(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<uint32_t *>(xcb_get_property_value(reply));
        free(reply);
        return pid;
    }
    int widthOf(xcb_window_t window)
    {
        xcb_get_geometry_reply_t *reply = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, window), nullptr);
        const int width = reply ? reply->width : 0;
        free(reply);
        return width;
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
};

struct Contender
{
    QString program;
    QStringList arguments;
    IsolatedHome home;
};

Run runOnce(StandinProcess &standin, MapWatch &x, Contender &who)
{
    standin.httpPost("/_ctl/page-log/clear", "{}");
    ProgramRun::Options options;
    options.program = who.program;
    options.environment = who.home.environment();
    ProgramRun program(standin, options);
    x.mapped(-1, 0);

    Run run;
    double requestSent = -1;
    QElapsedTimer clock;
    QElapsedTimer sincePoll;
    const qint64 startEpochMs = QDateTime::currentMSecsSinceEpoch();
    clock.start();
    sincePoll.start();
    program.start(who.arguments);
    while (clock.elapsed() < 120000 && (run.shownMs < 0 || run.answeredMs < 0)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const double now = clock.nsecsElapsed() / 1e6;
        if (run.shownMs < 0 && x.mapped(program.pid(), 800))
            run.shownMs = now;
        if (run.siteConfigMs < 0) {
            const QString out = program.output();
            if (requestSent < 0 && out.contains(QLatin1String("get_pc_web jsonSendString:")))
                requestSent = now;
            if (requestSent >= 0 && out.contains(QLatin1String("MainWindow  client_url=")))
                run.siteConfigMs = now - requestSent;
        }
        if (run.answeredMs < 0 && sincePoll.elapsed() >= 20) {
            sincePoll.restart();
            for (const QJsonValue &entry : standin.pageLog()) {
                const QJsonObject e = entry.toObject();
                if (e.value("event").toString() == QLatin1String("call")) {
                    run.answeredMs = e.value("time").toDouble() - startEpochMs;
                    break;
                }
            }
        }
        QThread::msleep(1);
    }
    // What start-up brought in.
    if (run.shownMs >= 0 && run.answeredMs >= 0)
        run.sharedLibraries = mappedSharedLibraries(program.pid());
    for (const QJsonValue &entry : standin.requests()) {
        const QJsonObject r = entry.toObject();
        const double at = r.value("time").toDouble() * 1000 - startEpochMs;
        if (r.value("kind").toString() == QLatin1String("site") && at >= 0) {
            run.pageRequestedMs = at;
            break;
        }
    }
    for (const QJsonValue &entry : standin.pageLog()) {
        const QJsonObject e = entry.toObject();
        if (e.value("event").toString() == QLatin1String("channel")) {
            run.channelMs = e.value("time").toDouble() - startEpochMs;
            const QJsonObject timing = e.value("timing").toObject();
            if (timing.contains("navigation"))
                run.navigationMs = timing.value("navigation").toDouble() - startEpochMs;
            if (timing.contains("asked"))
                run.askedMs = timing.value("asked").toDouble() - startEpochMs;
            break;
        }
    }
    program.quit(30000);
    return run;
}

void report(const char *title, const Figures &ours, const Figures &peer, const Figures &ratio)
{
    std::printf("  %-28s %-20s %-20s %s\n", title, qPrintable(ours.text()), qPrintable(peer.text()),
                qPrintable(ratio.ratioText()));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int rounds = 11;
    QStringList programs;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--program") && i + 1 < args.size())
            programs << QFileInfo(args.at(++i)).absoluteFilePath();
        else
            rounds = qMax(1, args.at(i).toInt());
    }
    if (programs.isEmpty())
        programs << QStringLiteral(QUENLORA_BINARY_DIR "/quenlora");

    StandinProcess standin;
    if (!standin.start())
        qFatal("bench_startup: the stand-in did not start");
    MapWatch x;
    // The programs first, the peer last.
    std::vector<std::unique_ptr<Contender>> all;
    for (const QString &program : std::as_const(programs))
        all.push_back(std::make_unique<Contender>(Contender{program, {}, {}}));
    all.push_back(std::make_unique<Contender>(Contender{QStringLiteral(PEER_PROGRAM), {standin.url("qt170")}, {}}));
    const int n = int(all.size());
    const int peer = n - 1;

    // One untimed run each: the first start sets up profile and settings.
    for (const auto &who : all) {
        const Run warm = runOnce(standin, x, *who);
        if (warm.shownMs < 0 || warm.answeredMs < 0)
            qFatal("bench_startup: %s did not show its window and answer the page", qPrintable(who->program));
    }

    std::printf("start-up against the minimal WebEngine + WebChannel program, %d interleaved rounds\n", rounds);
    for (const double hang : {0.0, 0.3}) {
        if (hang > 0)
            standin.setScenario(QStringLiteral("global/get_pc_web"), QJsonObject{{"hang", hang}});
        else
            standin.clearScenario(QStringLiteral("global/get_pc_web"));

        std::vector<Figures> shown(n), answered(n), shownRatio(n), answeredRatio(n), siteConfig(n), libraries(n),
            navigation(n), pageRequested(n), asked(n), channel(n);
        for (int round = 0; round < rounds; ++round) {
            std::vector<Run> result(n);
            // Interleaved: each round starts with another program.
            for (int k = 0; k < n; ++k) {
                const int who = (round + k) % n;
                result[who] = runOnce(standin, x, *all[who]);
            }
            bool complete = true;
            for (const Run &r : result)
                complete = complete && r.shownMs >= 0 && r.answeredMs >= 0;
            if (!complete) {
                std::printf("  round %d: a program did not get there, left out\n", round + 1);
                continue;
            }
            for (int who = 0; who < n; ++who) {
                shown[who].values << result[who].shownMs;
                answered[who].values << result[who].answeredMs;
                shownRatio[who].values << result[who].shownMs / result[peer].shownMs;
                answeredRatio[who].values << result[who].answeredMs / result[peer].answeredMs;
                if (result[who].siteConfigMs >= 0)
                    siteConfig[who].values << result[who].siteConfigMs;
                libraries[who].values << result[who].sharedLibraries;
                if (result[who].navigationMs >= 0)
                    navigation[who].values << result[who].navigationMs;
                if (result[who].pageRequestedMs >= 0)
                    pageRequested[who].values << result[who].pageRequestedMs;
                if (result[who].askedMs >= 0)
                    asked[who].values << result[who].askedMs;
                if (result[who].channelMs >= 0)
                    channel[who].values << result[who].channelMs;
            }
        }
        if (shown[peer].values.isEmpty())
            qFatal("bench_startup: no complete round");
        std::printf("stand-in answers the site configuration %s:\n", hang > 0 ? "after 300 ms" : "at once");
        for (int who = 0; who < peer; ++who) {
            std::printf(" %s\n", qPrintable(all[who]->program));
            std::printf("  %-28s %-20s %-20s %s\n", "(ms, min / median / max)", "program", "minimal program",
                        "ratio program / minimal");
            report("exec -> window shown", shown[who], shown[peer], shownRatio[who]);
            report("exec -> first call answered", answered[who], answered[peer], answeredRatio[who]);
            std::printf("  %-28s %-20s %-20s\n", "  exec -> navigation begun", qPrintable(navigation[who].text()),
                        qPrintable(navigation[peer].text()));
            std::printf("  %-28s %-20s %-20s\n", "  exec -> page requested", qPrintable(pageRequested[who].text()),
                        qPrintable(pageRequested[peer].text()));
            std::printf("  %-28s %-20s %-20s\n", "  exec -> channel asked for", qPrintable(asked[who].text()),
                        qPrintable(asked[peer].text()));
            std::printf("  %-28s %-20s %-20s\n", "  exec -> web channel ready", qPrintable(channel[who].text()),
                        qPrintable(channel[peer].text()));
            std::printf("  %-28s %-20s %-20s\n", "shared libraries mapped", qPrintable(libraries[who].text()),
                        qPrintable(libraries[peer].text()));
            std::printf("  %-28s %-20s (the program's wait for the site configuration)\n", "site configuration",
                        qPrintable(siteConfig[who].text()));
        }
        std::fflush(stdout);
    }
    return 0;
}
