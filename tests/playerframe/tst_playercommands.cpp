// The commands and tips of the player window's controls, without libmpv.
#include "playercommands.h"

#include <QtTest>

// Each case calls static PlayerCommands functions and compares what they return, so no player
// runs.
class TestPlayerCommands : public QObject
{
    Q_OBJECT

private slots:
    void seek_data();
    void seek();
    void step_data();
    void step();
    void speedTip_data();
    void speedTip();
    void lastSecond_data();
    void lastSecond();
    void showText();
    void frameDue_data();
    void frameDue();
};

void TestPlayerCommands::seek_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<QVariantList>("command");
    QTest::newRow("short video") << 7500 << qint64(20) << QVariantList{"seek", 7.5, "absolute"};
    // Up to 600 s the seek is exact, and at 601 s keyframes is appended; a duration of 0, still
    // unknown, also seeks exactly. ms turns into seconds, so 7500 gives 7.5.
    QTest::newRow("exactly 600 s") << 300000 << qint64(600) << QVariantList{"seek", 300.0, "absolute"};
    QTest::newRow("601 s") << 300000 << qint64(601) << QVariantList{"seek", 300.0, "absolute", "keyframes"};
    QTest::newRow("no duration yet") << 1000 << qint64(0) << QVariantList{"seek", 1.0, "absolute"};
}

void TestPlayerCommands::seek()
{
    QFETCH(int, ms);
    QFETCH(qint64, duration);
    QFETCH(QVariantList, command);
    const QVariantList sent = PlayerCommands::seekCommand(ms, duration);
    QCOMPARE(sent, command);
    // libmpv takes the target as a double, not as text or an integer.
    QCOMPARE(sent.at(1).typeId(), QMetaType::Double);
}

void TestPlayerCommands::step_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<double>("delta");
    QTest::addColumn<QVariantList>("command");
    QTest::newRow("back at 3.2 s: nothing") << 3200 << 20000 << -5.0 << QVariantList{};
    // A back step that would end below 0 sends nothing (3.2 - 5 is negative), while exactly 5.0 s
    // lands on 0.
    QTest::newRow("back at 5.0 s: to 0") << 5000 << 20000 << -5.0 << QVariantList{"seek", 0.0, "absolute"};
    QTest::newRow("back at 12.5 s") << 12500 << 20000 << -5.0 << QVariantList{"seek", 7.5, "absolute"};
    QTest::newRow("forward at 3.2 s") << 3200 << 20000 << 5.0 << QVariantList{"seek", 8.2, "absolute"};
    QTest::newRow("forward to the end exactly") << 15000 << 20000 << 5.0 << QVariantList{"seek", 20.0, "absolute"};
    // A forward step may land exactly on the end, 15000 + 5000 = 20000, but one millisecond more
    // sends nothing; a maximum of 0 also sends nothing.
    QTest::newRow("forward past the end: nothing") << 15001 << 20000 << 5.0 << QVariantList{};
    QTest::newRow("forward, no duration: nothing") << 0 << 0 << 5.0 << QVariantList{};
    // Long videos step exactly as well: no "keyframes".
    QTest::newRow("forward in a long video") << 900000 << 3600000 << 5.0 << QVariantList{"seek", 905.0, "absolute"};
}

void TestPlayerCommands::step()
{
    QFETCH(int, value);
    QFETCH(int, maximum);
    QFETCH(double, delta);
    QFETCH(QVariantList, command);
    const QVariantList sent = PlayerCommands::stepSeekCommand(value, maximum, delta);
    // Sizes are compared first, so an empty expectation needs an empty result.
    QCOMPARE(sent.size(), command.size());
    if (!command.isEmpty()) {
        QCOMPARE(sent.at(0), command.at(0));
        // The target is compared within 1e-9 because the sum is computed in floating point, and
        // 3.2 + 5.0 need not equal the literal 8.2 exactly.
        QVERIFY(qAbs(sent.at(1).toDouble() - command.at(1).toDouble()) < 1e-9);
        QCOMPARE(sent.at(2), command.at(2));
    }
}

