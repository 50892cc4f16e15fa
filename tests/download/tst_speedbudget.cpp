/*
 * Checks SpeedBudget, which turns a kB/s limit into per-window byte budgets and read sizes for a
 * download. The data-driven tests pin the sizing table, the carry-over fractions and the read
 * sizes by feeding each row through setLimit, consume, rollOver and nextReadSize. The other tests
 * walk one budget through time. All times passed in share one clock, and windows are 1000 of its
 * units long, starting on multiples of 1000. Every test builds its own SpeedBudget, so no state is
 * shared between rows.
 */
#include "speedbudget.h"

#include <QtTest>

#include <limits>

class TestSpeedBudget : public QObject
{
    Q_OBJECT

private slots:
    void sizing_data();
    void sizing();
    void carryOver_data();
    void carryOver();
    void readSize_data();
    void readSize();
    void nothingReadBeforeFirstLimit();
    void exhaustedUntilNextWindow();
    void windowsStayOnGrid();
    void roomLeftInWindow();
};

// Rows trace the sizing rules. A limit of 0 or less, or 1048576 kB/s and up, counts as unlimited
// and gets the fixed 262144-byte chunk, interval 33 and 4 MiB buffer. A limited rate k gives a
// budget B = k*1024, a chunk of B/15 but at least 4096, interval 66, and a buffer that falls from
// B/2 to B/3 to B/4 as k grows, kept between 8192 and 1048576.
void TestSpeedBudget::sizing_data()
{
    QTest::addColumn<qint64>("kbps");
    QTest::addColumn<bool>("limited");
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<int>("interval");
    QTest::addColumn<qint64>("buffer");

    QTest::newRow("-1 unlimited") << qint64(-1) << false << qint64(262144) << 33 << qint64(4194304);
    QTest::newRow("0 unlimited") << qint64(0) << false << qint64(262144) << 33 << qint64(4194304);
    QTest::newRow("marker unlimited") << qint64(1048576) << false << qint64(262144) << 33 << qint64(4194304);
    QTest::newRow("above marker unlimited") << qint64(3000000) << false << qint64(262144) << 33 << qint64(4194304);
    QTest::newRow("int max unlimited") << qint64(INT_MAX) << false << qint64(262144) << 33 << qint64(4194304);
    QTest::newRow("100") << qint64(100) << true << qint64(102400 / 15) << 66 << qint64(102400 / 2);
    // B/15 here is 51200/15 = 3413, below the 4096 floor.
    QTest::newRow("50: chunk raised") << qint64(50) << true << qint64(4096) << 66 << qint64(25600);
    // B/2 is only 2560, so the buffer is lifted to 8192 and the chunk to 4096.
    QTest::newRow("5: buffer raised") << qint64(5) << true << qint64(4096) << 66 << qint64(8192);
    QTest::newRow("1000: third") << qint64(1000) << true << qint64(1024000 / 15) << 66 << qint64(1024000 / 3);
    QTest::newRow("3000: quarter") << qint64(3000) << true << qint64(3072000 / 15) << 66 << qint64(3072000 / 4);
    // B/4 would be 1280000, over the 1048576 cap.
    QTest::newRow("5000: buffer capped") << qint64(5000) << true << qint64(5120000 / 15) << 66 << qint64(1048576);
    // Just below the marker the byte budget needs 64 bits to stay exact.
    QTest::newRow("marker-1") << qint64(1048575) << true << qint64(1048575LL * 1024 / 15) << 66 << qint64(1048576);
}

void TestSpeedBudget::sizing()
{
    QFETCH(qint64, kbps);
    QFETCH(bool, limited);
    QFETCH(qint64, chunk);
    QFETCH(int, interval);
    QFETCH(qint64, buffer);

    SpeedBudget b;
    b.setLimit(kbps);
    // A limit counts as set even when its value means unlimited.
    QVERIFY(b.isLimitSet());
    QCOMPARE(b.isLimited(), limited);
    QCOMPARE(b.readChunk(), chunk);
    QCOMPARE(b.readIntervalMs(), interval);
    QCOMPARE(b.readBufferSize(), buffer);
    if (limited)
        QCOMPARE(b.budget(), kbps * 1024);
    else
        QCOMPARE(b.limitKB(), SpeedBudget::UnlimitedKB);
}

