// Task-list benchmark: the real program with 0, 1,000 and 10,000 finished
// tasks in pool.db, in one run, interleaved rounds, as ratios against 0.
//
//   xvfb-run -a bench_tasks [--rounds 5] [--idle-seconds 30]
//                           [--counts 0,1000,10000] [--program PATH]
//                           [--no-program]  (load_list only)
//
// Per round and count: start-up (exec -> the signed-in user's list loaded and
// the page's call answered, whichever is later), idle CPU of the program's own process (and of
// its process tree) over the idle period, and its resident memory after it.
// load_list is timed in a process of its own on the same tables (after the
// user's list is loaded, whose time is shown too): the bridge's answer (first call, repeated calls, one task changed between
// calls) and the list built from scratch as the peer. Then as the page sees
// it: a page's call through a web channel to the answer in the page, beside
// the floor of that interface (the same characters answered through the
// same channel by a slot that builds nothing), a fresh process per round.
// The rows are written by the task store itself (DownloadManage::insertDB).
// Not a test: nothing here passes or fails.

#include "downloadbridge.h"
#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"
#include "programrun.h"
#include "records.h"
#include "standinprocess.h"
#include "tasklistjson.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QWebChannel>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

const QString BenchUid = QStringLiteral("20001");
// Calls of each kind a page makes after its first, per process.
constexpr int PageRepeats = 15;

void quiet(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(text));
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.isEmpty())
        return 0;
    const qsizetype n = v.size();
    return n % 2 ? v.at(n / 2) : (v.at(n / 2 - 1) + v.at(n / 2)) / 2;
}

QString mmm(const QList<double> &v, int decimals = 2)
{
    if (v.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("%1 / %2 / %3")
        .arg(*std::min_element(v.begin(), v.end()), 0, 'f', decimals)
        .arg(median(v), 0, 'f', decimals)
        .arg(*std::max_element(v.begin(), v.end()), 0, 'f', decimals);
}

// utime + stime of one process, in clock ticks; -1 when it is gone.
qint64 cpuTicks(qint64 pid, qint64 *ppid = nullptr)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    const int close = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Fields after the name: state(0) ppid(1) ... utime(11) stime(12).
    if (fields.size() < 13)
        return -1;
    if (ppid)
        *ppid = fields.at(1).toLongLong();
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

QList<qint64> processTree(qint64 root)
{
    QHash<qint64, qint64> parent;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        qint64 ppid = 0;
        if (ok && cpuTicks(pid, &ppid) >= 0)
            parent.insert(pid, ppid);
    }
    QList<qint64> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i) {
        for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
            if (it.value() == tree.at(i))
                tree.append(it.key());
        }
    }
    return tree;
}

qint64 treeTicks(const QList<qint64> &tree)
{
    qint64 sum = 0;
    for (qint64 pid : tree)
        sum += std::max<qint64>(0, cpuTicks(pid));
    return sum;
}

double rssMb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

void useHome(const QString &home)
{
    QDir(home).mkpath(QStringLiteral("Documents"));
    QDir(home).mkpath(QStringLiteral("config"));
    QDir(home).mkpath(QStringLiteral("cache"));
    QDir(home).mkpath(QStringLiteral("data"));
    QDir(home).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/runtime")).toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (home + QStringLiteral("/Documents")).toUtf8());
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// Runs this program in one of its helper modes with the given home.
QByteArray runSelf(const QString &home, const QStringList &args)
{
    useHome(home);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    p.waitForFinished(-1);
    return p.readAllStandardOutput();
}

} // namespace

// Fills the task table through the store's own insert.
class TaskTableSeed
{
public:
    static void fill(int count)
    {
        DownloadManage manage;
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QSqlDatabase::database().transaction();
        const qint64 base = 1700000000000LL;
        for (int i = 0; i < count; ++i) {
            DownloadInfo info;
            info.id = QString::number(base + i);
            info.fid = QStringLiteral("benchfid%1").arg(i);
            info.uid = BenchUid;
            info.filename = QStringLiteral("第%1集 bench video.mp4").arg(i);
            info.savefile = folder + QStringLiteral("/Quenlora/") + info.filename;
            info.filesize = 300LL * 1024 * 1024 + i;
            info.currentSize = info.filesize;
            info.videourl = QStringLiteral("http://127.0.0.1:9/media/%1.mp4").arg(i);
            info.headers = QStringLiteral("[]");
            info.source = QStringLiteral("bench");
            info.state = State_Finished;
            manage.insertDB(info);
        }
        QSqlDatabase::database().commit();
    }
};

