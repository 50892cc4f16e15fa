// The surface's frame pacing rules on a clock the test gives: when a repaint
// of the window waits for the next frame, and how long a frame waits for its
// display time. No display, no libmpv.

#include "framepacing.h"

#include <QTest>

class TstFramePacing : public QObject
{
    Q_OBJECT

private slots:
    void repaintWaits_data();
    void repaintWaits();
    void inputIsAnswered_data();
    void inputIsAnswered();
    void frameWait_data();
    void frameWait();
};

void TstFramePacing::repaintWaits_data()
{
    QTest::addColumn<QList<qint64>>("composes");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("waits");

    QTest::addRow("never composed") << QList<qint64>{} << qint64(0) << false << false;
    QTest::addRow("never composed, later") << QList<qint64>{} << qint64(5000) << false << false;
    // A compose at the clock's very start is a compose like any other.
    QTest::addRow("composed at the clock's start") << QList<qint64>{0} << qint64(50) << false << true;
    QTest::addRow("asked in the compose's millisecond") << QList<qint64>{1000} << qint64(1000) << false << true;
    QTest::addRow("a frame's time later") << QList<qint64>{1000} << qint64(1040) << false << true;
    QTest::addRow("last millisecond of the flow") << QList<qint64>{1000} << qint64(1099) << false << true;
    QTest::addRow("frames stopped coming") << QList<qint64>{1000} << qint64(1100) << false << false;
    QTest::addRow("long after") << QList<qint64>{1000} << qint64(60000) << false << false;
    // Paused: no frame comes to carry the repaint.
    QTest::addRow("paused right after a compose") << QList<qint64>{1000} << qint64(1001) << true << false;
    QTest::addRow("paused, never composed") << QList<qint64>{} << qint64(0) << true << false;
    // The latest compose counts.
    QTest::addRow("flow again after a gap") << QList<qint64>{0, 500} << qint64(550) << false << true;
    QTest::addRow("gap after steady frames") << QList<qint64>{0, 40, 80} << qint64(180) << false << false;
    QTest::addRow("steady frames") << QList<qint64>{0, 40, 80} << qint64(179) << false << true;
}

void TstFramePacing::repaintWaits()
{
    QFETCH(QList<qint64>, composes);
    QFETCH(qint64, now);
    QFETCH(bool, paused);
    QFETCH(bool, waits);

    FramePacing pacing;
    for (qint64 at : composes)
        pacing.composed(at);
    QCOMPARE(pacing.repaintWaits(now, paused), waits);
}

// While frames flow, a repaint that answers the user's input goes at once.
void TstFramePacing::inputIsAnswered_data()
{
    QTest::addColumn<QList<qint64>>("inputs");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("waits");

    // Frames are composed every 40 ms from 0 to 120 in every row.
    QTest::addRow("no input") << QList<qint64>{} << qint64(130) << true;
    QTest::addRow("input a moment ago") << QList<qint64>{125} << qint64(130) << false;
    QTest::addRow("input in the same millisecond") << QList<qint64>{130} << qint64(130) << false;
    QTest::addRow("input 99 ms ago") << QList<qint64>{31} << qint64(130) << false;
    QTest::addRow("input 100 ms ago") << QList<qint64>{30} << qint64(130) << true;
    QTest::addRow("the latest input counts") << QList<qint64>{0, 110} << qint64(130) << false;
    QTest::addRow("old input only") << QList<qint64>{0} << qint64(150) << true;
}

void TstFramePacing::inputIsAnswered()
{
    QFETCH(QList<qint64>, inputs);
    QFETCH(qint64, now);
    QFETCH(bool, waits);

    FramePacing pacing;
    for (qint64 at : {0, 40, 80, 120})
        pacing.composed(at);
    for (qint64 at : inputs)
        pacing.input(at);
    QCOMPARE(pacing.repaintWaits(now, false), waits);
    // Paused, nothing waits, input or not.
    QCOMPARE(pacing.repaintWaits(now, true), false);
}

void TstFramePacing::frameWait_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<qint64>("target");
    QTest::addColumn<qint64>("nowUs");
    QTest::addColumn<qint64>("waitMs");

    // libmpv's clock in microseconds, far from its start (0.35) ...
    const qint64 late = 10'000'000'000;
    // ... and frame times in nanoseconds on that clock (0.38 on).
    const qint64 ns = 1000;

    QTest::addRow("redraw, no new frame") << false << late + 40'000 << late << qint64(0);
    QTest::addRow("no display time") << true << qint64(0) << late << qint64(0);
    QTest::addRow("negative display time") << true << qint64(-5) << late << qint64(0);
    QTest::addRow("a frame's time ahead") << true << late + 40'000 << late << qint64(40);
    QTest::addRow("ahead in nanoseconds") << true << (late + 40'000) * ns << late << qint64(40);
    QTest::addRow("due now") << true << late << late << qint64(0);
    QTest::addRow("past its time") << true << late - 5'000 << late << qint64(0);
    QTest::addRow("past its time, nanoseconds") << true << (late - 5'000) * ns << late << qint64(0);
    // A timer counts whole milliseconds: under one goes at once, the rest is cut.
    QTest::addRow("under a millisecond ahead") << true << late + 999 << late << qint64(0);
    QTest::addRow("one millisecond ahead") << true << late + 1'000 << late << qint64(1);
    QTest::addRow("a millisecond and a half ahead") << true << late + 1'500 << late << qint64(1);
    // Waits up to a second; a time further ahead is no reading of the clock.
    QTest::addRow("a second ahead") << true << late + 1'000'000 << late << qint64(1000);
    QTest::addRow("past the longest wait") << true << late + 1'000'001 << late << qint64(0);
    QTest::addRow("past the longest wait, nanoseconds") << true << (late + 1'000'001) * ns << late << qint64(0);
    QTest::addRow("clock just started") << true << qint64(51'000) << qint64(1'000) << qint64(50);
}

void TstFramePacing::frameWait()
{
    QFETCH(bool, present);
    QFETCH(qint64, target);
    QFETCH(qint64, nowUs);
    QFETCH(qint64, waitMs);
    QCOMPARE(FramePacing::frameWaitMs(present, target, nowUs), waitMs);
}

QTEST_GUILESS_MAIN(TstFramePacing)
#include "tst_framepacing.moc"