// With limit 100, B = 102400. What a window leaves unused passes to the next at a fraction that
// falls as more of B was used: 0.4 at half used, 0.3 at 85000, 0.2 at 94000, 0.1 from 97280, and
// nothing once none is left. The carry never exceeds B/2.
void TestSpeedBudget::carryOver_data()
{
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("carried");

    const qint64 B = 100 * 1024;
    QTest::newRow("nothing used: capped at 0.4 of B") << qint64(0) << qint64(0.4 * B);
    QTest::newRow("half used: 0.4 of the rest") << B / 2 << qint64(0.4 * (B / 2));
    QTest::newRow("ratio 0.83: 0.3") << qint64(85000) << qint64((B - 85000) * 0.3);
    QTest::newRow("ratio 0.898: 0.3") << qint64(92000) << qint64((B - 92000) * 0.3);
    QTest::newRow("ratio 0.918: 0.2") << qint64(94000) << qint64((B - 94000) * 0.2);
    QTest::newRow("ratio 0.95: 0.1") << qint64(97280) << qint64((B - 97280) * 0.1);
    QTest::newRow("ratio 0.967: 0.1") << qint64(99000) << qint64((B - 99000) * 0.1);
    QTest::newRow("all used: none") << B << qint64(0);
    QTest::newRow("overdrawn: none") << qint64(150000) << qint64(0);
    // A negative use stands for a carry from an earlier window: 0.4 of 122400 is 48960.
    QTest::newRow("carried in, little used") << qint64(-20000) << qint64(0.4 * (B + 20000));
    // 0.4 of 202400 would be 80960, so the cap brings it down to 51200.
    QTest::newRow("never above half of B") << qint64(-100000) << B / 2;
}

void TestSpeedBudget::carryOver()
{
    QFETCH(qint64, used);
    QFETCH(qint64, carried);

    // Built at 10000 and rolled over at 11000, exactly one window later.
    SpeedBudget b(10000);
    b.setLimit(100);
    b.consume(used);
    b.rollOver(11000);
    // The carry is held as negative use in the new window.
    QCOMPARE(b.windowUsed(), -carried);
    QCOMPARE(b.budgetExhausted(), false);
    // The next window allows B plus the carry.
    qint64 total = 0;
    // Reads at 11500 stay in that window, and with 1 << 30 available the budget, not the data,
    // ends the loop.
    for (qint64 n; (n = b.nextReadSize(1 << 30, 11500)) > 0;) {
        b.consume(n);
        total += n;
    }
    QCOMPARE(total, b.budget() + carried);
}

// With B = 102400 and chunk 6826, a read asks for 1.5 chunks (10239) or 1.5 times what is
// available, whichever is less. With under two chunks of budget left it asks for one chunk, and
// never for more than is left. Unlimited budgets return all that is available, whatever was
// consumed.
void TestSpeedBudget::readSize_data()
{
    QTest::addColumn<qint64>("kbps");
    QTest::addColumn<qint64>("usedBefore");
    QTest::addColumn<qint64>("available");
    QTest::addColumn<qint64>("expected");

    const qint64 B = 102400;
    const qint64 chunk = B / 15; // 6826
    QTest::newRow("plenty left, little there: asks 1.5 chunks") << qint64(100) << qint64(0) << qint64(8000)
                                                                << qint64(chunk * 1.5);
    QTest::newRow("plenty left and there: 1.5 chunks") << qint64(100) << qint64(0) << qint64(1 << 20)
                                                       << qint64(chunk * 1.5);
    QTest::newRow("less than two chunks left: one chunk") << qint64(100) << B - 10000 << qint64(1 << 20) << chunk;
    QTest::newRow("a few bytes left: those") << qint64(100) << B - 50 << qint64(1 << 20) << qint64(50);
    QTest::newRow("little there: 1.5 times it") << qint64(100) << qint64(0) << qint64(100) << qint64(150);
    QTest::newRow("nothing there") << qint64(100) << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("budget used up") << qint64(100) << B << qint64(1 << 20) << qint64(0);
    QTest::newRow("unlimited: all that waits") << qint64(-1) << qint64(0) << qint64(1 << 24) << qint64(1 << 24);
    QTest::newRow("unlimited: what is there") << qint64(-1) << qint64(0) << qint64(1000) << qint64(1000);
    QTest::newRow("unlimited: no budget") << qint64(-1) << qint64(1LL << 40) << qint64(5000) << qint64(5000);
}

