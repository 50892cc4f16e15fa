// The real program when a cloud file's start cannot succeed: the service is
// gone when the file is chosen, it answers the address request without an
// address, or it never answers. The player window must not wait for ever: its
// start-up time-out runs from the play request, and an address request that
// fails (refused, or no service to ask) ends the start at once.
#include "programrun.h"
#include "sitepage.h"
#include "standinprocess.h"

#include <QtTest>

namespace {

// The player window is the program's one window with that minimum size:
// 0 shown, 1 not shown, -1 the look did not finish.
int playerWindowLook(const ProgramRun &program)
{
    return xwindows(program, {"list-viewable", "--min-size", "400x300"});
}

bool lookUntil(const ProgramRun &program, int answer, int timeoutMs)
{
    return QTest::qWaitFor([&] { return playerWindowLook(program) == answer; }, timeoutMs);
}

} // namespace

class TestPlayerStart : public QObject
{
    Q_OBJECT

private slots:
    void startThatCannotSucceedEnds_data();
    void startThatCannotSucceedEnds();
};

void TestPlayerStart::startThatCannotSucceedEnds_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("endsAtOnce");
    QTest::newRow("service stopped") << "stopped" << true;
    QTest::newRow("address refused") << "refuses" << true;
    // Neither answer nor failure: the start-up time-out ends it.
    QTest::newRow("service silent") << "silent" << false;
}

void TestPlayerStart::startThatCannotSucceedEnds()
{
    QFETCH(QString, service);
    QFETCH(bool, endsAtOnce);
    const bool serviceStopped = service == "stopped";

    StandinProcess standin;
    QVERIFY(standin.start());
    ProgramRun program(standin);
    program.start();
    QTRY_VERIFY2_WITH_TIMEOUT(pageSaw(standin, "channel"), qPrintable(program.lastLines(10)), 90000);

    if (service == "refuses")
        QVERIFY(standin.setScenario("cloud/get_video_url", QJsonObject{{"reply", QJsonObject{{"code", "FAIL"}}}}));
    if (service == "silent")
        QVERIFY(standin.setScenario("cloud/get_video_url", QJsonObject{{"hang", 120}}));

    // The page takes all its steps at once: the play comes after the service
    // went away.
    const QJsonObject file{{"fid", "start-1"}, {"name", "sample.mp4"}, {"size", 1000000}, {"btih", "ABCDEF0123"}};
    QVERIFY(pageDo(standin, {hook("signIn", {"10001", "tok-10001", "13800000000"}), QJsonObject{{"wait", 700}},
                             QJsonObject{{"mark", "signed-in"}}, QJsonObject{{"wait", serviceStopped ? 3000 : 0}},
                             hook("play", {file})},
                   "played"));
    QTRY_VERIFY_WITH_TIMEOUT(pageSaw(standin, "mark", "signed-in"), 30000);
    if (serviceStopped)
        standin.stop();

    // The window for the play comes, waits, and goes on its own.
    QVERIFY2(lookUntil(program, 0, 60000), qPrintable(program.lastLines(10)));
    // ("delete player." only when a window goes; the first play's reset finds none.)
    QVERIFY2(program.waitForOutput("delete player.", 90000), qPrintable(program.lastLines(10)));
    QVERIFY2(lookUntil(program, 1, 30000), qPrintable(program.lastLines(10)));

    // The time-out's own path: its report, the error to the page, the close.
    const QString out = program.output();
    const qsizetype report = out.indexOf("video_player_report play_time_out_30");
    const qsizetype error = out.indexOf("slot_video_player_error");
    const qsizetype closed = out.indexOf("delete player.");
    QVERIFY2(report >= 0 && error > report && closed > error,
             qPrintable(QStringLiteral("report at %1, error at %2, close at %3").arg(report).arg(error).arg(closed)));
    QVERIFY(!out.contains("Widget::loadIntoMpv"));
    if (!endsAtOnce) {
        // The time-out and the request's own (as long) race; either ends it.
        QVERIFY(out.contains("Widget::slot_ThreadOperation timeout 30s")
                || out.contains("Widget::serviceAddressFailed"));
    } else {
        // Ended by the failed request, not by the time-out.
        QVERIFY(out.indexOf("Widget::serviceAddressFailed") >= 0);
        QVERIFY(out.indexOf("Widget::serviceAddressFailed") < report);
        QVERIFY(!out.contains("Widget::slot_ThreadOperation timeout 30s"));
    }
    if (!serviceStopped) {
        QJsonArray reports;
        for (const QJsonValue &request : standin.requests()) {
            const QJsonObject r = request.toObject();
            if (r.value("kind").toString() == "stats"
                && r.value("body").toObject().value("status").toString() == "play_time_out_30")
                reports.append(r.value("body"));
        }
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.at(0).toObject().value("token").toString(), QString("tok-10001"));
        QCOMPARE(reports.at(0).toObject().value("btih").toString(), QString("ABCDEF0123"));
    }

    // The program goes on and quits in order.
    const int status = program.quit();
    QVERIFY2(status == 0, qPrintable(program.exitReport(status)));
}

QTEST_GUILESS_MAIN(TestPlayerStart)
#include "tst_playerstart.moc"
