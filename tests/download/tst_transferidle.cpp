#include "globals.h"
#include "httpdownloader.h"
#include "records.h"
#include "speedbudget.h"
#include "transferfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

constexpr qint64 SourceSize = 512 * 1024;

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

int managerCount(const QObject &loader)
{
    return loader.findChildren<QNetworkAccessManager *>().size();
}

int activeTimerCount(const QObject &loader)
{
    int n = 0;
    for (const QTimer *timer : loader.findChildren<QTimer *>())
        n += timer->isActive() ? 1 : 0;
    return n;
}

} // namespace

// A transfer that is not running costs neither a network manager nor a timer
// wake-up; the one that runs has both, and its limit holds.
class TestTransferIdle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void newTaskHoldsNothing();
    void runningTaskHoldsTransportUntilItEnds_data();
    void runningTaskHoldsTransportUntilItEnds();
    void pausedTaskRunsNoTimer();
    void limiterHoldsWhileRequestRuns_data();
    void limiterHoldsWhileRequestRuns();
    void limitHoldsWhenAnswersEndEarly_data();
    void limitHoldsWhenAnswersEndEarly();

private:
    HttpDownLoader *makeLoader(const QString &saveName);
    TransferFixture m_fx;
};

void TestTransferIdle::initTestCase()
{
    registerRecordTypes();
    QVERIFY(m_fx.setUp(QStringLiteral("idle.bin"), SourceSize));
    // A server that stays busy fails a task within seconds here, not the
    // shipped minute.
    ServerAway::Limits away;
    away.giveUpMs = 3000;
    HttpDownLoader::setDefaultAwayLimits(away);
    global_api_url = m_fx.standin().url(QStringLiteral("web_api/"));
}


void TestTransferIdle::init()
{
    QVERIFY(m_fx.standin().reset());
}

HttpDownLoader *TestTransferIdle::makeLoader(const QString &saveName)
{
    auto *loader = new HttpDownLoader(this);
    loader->m_info.videourl = m_fx.mediaUrl(false);
    loader->m_info.savefile = m_fx.savePath(saveName);
    loader->m_info.filesize = SourceSize;
    return loader;
}

void TestTransferIdle::newTaskHoldsNothing()
{
    QScopedPointer<HttpDownLoader> loader(makeLoader(QStringLiteral("new.bin")));
    // Given a limit by the task list as if it were running: still nothing.
    loader->setSpeedLimit(100);
    QTest::qWait(1200);
    QCOMPARE(managerCount(*loader), 0);
    QCOMPARE(activeTimerCount(*loader), 0);
    QCOMPARE(loader->getStatus(), int(HttpDownLoader::StatusNew));
}

void TestTransferIdle::runningTaskHoldsTransportUntilItEnds_data()
{
    QTest::addColumn<QString>("end");
    QTest::addRow("finished") << QStringLiteral("finished");
    QTest::addRow("failed") << QStringLiteral("failed");
    QTest::addRow("stopped") << QStringLiteral("stopped");
}

void TestTransferIdle::runningTaskHoldsTransportUntilItEnds()
{
    QFETCH(QString, end);
    if (end == QLatin1String("failed"))
        QVERIFY(m_fx.standin().setScenario("media", json(R"({"status": 500, "method": "GET"})")));
    else
        QVERIFY(m_fx.standin().setScenario("media", json(R"({"rate": 200000, "method": "GET"})")));
    QScopedPointer<HttpDownLoader> loader(makeLoader(end + QStringLiteral(".bin")));
    loader->setSpeedLimit(-1);
    loader->start();
    QVERIFY(managerCount(*loader) >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_fx.requestCount() >= 1, 20000);
    if (end != QLatin1String("failed")) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(loader->m_info.savefile).size() > 0, 20000);
        QVERIFY(activeTimerCount(*loader) >= 1);
    }

    if (end == QLatin1String("stopped"))
        loader->stop();
    const int expected = end == QLatin1String("finished") ? HttpDownLoader::StatusFinished
                         : end == QLatin1String("failed") ? HttpDownLoader::StatusFailed
                                                          : HttpDownLoader::StatusStopped;
    QTRY_COMPARE_WITH_TIMEOUT(loader->getStatus(), expected, 30000);
    QTRY_COMPARE(managerCount(*loader), 0);
    QCOMPARE(activeTimerCount(*loader), 0);

    // The task can run again afterwards (a failed one is retried).
    if (end == QLatin1String("failed")) {
        QVERIFY(m_fx.standin().reset());
        loader->start();
        QTRY_COMPARE_WITH_TIMEOUT(loader->getStatus(), int(HttpDownLoader::StatusFinished), 30000);
        QCOMPARE(TransferFixture::fileSha256(loader->m_info.savefile), TransferFixture::sha256(m_fx.source()));
        QTRY_COMPARE(managerCount(*loader), 0);
        QCOMPARE(activeTimerCount(*loader), 0);
    }
}

