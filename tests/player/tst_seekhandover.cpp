// The window's seeks handed over to the stream: which seek makes a read that
// waits on a silent server give way, judged on libmpv's cache state.

#include "seekhandover.h"

#include <QTest>

namespace {

QVariant cacheWith(const QList<QPair<double, double>> &ranges)
{
    QVariantList list;
    for (const auto &r : ranges)
        list << QVariantMap{{QStringLiteral("start"), r.first}, {QStringLiteral("end"), r.second}};
    return QVariantMap{{QStringLiteral("seekable-ranges"), list}};
}

} // namespace

class TstSeekHandover : public QObject
{
    Q_OBJECT

private slots:
    void seekReported_data();
    void seekReported();
    void settledOnce();
    void latestSeekCounts();
};

void TstSeekHandover::seekReported_data()
{
    QTest::addColumn<QVariantList>("command");
    QTest::addColumn<double>("timePos");
    QTest::addColumn<QVariant>("cache");
    QTest::addColumn<bool>("givesWay");

    const QVariant firstTwenty = cacheWith({{0, 20}});
    const QString seek = QStringLiteral("seek");
    const QString absolute = QStringLiteral("absolute");

    QTest::addRow("absolute, past the cache") << QVariantList{seek, 30, absolute} << 5.0 << firstTwenty << true;
    QTest::addRow("absolute, inside the cache") << QVariantList{seek, 10, absolute} << 5.0 << firstTwenty << false;
    QTest::addRow("absolute, at the cache's end") << QVariantList{seek, 20, absolute} << 5.0 << firstTwenty << false;
    QTest::addRow("absolute, at the cache's start") << QVariantList{seek, 0, absolute} << 5.0 << firstTwenty << false;
    QTest::addRow("keyframes, past the cache")
        << QVariantList{seek, 30, QStringLiteral("absolute+keyframes")} << 5.0 << firstTwenty << true;
    // A relative seek goes from where the video stands.
    QTest::addRow("relative, into the cache") << QVariantList{seek, 5} << 10.0 << firstTwenty << false;
    QTest::addRow("relative, past the cache") << QVariantList{seek, 5} << 18.0 << firstTwenty << true;
    QTest::addRow("relative back, before the cache") << QVariantList{seek, -10} << 5.0 << cacheWith({{2, 20}}) << true;
    QTest::addRow("between two ranges") << QVariantList{seek, 45, absolute} << 5.0 << cacheWith({{0, 20}, {60, 90}}) << true;
    QTest::addRow("in the second range") << QVariantList{seek, 70, absolute} << 5.0 << cacheWith({{0, 20}, {60, 90}}) << false;
    // Nothing known of the cache: the seek cannot count on it.
    QTest::addRow("no cache state") << QVariantList{seek, 10, absolute} << 5.0 << QVariant() << true;
    QTest::addRow("no ranges") << QVariantList{seek, 10, absolute} << 5.0 << cacheWith({}) << true;
    // Other commands are not seeks.
    QTest::addRow("a load") << QVariantList{QStringLiteral("loadfile"), QStringLiteral("x")} << 5.0 << QVariant() << false;
    QTest::addRow("seek without a target") << QVariantList{seek} << 5.0 << QVariant() << false;
    QTest::addRow("empty command") << QVariantList{} << 5.0 << QVariant() << false;
}

void TstSeekHandover::seekReported()
{
    QFETCH(QVariantList, command);
    QFETCH(double, timePos);
    QFETCH(QVariant, cache);
    QFETCH(bool, givesWay);

    SeekHandover seeks;
    seeks.setCacheState(cache);
    seeks.commandSent(command, 7, timePos);
    const std::optional<quint64> since = seeks.seekBegan();
    QCOMPARE(since.has_value(), givesWay);
    if (givesWay)
        QCOMPARE(*since, quint64(7));
}

void TstSeekHandover::settledOnce()
{
    SeekHandover seeks;
    // A seek libmpv began of its own (no window seek): nothing gives way.
    QVERIFY(!seeks.seekBegan());
    seeks.commandSent({QStringLiteral("seek"), 100, QStringLiteral("absolute")}, 3, 0);
    QCOMPARE(seeks.seekBegan(), std::optional<quint64>(3));
    // The next report is no longer that seek's.
    QVERIFY(!seeks.seekBegan());
    // A seek inside the cache settles it too.
    seeks.setCacheState(cacheWith({{0, 200}}));
    seeks.commandSent({QStringLiteral("seek"), 100, QStringLiteral("absolute")}, 4, 0);
    QVERIFY(!seeks.seekBegan());
    seeks.setCacheState(QVariant());
    QVERIFY(!seeks.seekBegan());
}

void TstSeekHandover::latestSeekCounts()
{
    SeekHandover seeks;
    seeks.setCacheState(cacheWith({{0, 20}}));
    seeks.commandSent({QStringLiteral("seek"), 50, QStringLiteral("absolute")}, 1, 0);
    // A command that is no seek leaves the pending seek as it was.
    seeks.commandSent({QStringLiteral("set"), QStringLiteral("pause"), QStringLiteral("no")}, 2, 0);
    seeks.commandSent({QStringLiteral("seek"), 10, QStringLiteral("absolute")}, 3, 0);
    QVERIFY(!seeks.seekBegan()); // the second seek stays in the cache
    seeks.commandSent({QStringLiteral("seek"), 10, QStringLiteral("absolute")}, 4, 0);
    seeks.commandSent({QStringLiteral("seek"), 50, QStringLiteral("absolute")}, 5, 0);
    QCOMPARE(seeks.seekBegan(), std::optional<quint64>(5));
}

QTEST_GUILESS_MAIN(TstSeekHandover)
#include "tst_seekhandover.moc"
