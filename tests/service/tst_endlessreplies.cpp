// The real program against a service whose answers never end: the start-up
// request for the site address and the episode lists of a play. Each is
// given up as a failed reply once it passes its size bound, the program
// stays within a small margin of its idle memory, and it serves the next
// ordinary answer.
#include "programrun.h"
#include "standinprocess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

constexpr qint64 MarginKiB = 200 * 1024;
// Three endless lists at once, while the player starts: each holds its 8 MiB
// bound and the 10-12 MiB that arrive before the abort. Measured over the
// player's figure at rest: 60-78 MiB on a quiet machine, 83-115 MiB with
// every core busy; the margin leaves room above that. A body without a
// bound takes gigabytes within the wait below, a bound eight times larger
// 215-260 MiB.
constexpr qint64 ListsMarginKiB = 192 * 1024;
// ASan keeps freed memory in quarantine, so a process built with it grows
// without leaking: the bounds are checked by the ordinary build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

// A field of /proc/<pid>/status in KiB (VmRSS: now, VmHWM: the peak).
qint64 statusKiB(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts a new peak: VmHWM falls back to the present size.
bool resetPeak(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

bool pageDo(const StandinProcess &standin, const QJsonArray &actions)
{
    int status = 0;
    standin.httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", actions}}).toJson(), &status);
    return status == 200;
}

QJsonObject hook(const QString &name, const QJsonArray &args)
{
    return QJsonObject{{"hook", name}, {"args", args}};
}

const QStringList kListRequests{"cloud/get_files_h5", "cloud/files_recom_h5", "cloud/get_files_play_h5"};
const QStringList kListLabels{"get_playlist_all", "get_playlist_like", "get_playlist_three"};

} // namespace

class TestEndlessReplies : public QObject
{
    Q_OBJECT
private slots:
    void startUpAndEpisodeLists();
};

void TestEndlessReplies::startUpAndEpisodeLists()
{
    StandinProcess standin;
    QVERIFY(standin.start());
    const QJsonObject endless{{"endless", true}};
    QVERIFY(standin.setScenario("global/get_pc_web", endless));

    ProgramRun program(standin);
    program.start();
    // The site address request fails: the built-in address is used, and the
    // site's page comes up from it.
    QVERIFY2(program.waitForOutput("get_pc_web Error: reply too large"), qPrintable(program.output().right(3000)));
    QVERIFY(program.waitForOutput("currentUrl 进入主页面"));
    QVERIFY(program.output().contains(ProgramRun::debugLine("MainWindow  client_url=", QString())));
    QTest::qWait(2000);
    const qint64 idle = statusKiB(program.pid(), "VmRSS");
    const qint64 startPeak = statusKiB(program.pid(), "VmHWM");
    qDebug() << "resident KiB idle:" << idle << "peak through start-up:" << startPeak;
    QVERIFY(idle > 0 && startPeak > 0);
    QVERIFY2(!kMemoryMeasurable || startPeak - idle < MarginKiB, "start-up took 200 MB more than the idle program");

    // A play asks for the three episode lists; first with ordinary answers,
    // so that the player's own memory is part of the idle figure.
    QVERIFY(pageDo(standin, {hook("signIn", {"10001", "demo-token-10001", "13800000000"}), QJsonObject{{"wait", 700}},
                             hook("play", {"1003"})}));
    QVERIFY(program.waitForOutput("get_playlist_all jsonSendString:"));
    QTest::qWait(3000);
    QVERIFY(resetPeak(program.pid()));
    const qint64 playing = statusKiB(program.pid(), "VmRSS");

    for (const QString &request : kListRequests)
        QVERIFY(standin.setScenario(request, endless));
    const int before = program.output().count("Error: reply too large");
    QVERIFY(pageDo(standin, {hook("play", {"1003"})}));
    // Generous: under the address sanitizer on a busy machine the three
    // lists have taken 35 s to reach their bound.
    QTRY_VERIFY_WITH_TIMEOUT(program.output().count("Error: reply too large") == before + 3, 90000);
    for (const QString &label : kListLabels)
        QVERIFY2(program.output().contains(label + " Error: reply too large"), qPrintable(label));
    const qint64 peak = statusKiB(program.pid(), "VmHWM");
    qDebug() << "resident KiB with the player:" << playing << "peak through the endless lists:" << peak;
    QVERIFY2(!kMemoryMeasurable || peak - playing < ListsMarginKiB,
             "the episode lists took 192 MiB more than the idle program");

    // Still serving: the next ordinary answer is read.
    for (const QString &request : kListRequests)
        QVERIFY(standin.clearScenario(request));
    const int counted = program.output().count("get_playlist_like: Found");
    // The endless answers fail within the program's 500 ms spacing of page
    // messages; a play sent at once would be dropped by that rule.
    QVERIFY(pageDo(standin, {QJsonObject{{"wait", 700}}, hook("play", {"1003"})}));
    QTRY_VERIFY2_WITH_TIMEOUT(program.output().count("get_playlist_like: Found") > counted,
                              qPrintable(program.output().right(4000)), 90000);

    // The program goes on and still shuts down in order.
    QCOMPARE(program.quit(), 0);
}

QTEST_MAIN(TestEndlessReplies)
#include "tst_endlessreplies.moc"