void TestTransferIdle::pausedTaskRunsNoTimer()
{
    QVERIFY(m_fx.standin().setScenario("media", json(R"({"rate": 100000, "method": "GET"})")));
    QScopedPointer<HttpDownLoader> loader(makeLoader(QStringLiteral("paused.bin")));
    loader->setSpeedLimit(-1);
    loader->start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(loader->m_info.savefile).size() > 0, 20000);
    loader->pause();
    // The limiter's window stops at its next tick.
    QTRY_COMPARE_WITH_TIMEOUT(activeTimerCount(*loader), 0, 5000);
    // The speed control keeps handing out limits; the paused task stays quiet.
    loader->setSpeedLimit(50);
    QCOMPARE(activeTimerCount(*loader), 0);
    QTest::qWait(1200);
    QCOMPARE(activeTimerCount(*loader), 0);

    loader->resume();
    QVERIFY(activeTimerCount(*loader) >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(loader->getStatus(), int(HttpDownLoader::StatusFinished), 30000);
    QCOMPARE(TransferFixture::fileSha256(loader->m_info.savefile), TransferFixture::sha256(m_fx.source()));
}

void TestTransferIdle::limiterHoldsWhileRequestRuns_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addRow("one long answer") << QByteArray();
    // Answers cut short come again every few hundred ms: the window must keep
    // its one-second pace across them.
    QTest::addRow("answers cut short") << QByteArray(R"({"cut_after": 3000, "method": "GET"})");
    // The body comes well into a window: the window's end may be met by a
    // read rather than by the window's own tick.
    QTest::addRow("body comes late") << QByteArray(R"({"stall": 0.4, "method": "GET"})");
    QTest::addRow("late and cut short") << QByteArray(R"({"stall": 0.4, "cut_after": 3000, "method": "GET"})");
}

// The limit is a promise about bytes per second: however the answers come,
// the bytes taken never run ahead of the windows begun (each window's
// budget, plus what earlier windows left unused), and reads go on once a
// window's budget is spent. The bound is on bytes against the clock, so a
// slow machine only loosens it.
void TestTransferIdle::limiterHoldsWhileRequestRuns()
{
    QFETCH(QByteArray, scenario);
    if (!scenario.isEmpty())
        QVERIFY(m_fx.standin().setScenario("media", QJsonDocument::fromJson(scenario).object()));
    constexpr int LimitKB = 5;
    constexpr qint64 Budget = LimitKB * 1024;
    // The windows count from the loader's making at the latest.
    QElapsedTimer clock;
    clock.start();
    const QString saveName = QStringLiteral("limited-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))
                             + QStringLiteral(".bin");
    QScopedPointer<HttpDownLoader> loader(makeLoader(saveName));
    // 5 KB/s: the first window's budget is spent long before the window ends.
    loader->setSpeedLimit(LimitKB);
    loader->start();
    // Watched for 4 s at least, and until more than two windows' budget came:
    // reads went on after a budget was spent.
    qint64 onDisk = 0;
    qint64 elapsed = 0;
    while ((elapsed < 4000 || onDisk <= 2 * Budget) && elapsed < 30000) {
        QTest::qWait(100);
        onDisk = QFileInfo(loader->m_info.savefile).size();
        elapsed = clock.elapsed();
        // The loader reads the wall clock in whole ms: a few ms of slack.
        const qint64 windowsBegun = (elapsed + 5) / SpeedBudget::WindowMs + 1;
        QVERIFY2(onDisk <= windowsBegun * Budget,
                 qPrintable(QStringLiteral("%1 bytes after %2 ms at %3 KB/s: more than %4 windows allow")
                                .arg(onDisk)
                                .arg(elapsed)
                                .arg(LimitKB)
                                .arg(windowsBegun)));
    }
    QVERIFY2(onDisk > 2 * Budget, qPrintable(QStringLiteral("only %1 bytes after %2 ms").arg(onDisk).arg(elapsed)));
    qInfo("%lld bytes in %lld ms: %.2f KB/s at a limit of %d KB/s", onDisk, elapsed,
          onDisk / 1024.0 / (elapsed / 1000.0), LimitKB);
    QCOMPARE(loader->getStatus(), int(HttpDownLoader::StatusDownloading));
    loader->stop();
    QTRY_COMPARE(managerCount(*loader), 0);
    QCOMPARE(activeTimerCount(*loader), 0);
}

void TestTransferIdle::limitHoldsWhenAnswersEndEarly_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("interrupt");
    // Each answer ends after a few KB, well inside the reply's read buffer:
    // its bytes are all waiting when it finishes.
    const QByteArray cut = R"({"cut_after": 3000, "method": "GET"})";
    QTest::addRow("cut, runs through") << cut << QString();
    QTest::addRow("cut, paused and resumed") << cut << QStringLiteral("pause");
    QTest::addRow("cut, stopped and started") << cut << QStringLiteral("stop");
    // A whole answer that ends with more waiting than the window allows.
    QTest::addRow("small ranges") << QByteArray(R"({"cut_after": 12000, "method": "GET"})") << QString();
}