namespace {

// load_list timings (ms) in this process, on the seeded table.
QJsonObject timeLoadList(int rounds)
{
    DownloadManage manage;
    DownloadBridge bridge(&manage);
    QElapsedTimer t;
    t.start();
    manage.setUserUid(BenchUid);
    const QList<HttpDownLoader *> &tasks = manage.downloadList();
    const double loadMs = t.nsecsElapsed() / 1e6;
    QJsonArray first, repeated, oneChanged, scratch;
    qint64 length = 0;
    for (int r = 0; r < rounds; ++r) {
        DownloadBridge fresh(&manage);
        t.start();
        length = fresh.load_list().size();
        first.append(t.nsecsElapsed() / 1e6);
        t.start();
        fresh.load_list();
        repeated.append(t.nsecsElapsed() / 1e6);
        if (!tasks.isEmpty())
            tasks.at(r % tasks.size())->m_info.currentSize -= 1;
        t.start();
        fresh.load_list();
        oneChanged.append(t.nsecsElapsed() / 1e6);
        if (!tasks.isEmpty())
            tasks.at(r % tasks.size())->m_info.currentSize += 1;
        t.start();
        TaskListJson::fullBuild(tasks);
        scratch.append(t.nsecsElapsed() / 1e6);
    }
    return QJsonObject{{"tasks", tasks.size()}, {"chars", length}, {"load", loadMs}, {"first", first},
                       {"repeated", repeated}, {"oneChanged", oneChanged}, {"scratch", scratch}};
}

// The floor of the page interface: answers the same characters as the
// bridge's list, built beforehand. Also takes the page's figures.
class ChannelFloor : public QObject
{
    Q_OBJECT

public:
    explicit ChannelFloor(const QString &text) : m_text(text) {}
    QByteArray figures;

public slots:
    QString answer() { return m_text; }
    void done(const QString &json)
    {
        figures = json.toUtf8();
        QCoreApplication::quit();
    }

private:
    QString m_text;
};

// The page: one kind of call first (the first big answer the page takes),
// then load_list and the floor in turn, each timed from the call to its
// answer in the page.
const char *const TimingPage = R"(<!doctype html><meta charset="utf-8">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script>
new QWebChannel(qt.webChannelTransport, function (channel) {
  var bridge = channel.objects.bridge, floor = channel.objects.floor;
  var out = { list: [], floor: [] }, rounds = %1, floorFirst = %2;
  function timed(object, method, then) {
    var t = performance.now();
    object[method](function (text) { then(performance.now() - t, text.length); });
  }
  function step(i) {
    if (i >= 2 * rounds) { floor.done(JSON.stringify(out)); return; }
    var list = (i + (i >> 1)) % 2 === 0;
    timed(list ? bridge : floor, list ? 'load_list' : 'answer', function (ms) {
      (list ? out.list : out.floor).push(ms);
      setTimeout(function () { step(i + 1); }, 20);
    });
  }
  timed(floorFirst ? floor : bridge, floorFirst ? 'answer' : 'load_list', function (ms, chars) {
    out.first = ms; out.chars = chars;
    setTimeout(function () { step(0); }, 20);
  });
});
</script>)";

// load_list as a page sees it, in this process, on the seeded table.
QByteArray timePageWait(int rounds, bool floorFirst)
{
    DownloadManage manage;
    DownloadBridge bridge(&manage);
    manage.setUserUid(BenchUid);
    manage.downloadList(); // the list is loaded before the page asks
    ChannelFloor floor(TaskListJson::fullBuild(manage.downloadList()));
    QWebEngineView view;
    QWebChannel channel;
    channel.registerObject(QStringLiteral("bridge"), &bridge);
    channel.registerObject(QStringLiteral("floor"), &floor);
    view.page()->setWebChannel(&channel);
    view.resize(400, 300);
    view.show();
    view.setHtml(QString::fromLatin1(TimingPage).arg(rounds).arg(floorFirst ? "true" : "false"), QUrl(QStringLiteral("qrc:///")));
    QTimer::singleShot(120000, qApp, &QCoreApplication::quit);
    qApp->exec();
    return floor.figures;
}

QList<double> doubles(const QJsonArray &a)
{
    QList<double> out;
    for (const QJsonValue &v : a)
        out.append(v.toDouble());
    return out;
}

struct Sample
{
    double startupMs = 0;
    double cpuPercent = 0;
    double treeCpuPercent = 0;
    double rssMb = 0;
    bool ok = false;
};

