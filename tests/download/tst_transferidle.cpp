#include "globals.h"
#include "httpdownloader.h"
#include "records.h"
#include "transferfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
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

// Debug lines seen since the handler was installed.
QMutex g_linesMutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&g_linesMutex);
        g_lines.append(text);
    }
    if (g_previous)
        g_previous(type, context, text);
}

bool seen(const QString &text)
{
    QMutexLocker lock(&g_linesMutex);
    return g_lines.contains(text);
}

} // namespace

// A transfer that is not running costs neither a network manager nor a timer
// wake-up; the one that runs has both, and its limiter still logs.
class TestTransferIdle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void newTaskHoldsNothing();
    void runningTaskHoldsTransportUntilItEnds_data();
    void runningTaskHoldsTransportUntilItEnds();
    void pausedTaskRunsNoTimer();
    void limiterLogsWhileRequestRuns_data();
    void limiterLogsWhileRequestRuns();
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
    g_previous = qInstallMessageHandler(collect);
}

void TestTransferIdle::cleanupTestCase()
{
    qInstallMessageHandler(g_previous);
}

void TestTransferIdle::init()
{
    QVERIFY(m_fx.standin().reset());
    QMutexLocker lock(&g_linesMutex);
    g_lines.clear();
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

void TestTransferIdle::limiterLogsWhileRequestRuns_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addRow("one long answer") << QByteArray();
    // Answers cut short come again every few hundred ms: the window must keep
    // its one-second pace across them.
    QTest::addRow("answers cut short") << QByteArray(R"({"cut_after": 3000, "method": "GET"})");
}

void TestTransferIdle::limiterLogsWhileRequestRuns()
{
    QFETCH(QByteArray, scenario);
    if (!scenario.isEmpty())
        QVERIFY(m_fx.standin().setScenario("media", QJsonDocument::fromJson(scenario).object()));
    const QString line = QStringLiteral("HttpDownLoader - Speed limit reset, resuming reads");
    QScopedPointer<HttpDownLoader> loader(makeLoader(QStringLiteral("limited.bin")));
    // 5 KB/s: the first window's budget is spent long before the window ends.
    loader->setSpeedLimit(5);
    loader->start();
    QTRY_VERIFY_WITH_TIMEOUT(seen(line), 20000);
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