// The bytes of an answer that ended go through the limit like any others: a
// server that cuts its answers short must not get the file past it.
void TestTransferIdle::limitHoldsWhenAnswersEndEarly()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, interrupt);
    QVERIFY(m_fx.standin().setScenario("media", QJsonDocument::fromJson(scenario).object()));
    const QString saveName = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))
                             + QStringLiteral(".bin");
    QScopedPointer<HttpDownLoader> loader(makeLoader(saveName));
    constexpr int LimitKB = 5;
    loader->setSpeedLimit(LimitKB);
    QElapsedTimer clock;
    clock.start();
    loader->start();
    QTest::qWait(4000);
    const qint64 onDisk = QFileInfo(loader->m_info.savefile).size();
    // A window allows at most one and a half budgets; the windows begun so
    // far, plus one read buffer. A slow machine only loosens the bound.
    const double seconds = clock.elapsed() / 1000.0;
    const qint64 bound = qint64(1.5 * LimitKB * 1024 * (seconds + 1)) + 8192;
    QVERIFY2(onDisk <= bound, qPrintable(QStringLiteral("%1 bytes on disk after %2 s at %3 KB/s (at most %4)")
                                             .arg(onDisk)
                                             .arg(seconds)
                                             .arg(LimitKB)
                                             .arg(bound)));
    QVERIFY(onDisk > 0);
    QCOMPARE(loader->getStatus(), int(HttpDownLoader::StatusDownloading));

    if (interrupt == QLatin1String("pause")) {
        loader->pause();
        QTRY_COMPARE_WITH_TIMEOUT(activeTimerCount(*loader), 0, 5000);
        loader->resume();
    } else if (interrupt == QLatin1String("stop")) {
        loader->stop();
        QTRY_COMPARE(managerCount(*loader), 0);
        QCOMPARE(activeTimerCount(*loader), 0);
        // A stopped loader is final; a new one continues the file.
        const QString path = loader->m_info.savefile;
        loader.reset(makeLoader(saveName));
        QCOMPARE(loader->m_info.savefile, path);
        loader->setSpeedLimit(LimitKB);
        loader->start();
    }
    // The rest under a higher limit: the file ends whole, no byte lost or
    // written twice.
    loader->setSpeedLimit(1000);
    QTRY_COMPARE_WITH_TIMEOUT(loader->getStatus(), int(HttpDownLoader::StatusFinished), 120000);
    QCOMPARE(TransferFixture::fileSha256(loader->m_info.savefile), TransferFixture::sha256(m_fx.source()));
    QTRY_COMPARE(managerCount(*loader), 0);
    QCOMPARE(activeTimerCount(*loader), 0);
}

QTEST_GUILESS_MAIN(TestTransferIdle)
#include "tst_transferidle.moc"