void TestPlayerCommands::speedTip_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("tip");
    QTest::newRow("4.0") << 4.0 << "speed:4";
    // Trailing zeros are dropped, 4.0 giving speed:4 and 1.0 speed:1, while 1.5 keeps its
    // fraction.
    QTest::newRow("1.5") << 1.5 << "speed:1.5";
    QTest::newRow("1.0") << 1.0 << "speed:1";
    QTest::newRow("0.5") << 0.5 << "speed:0.5";
}

void TestPlayerCommands::speedTip()
{
    QFETCH(double, speed);
    QFETCH(QString, tip);
    QCOMPARE(PlayerCommands::speedTip(speed), tip);
}

void TestPlayerCommands::lastSecond_data()
{
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<bool>("last");
    // Both readings equal at 0 still give false: an unknown duration makes the first second no
    // last second.
    QTest::newRow("no duration, first second") << qint64(0) << qint64(0) << false;
    QTest::newRow("last second") << qint64(20) << qint64(20) << true;
    QTest::newRow("before it") << qint64(19) << qint64(20) << false;
}

void TestPlayerCommands::lastSecond()
{
    QFETCH(qint64, position);
    QFETCH(qint64, duration);
    QFETCH(bool, last);
    QCOMPARE(PlayerCommands::isLastSecond(position, duration), last);
}

void TestPlayerCommands::showText()
{
    const QVariantList command = PlayerCommands::showTextCommand(QStringLiteral("快退5秒"), 2);
    // The duration argument goes out in milliseconds, 2 becoming 2000, and it must stay an int.
    QCOMPARE(command, (QVariantList{"show-text", QStringLiteral("快退5秒"), 2000}));
    QCOMPARE(command.at(2).typeId(), QMetaType::Int);
}

void TestPlayerCommands::frameDue_data()
{
    QTest::addColumn<qint64>("target");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("due");
    // libmpv's clock in microseconds: 0.35 starts it far from 0, 0.40 near 0.
    const qint64 late = 10'000'000'000;
    // At 10^10 µs the plain difference is the due time: 40000 ahead, or -5000 once past.
    QTest::addRow("microseconds, ahead") << late + 40'000 << late << qint64(40'000);
    QTest::addRow("microseconds, past") << late - 5'000 << late << qint64(-5'000);
    // Near the start, 51000 - 1000 = 50000 lies within the longest wait, so the readings are taken
    // as microseconds.
    QTest::addRow("microseconds, just after the start") << qint64(51'000) << qint64(1'000) << qint64(50'000);
    // libmpv 0.38 on: nanoseconds on the same clock.
    QTest::addRow("nanoseconds, ahead") << qint64(301'701'000) << qint64(251'701) << qint64(50'000);
    // The same 50000 as two rows up, but here the microsecond gap exceeds the longest wait, so the
    // target is divided by 1000 first.
    QTest::addRow("nanoseconds, just after the start") << qint64(51'000'000) << qint64(1'000) << qint64(50'000);
    QTest::addRow("nanoseconds, past") << (late - 5'000) * 1000 << late << qint64(-5'000);
    // Neither reading within the longest wait: drawn now.
    QTest::addRow("far ahead") << late + 5'000'000 << late << qint64(0);
}

void TestPlayerCommands::frameDue()
{
    QFETCH(qint64, target);
    QFETCH(qint64, now);
    QFETCH(qint64, due);
    // The last argument is the longest wait, 1000000 µs; rows whose gap lies beyond it under both
    // readings give 0.
    QCOMPARE(PlayerCommands::frameDueUs(target, now, 1'000'000), due);
}

QTEST_GUILESS_MAIN(TestPlayerCommands)
#include "tst_playercommands.moc"
