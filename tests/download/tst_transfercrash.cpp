// The transfer driver is killed with SIGKILL at several points of one
// download; each restart continues from the bytes on disk, and the finished
// file is the source byte for byte.

#include "transferfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

constexpr qint64 SourceSize = 8 * 1024 * 1024 + 17;

qint64 rangeStart(const QString &range)
{
    static const QRegularExpression re(QStringLiteral("^bytes=(\\d+)-$"));
    const auto m = re.match(range);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

class TestTransferCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killAndRestart_data();
    void killAndRestart();

private:
    QStringList driverArgs(bool scrambled, bool sizeKnown, const QString &save) const;
    TransferFixture m_fx;
};

void TestTransferCrash::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(QUENLORA_TRANSFER_BIN)));
    QVERIFY(m_fx.setUp(QStringLiteral("c.bin"), SourceSize));
}

QStringList TestTransferCrash::driverArgs(bool scrambled, bool sizeKnown, const QString &save) const
{
    // The server's pace keeps the download long enough to cut where we want;
    // the driver's limit is set but above it.
    QStringList args{m_fx.mediaUrl(scrambled), save, QStringLiteral("--limit"), QStringLiteral("8192"),
                     QStringLiteral("--progress-ms"), QStringLiteral("100")};
    if (scrambled)
        args << QStringLiteral("--scrambled");
    if (sizeKnown)
        args << QStringLiteral("--size") << QString::number(SourceSize);
    return args;
}

void TestTransferCrash::killAndRestart_data()
{
    QTest::addColumn<bool>("scrambled");
    QTest::addColumn<bool>("sizeKnown");
    QTest::newRow("plain, size recorded") << false << true;
    QTest::newRow("scrambled, size unknown") << true << false;
}

void TestTransferCrash::killAndRestart()
{
    QFETCH(bool, scrambled);
    QFETCH(bool, sizeKnown);
    QVERIFY(m_fx.standin().reset());
    QVERIFY(m_fx.standin().setScenario(QStringLiteral("media"),
                                       QJsonObject{{"rate", 2500000}, {"method", "GET"}}));
    const QString save = m_fx.savePath(QStringLiteral("crash-%1.bin").arg(QTest::currentDataTag()));

    // Kill points: as soon as the GET went out, then at growing sizes.
    const QList<qint64> killAt{0, SourceSize / 5, SourceSize / 2, SourceSize * 4 / 5};
    for (int run = 0; run <= killAt.size(); ++run) {
        const qint64 onDisk = QFileInfo::exists(save) ? QFileInfo(save).size() : 0;
        const int firstRequest = m_fx.requestCount();
        QProcess driver;
        driver.setProcessChannelMode(QProcess::SeparateChannels);
        driver.start(QStringLiteral(QUENLORA_TRANSFER_BIN), driverArgs(scrambled, sizeKnown, save));
        QVERIFY(driver.waitForStarted());

        const bool last = run == killAt.size();
        if (!last) {
            const qint64 threshold = killAt.at(run);
            QVERIFY2(QTest::qWaitFor([&] {
                         if (threshold == 0)
                             return !m_fx.getRanges(firstRequest).isEmpty();
                         return QFileInfo(save).size() >= threshold;
                     }, 30000),
                     qPrintable(QStringLiteral("run %1 never reached %2 bytes").arg(run).arg(threshold)));
            driver.kill(); // SIGKILL
            QVERIFY(driver.waitForFinished(10000));
            QCOMPARE(driver.exitStatus(), QProcess::CrashExit);
            // What was written before the kill is a true prefix of the source.
            QVERIFY(m_fx.source().startsWith(TransferFixture::readFile(save)));
        } else {
            QVERIFY(driver.waitForFinished(60000));
            QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
            QCOMPARE(driver.exitCode(), 0);
            const QList<QByteArray> lines = driver.readAllStandardOutput().trimmed().split('\n');
            const QJsonObject end = QJsonDocument::fromJson(lines.last()).object();
            QCOMPARE(end.value("event").toString(), QStringLiteral("end"));
            QCOMPARE(end.value("status").toInt(), 3);
            QCOMPARE(end.value("state").toString(), QStringLiteral("已完成"));
            QCOMPARE(qint64(end.value("size").toDouble()), SourceSize);
        }

        // Every GET of this run continued from the bytes on disk or later.
        const QStringList ranges = m_fx.getRanges(firstRequest);
        QVERIFY2(!ranges.isEmpty(), qPrintable(QStringLiteral("run %1: no GET").arg(run)));
        QCOMPARE(rangeStart(ranges.first()), onDisk);
        for (const QString &range : ranges)
            QVERIFY2(rangeStart(range) >= onDisk, qPrintable(range));
    }
    QCOMPARE(TransferFixture::fileSha256(save), TransferFixture::sha256(m_fx.source()));
}

QTEST_GUILESS_MAIN(TestTransferCrash)
#include "tst_transfercrash.moc"