Sample runProgram(StandinProcess &standin, const QString &program, const QString &home, int count,
                  int idleSeconds, bool measureIdle)
{
    Sample s;
    useHome(home);
    standin.httpPost(QStringLiteral("/_ctl/page-log/clear"), QByteArray("{}"));
    ProgramRun::Options options;
    options.program = program;
    ProgramRun run(standin, options);
    QElapsedTimer t;
    t.start();
    run.start();
    // The list is read off the GUI thread: ready is both the page's mark and
    // the list's own line, whichever comes last.
    const QString loadedLine =
        QStringLiteral("DownloadManage::loadDB %1 tasks of uid %2 loaded").arg(count).arg(BenchUid);
    const auto marked = [&standin] {
        for (const QJsonValue &v : standin.pageLog()) {
            const QJsonObject o = v.toObject();
            if (o.value("event").toString() == QLatin1String("mark") && o.value("name").toString() == "listed")
                return true;
        }
        return false;
    };
    for (;;) {
        // The program's output is read by the event loop.
        QCoreApplication::processEvents();
        if (run.output().contains(loadedLine) && marked())
            break;
        if (t.elapsed() > 120000) {
            fprintf(stderr, "program did not get ready:\n%s\n", qPrintable(run.output().right(3000)));
            return s;
        }
        QThread::msleep(20);
    }
    s.startupMs = t.nsecsElapsed() / 1e6;
    if (measureIdle) {
        const qint64 pid = run.pid();
        // Let the page settle before measuring.
        QThread::msleep(2000);
        run.output();
        const QList<qint64> tree = processTree(pid);
        const qint64 main0 = cpuTicks(pid);
        const qint64 tree0 = treeTicks(tree);
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < idleSeconds * 1000) {
            QThread::msleep(200);
            QCoreApplication::processEvents(); // keeps the pipe drained
        }
        const double seconds = idle.nsecsElapsed() / 1e9;
        const double hz = double(sysconf(_SC_CLK_TCK));
        s.cpuPercent = 100.0 * double(cpuTicks(pid) - main0) / hz / seconds;
        s.treeCpuPercent = 100.0 * double(treeTicks(tree) - tree0) / hz / seconds;
        s.rssMb = rssMb(pid);
    }
    run.quit(60000);
    s.ok = true;
    return s;
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList args = [&] {
        QStringList a;
        for (int i = 1; i < argc; ++i)
            a << QString::fromLocal8Bit(argv[i]);
        return a;
    }();
    const auto option = [&](const QString &name, const QString &fallback) {
        const int i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
    };

    if (args.value(0) == QLatin1String("--seed") || args.value(0) == QLatin1String("--load-list")
        || args.value(0) == QLatin1String("--page-wait")) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication app(argc, argv);
        registerRecordTypes();
        qInstallMessageHandler(quiet);
        if (args.value(0) == QLatin1String("--seed")) {
            TaskTableSeed::fill(args.value(1).toInt());
            return 0;
        }
        if (args.value(0) == QLatin1String("--page-wait")) {
            QTextStream(stdout) << timePageWait(args.value(1).toInt(), args.value(2) == QLatin1String("floor")) << '\n';
            return 0;
        }
        const QJsonObject times = timeLoadList(args.value(1).toInt());
        QTextStream(stdout) << QJsonDocument(times).toJson(QJsonDocument::Compact) << '\n';
        return 0;
    }

    QCoreApplication app(argc, argv);
    const int rounds = option(QStringLiteral("--rounds"), QStringLiteral("5")).toInt();
    const int idleSeconds = option(QStringLiteral("--idle-seconds"), QStringLiteral("30")).toInt();
    const QString program = option(QStringLiteral("--program"), ProgramRun::defaultProgram());
    QList<int> counts;
    for (const QString &c : option(QStringLiteral("--counts"), QStringLiteral("0,1000,10000")).split(','))
        counts << c.toInt();

    QTemporaryDir work;
    QHash<int, QString> homes;
    for (int n : counts) {
        homes[n] = work.filePath(QStringLiteral("home%1").arg(n));
        runSelf(homes[n], {QStringLiteral("--seed"), QString::number(n)});
    }

    QTextStream out(stdout);
    out << "program: " << program << "\n";
    out << "\nload_list in one process, ms (min / median / max over " << rounds << " rounds)\n";
    out << "tasks    chars     list load  first call         repeated           one task changed   built from scratch\n";
    for (int n : counts) {
        const QJsonObject o = QJsonDocument::fromJson(
            runSelf(homes[n], {QStringLiteral("--load-list"), QString::number(rounds)})).object();
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                   .arg(o.value("tasks").toInt(), -8)
                   .arg(o.value("chars").toInt(), -9)
                   .arg(o.value("load").toDouble(), -10, 'f', 1)
                   .arg(mmm(doubles(o.value("first").toArray())), -18)
                   .arg(mmm(doubles(o.value("repeated").toArray())), -18)
                   .arg(mmm(doubles(o.value("oneChanged").toArray())), -18)
                   .arg(mmm(doubles(o.value("scratch").toArray())));
        out.flush();
    }

    out << "\nload_list as the page sees it (call -> answer in the page), ms, min / median / max over " << rounds
        << " rounds.\nfloor: the same characters answered through the same channel by a slot that builds nothing.\n"
           "first: the page's first big answer, in a fresh process (one starting with load_list, one with the floor);\n"
           "repeated: then " << PageRepeats << " calls of each in turn, the medians of both processes\n";
    out << "tasks    chars     first call         floor first        ratio              repeated           floor"
           "              ratio\n";
    for (int n : counts) {
        QList<double> first, floorFirst, firstRatio, repeated, floors, repeatedRatio;
        qint64 chars = 0;
        for (int r = 0; r < rounds; ++r) {
            QJsonObject o[2];
            for (int k = 0; k < 2; ++k) {
                const int which = (k + r) % 2; // 0: load_list first, 1: the floor first
                o[which] = QJsonDocument::fromJson(
                    runSelf(homes[n], {QStringLiteral("--page-wait"), QString::number(PageRepeats),
                                       which ? QStringLiteral("floor") : QStringLiteral("list")})).object();
            }
            QList<double> list, fl;
            for (const QJsonObject &one : o) {
                list << doubles(one.value("list").toArray());
                fl << doubles(one.value("floor").toArray());
            }
            if (list.isEmpty() || fl.isEmpty() || !o[0].contains("first") || !o[1].contains("first"))
                continue;
            chars = o[0].value("chars").toInteger();
            first << o[0].value("first").toDouble();
            floorFirst << o[1].value("first").toDouble();
            firstRatio << first.last() / floorFirst.last();
            repeated << median(list);
            floors << median(fl);
            repeatedRatio << repeated.last() / floors.last();
        }
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                   .arg(n, -8)
                   .arg(chars, -9)
                   .arg(mmm(first), -18)
                   .arg(mmm(floorFirst), -18)
                   .arg(mmm(firstRatio), -18)
                   .arg(mmm(repeated), -18)
                   .arg(mmm(floors), -18)
                   .arg(mmm(repeatedRatio));
        out.flush();
    }

    if (args.contains(QLatin1String("--no-program")))
        return 0;
    StandinProcess standin;
    if (!standin.start()) {
        fprintf(stderr, "stand-in did not start\n");
        return 1;
    }
    const QJsonArray actions{
        QJsonObject{{"hook", "signIn"}, {"args", QJsonArray{BenchUid, "benchtoken", ""}}},
        QJsonObject{{"mark", "listed"}},
    };
    standin.setScenario(QStringLiteral("site_autorun"), QJsonObject{{"actions", actions}});

    // A first start per home creates the browser profile; not counted.
    for (int n : counts)
        runProgram(standin, program, homes[n], n, 0, false);

    QHash<int, QList<Sample>> samples;
    for (int r = 0; r < rounds; ++r) {
        // Interleaved, the order turning each round.
        for (int k = 0; k < counts.size(); ++k) {
            const int n = counts.at((k + r) % counts.size());
            samples[n].append(runProgram(standin, program, homes[n], n, idleSeconds, true));
            fprintf(stderr, "round %d, %d tasks: %.0f ms, %.2f %% CPU, %.1f MB\n", r + 1, n,
                    samples[n].last().startupMs, samples[n].last().cpuPercent, samples[n].last().rssMb);
        }
    }

    const int base = counts.value(0);
    out << "\nthe program, min / median / max over " << rounds << " rounds; ratios against "
        << base << " tasks in the same round\n";
    for (int n : counts) {
        QList<double> startup, cpu, tree, rss, startupRatio, cpuRatio, treeRatio, rssRatio, rssPlus;
        for (int r = 0; r < samples[n].size(); ++r) {
            const Sample &s = samples[n].at(r);
            const Sample &b = samples[base].value(r);
            if (!s.ok || !b.ok)
                continue;
            startup << s.startupMs;
            cpu << s.cpuPercent;
            tree << s.treeCpuPercent;
            rss << s.rssMb;
            startupRatio << s.startupMs / b.startupMs;
            cpuRatio << (b.cpuPercent > 0 ? s.cpuPercent / b.cpuPercent : 0);
            treeRatio << (b.treeCpuPercent > 0 ? s.treeCpuPercent / b.treeCpuPercent : 0);
            rssRatio << s.rssMb / b.rssMb;
            rssPlus << s.rssMb - b.rssMb;
        }
        out << "\n" << n << " tasks\n";
        out << "  start-up ms             " << mmm(startup, 0) << "   ratio " << mmm(startupRatio) << "\n";
        out << "  idle CPU % (program)    " << mmm(cpu) << "   ratio " << mmm(cpuRatio) << "\n";
        out << "  idle CPU % (with helpers) " << mmm(tree) << "   ratio " << mmm(treeRatio) << "\n";
        out << "  resident MB             " << mmm(rss, 1) << "   ratio " << mmm(rssRatio) << "   + MB "
            << mmm(rssPlus, 1) << "\n";
        out.flush();
    }
    return 0;
}

#include "main.moc"
