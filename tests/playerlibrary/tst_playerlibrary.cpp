// The real program and its player library: it starts and its page works
// without libmpv being loaded; libmpv is opened when a video is first played.
// When libmpv is missing or broken, playing says why in the log, no player
// window stays, and the rest of the program goes on and quits in order.
#include "programrun.h"
#include "sitepage.h"
#include "standinprocess.h"
#include "testclip.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool libmpvMapped(const ProgramRun &program)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.pid()));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libmpv.so");
}

// The player window is the program's one window with that minimum size:
// 0 shown, 1 not shown, -1 the look did not finish (asked again).
int playerWindowLook(const ProgramRun &program)
{
    return xwindows(program, {"list-viewable", "--min-size", "400x300"});
}

// Waits until the look gives that answer. Each look is taken once: a
// condition that is asked again after it held (as QTRY does) may read a
// different moment and fail a wait that succeeded.
bool lookUntil(const ProgramRun &program, int answer, int timeoutMs)
{
    return QTest::qWaitFor([&] { return playerWindowLook(program) == answer; }, timeoutMs);
}

} // namespace

class TestPlayerLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playerLibrary_data();
    void playerLibrary();

private:
    QTemporaryDir m_media;
    qint64 m_clipSize = 0;
};

void TestPlayerLibrary::initTestCase()
{
    QVERIFY(QFile::exists(ProgramRun::defaultProgram()));
    QVERIFY(m_media.isValid());
    QCOMPARE(makeTestClip(m_media.filePath(QStringLiteral("sample.mp4")), 20), 0);
    m_clipSize = QFileInfo(m_media.filePath(QStringLiteral("sample.mp4"))).size();
}

void TestPlayerLibrary::playerLibrary_data()
{
    QTest::addColumn<QString>("library");
    // What the log says when a video is played; empty: it plays.
    QTest::addColumn<QStringList>("why");

    const QString missing = m_media.filePath(QStringLiteral("missing/libmpv.so.2"));
    // The stand-in serves every video the service names from sample.mp4.
    QTest::newRow("libmpv") << QString() << QStringList();
    QTest::newRow("missing libmpv")
        << missing
        // Qt's own reason is translated, so only our words and the path are checked.
        << QStringList{"MpvLibrary::load libmpv could not be loaded: ", missing,
                       "MainWindow::init_player no player: libmpv could not be loaded:"};
    QTest::newRow("libmpv that cannot make a player")
        << QStringLiteral(QUENLORA_MPVSTUB)
        << QStringList{"MpvLibrary::load libmpv loaded",
                       "MainWindow::init_player no player: could not create mpv context"};
}

void TestPlayerLibrary::playerLibrary()
{
    QFETCH(QString, library);
    QFETCH(QStringList, why);

    StandinProcess standin;
    QVERIFY(standin.start(m_media.path()));
    ProgramRun::Options options;
    if (!library.isEmpty())
        options.environment << "QUENLORA_MPV_LIBRARY=" + library;
    ProgramRun program(standin, options);
    program.start();

    // The main window is up and its page has joined the web channel, with
    // no libmpv in the process.
    QTRY_VERIFY2_WITH_TIMEOUT(pageSaw(standin, "channel"), qPrintable(program.lastLines(10)), 90000);
    QVERIFY(!libmpvMapped(program));

    const QJsonObject file{{"fid", "lib-1"}, {"name", "sample.mp4"}, {"size", m_clipSize}, {"btih", "ABCDEF0123"}};
    QVERIFY(pageDo(standin, {hook("signIn", {"10001", "tok-10001", "13800000000"}), QJsonObject{{"wait", 700}},
                             hook("play", {file})},
                   "played"));

    if (why.isEmpty()) {
        QVERIFY2(lookUntil(program, 0, 60000), qPrintable(program.lastLines(10)));
        QTRY_VERIFY_WITH_TIMEOUT(program.output().contains("MPV_EVENT_PLAYBACK_RESTART."), 60000);
        QVERIFY(libmpvMapped(program));
        QVERIFY(!program.output().contains("could not be loaded"));
    } else {
        // The address is still asked for; the answer finds no player.
        QTRY_VERIFY_WITH_TIMEOUT(program.output().contains("getMagnetVideoReq player== null"), 60000);
        for (const QString &line : why)
            QVERIFY2(program.output().contains(line), qPrintable(line + "\n" + program.lastLines(10)));
        QCOMPARE(playerWindowLook(program), 1);
        QVERIFY(!libmpvMapped(program));

        // The page and its bridge go on working, and the next play says it
        // again rather than leaving a broken window behind.
        QVERIFY(pageDo(standin, {QJsonObject{{"object", "CoreId"}, {"method", "qt_log"}, {"args", QJsonArray{"still here"}}},
                                 QJsonObject{{"wait", 600}}, hook("play", {file})},
                       "again"));
        QTRY_VERIFY_WITH_TIMEOUT(program.output().count("getMagnetVideoReq player== null") == 2, 60000);
        QVERIFY(program.output().contains(ProgramRun::debugLine("jslog:", "still here")));
        QCOMPARE(program.output().count(why.last()), 2);
        QCOMPARE(playerWindowLook(program), 1);
    }
    const int status = program.quit();
    QVERIFY2(status == 0, qPrintable(program.exitReport(status)));
}

QTEST_GUILESS_MAIN(TestPlayerLibrary)
#include "tst_playerlibrary.moc"