void TestSpeedBudget::readSize()
{
    QFETCH(qint64, kbps);
    QFETCH(qint64, usedBefore);
    QFETCH(qint64, available);
    QFETCH(qint64, expected);

    // The window starts at 0, and every query is at 500, inside it.
    SpeedBudget b(0);
    b.setLimit(kbps);
    b.consume(usedBefore);
    QCOMPARE(b.nextReadSize(available, 500), expected);
}

void TestSpeedBudget::nothingReadBeforeFirstLimit()
{
    SpeedBudget b(0);
    // Before the first setLimit no read is allowed, early or late.
    QCOMPARE(b.nextReadSize(1 << 20, 10), qint64(0));
    QCOMPARE(b.nextReadSize(1 << 20, 5000), qint64(0));
    b.setLimit(-1);
    QCOMPARE(b.nextReadSize(1 << 20, 5001), qint64(1 << 20));
}

void TestSpeedBudget::exhaustedUntilNextWindow()
{
    SpeedBudget b(0);
    b.setLimit(10);
    qint64 read = 0;
    for (qint64 n; (n = b.nextReadSize(1 << 20, 100)) > 0;) {
        b.consume(n);
        read += n;
    }
    // Limit 10 allows 10240 bytes in the window.
    QCOMPARE(read, qint64(10240));
    QVERIFY(b.budgetExhausted());
    // 999 is still inside the first window.
    QCOMPARE(b.nextReadSize(1 << 20, 999), qint64(0));
    // takeExhausted reports the state once and then clears it.
    QVERIFY(b.takeExhausted());
    QVERIFY(!b.takeExhausted());
    // A window that used its whole budget carries nothing.
    QVERIFY(b.nextReadSize(1 << 20, 1000) > 0);
    // Nothing was carried, so the new window starts at zero use.
    QCOMPARE(b.windowUsed(), qint64(0));
}

void TestSpeedBudget::windowsStayOnGrid()
{
    SpeedBudget b(1000);
    b.setLimit(100);
    // 1999 is still inside the window that began at 1000.
    b.rollOver(1999);
    QCOMPARE(b.windowStart(), qint64(1000));
    // A late tick does not stretch the window: the next starts on the grid.
    b.rollOver(2066);
    QCOMPARE(b.windowStart(), qint64(2000));
    // Skipping several windows still lands on the grid at 5000, not at 5500.
    b.rollOver(5500);
    QCOMPARE(b.windowStart(), qint64(5000));
}

// What the window still takes at once, for an answer that ended with bytes
// waiting.
void TestSpeedBudget::roomLeftInWindow()
{
    SpeedBudget b(0);
    // With no limit set yet, room reports no bound.
    QCOMPARE(b.room(10), std::numeric_limits<qint64>::max());
    b.setLimit(10);
    QCOMPARE(b.room(10), qint64(10240));
    b.consume(4000);
    // 10240 - 4000 = 6240.
    QCOMPARE(b.room(500), qint64(6240));
    b.consume(7000);
    // 11000 used overdraws by 760, so nothing is left and the budget is exhausted.
    QCOMPARE(b.room(999), qint64(0));
    QVERIFY(b.budgetExhausted());
    // The next window: an overdrawn one carries nothing, a part-used one
    // carries part of what it left.
    QCOMPARE(b.room(1000), qint64(10240));
    b.consume(10240 - 1000);
    // 9240 of 10240 used leaves 1000, of which a fifth (200) is carried.
    QCOMPARE(b.room(2000), qint64(10240 + 1000 * 2 / 10));
    b.setLimit(-1);
    QCOMPARE(b.room(2100), std::numeric_limits<qint64>::max());
}

QTEST_APPLESS_MAIN(TestSpeedBudget)
#include "tst_speedbudget.moc"
