// CustomProtocol: reads and seeks as libmpv makes them: exact bytes after
// random seeks, a seek releasing a waiting read, seeks served from what is
// held, the buffer cap and the reuse of its chunks.

#include "customprotocolfixture.h"

class TstCustomProtocolSeeks : public CustomProtocolFixture
{
    Q_OBJECT

private slots:
    void randomSeeksAndReads_data();
    void randomSeeksAndReads();
    void seekReleasesWaitingRead();
    void seekReleaseSparesTheSeeksOwnRead();
    void bufferStaysUnderCap();
    void seekServedWithoutRequestKeepsRead_data();
    void seekServedWithoutRequestKeepsRead();
    void chunksReusedOnlyWhenFree();
};

void TstCustomProtocolSeeks::randomSeeksAndReads_data()
{
    QTest::addColumn<bool>("scrambled");
    QTest::newRow("plain") << false;
    QTest::newRow("scrambled") << true;
}

void TstCustomProtocolSeeks::randomSeeksAndReads()
{
    QFETCH(bool, scrambled);
    CustomProtocol cp(QUrl(url(scrambled)), {}, scrambled, 999, QStringLiteral("success1"));
    const qint64 total = m_data.size();
    QStringList problems;
    int64_t sizeAnswer = 0;
    onMpvThread([&] {
        Stream s;
        if (s.open(&cp, url(scrambled)) != 0)
            return problems << QStringLiteral("open failed"), void();
        if (s.seek(0) != 0)
            problems << QStringLiteral("seek 0 failed");
        sizeAnswer = s.size();
        QRandomGenerator rng(7);
        for (int i = 0; i < 40; ++i) {
            qint64 at = rng.bounded(int(total));
            if (i % 10 == 9)
                at = total - rng.bounded(2000) - 1; // near the end
            if (i % 7 == 3)
                at = -1; // go on from where the last read stopped
            qint64 pos = at;
            if (at >= 0 && s.seek(at) != at) {
                problems << QStringLiteral("seek %1 failed").arg(at);
                continue;
            }
            static qint64 lastEnd = 0;
            if (at < 0)
                pos = lastEnd;
            const qint64 want = 1 + rng.bounded(300000);
            int64_t last = 0;
            const QByteArray got = s.readUpTo(want, &last, 1 + rng.bounded(100000));
            const QByteArray expected = m_data.mid(pos, want);
            if (got != expected)
                problems << QStringLiteral("bytes differ at %1 (+%2, got %3, last %4)")
                                .arg(pos).arg(want).arg(got.size()).arg(last);
            if (expected.size() < want && last != 0)
                problems << QStringLiteral("no end of file after %1").arg(pos);
            lastEnd = pos + got.size();
        }
        // Exactly at the end: nothing stale, just the end.
        char c;
        if (s.seek(total) != total)
            problems << QStringLiteral("seek to the total failed");
        if (s.read(&c, 1) != 0)
            problems << QStringLiteral("read at the total is not the end");
        if (s.seek(total + 1) != -1)
            problems << QStringLiteral("seek past the total accepted");
        // And back again after the end.
        if (s.seek(10) != 10 || s.read(&c, 1) != 1 || c != m_data.at(10))
            problems << QStringLiteral("seek back after the end failed");
        s.close();
    });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // The constructor's file size does not count: the answer's length does.
    QCOMPARE(sizeAnswer, int64_t(total));
    QCOMPARE(cp.totalSize(), total);
}

void TstCustomProtocolSeeks::seekReleasesWaitingRead()
{
    // The server sends its headers, then nothing. The player seeks away: the
    // waiting read gives way at once and the seek asks for its own range
    // instead of skipping ahead on the silent answer.
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), QJsonObject{{"stall", true}}));
    CustomProtocol cp(QUrl(url(false)), {}, false, 0, QStringLiteral("success11"));
    WaitingRead r;
    int64_t seekAnswer = 0;
    r.start(cp, url(false), [&] { seekAnswer = r.s.seek(200000); });
    QTRY_VERIFY_WITH_TIMEOUT(r.reading && mediaRequests() == 1 && cp.totalSize() > 0, 20000);
    QTest::qWait(50);
    QVERIFY(!r.done);
    QElapsedTimer released;
    released.start();
    cp.seekRequested(cp.requestGeneration());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    QVERIFY2(released.elapsed() < 1000, qPrintable(QString::number(released.elapsed())));
    r.thread.join();
    // Gives way without claiming the end of the file.
    QCOMPARE(r.answer, int64_t(-1));
    QCOMPARE(seekAnswer, int64_t(200000));
    QTRY_COMPARE_WITH_TIMEOUT(mediaRequests(), 2, 20000);
    onMpvThread([&] { r.s.close(); });
}

void TstCustomProtocolSeeks::seekReleaseSparesTheSeeksOwnRead()
{
    // The release for a seek comes late: libmpv has already moved the stream
    // to the seek's target and waits for those bytes. That read must go on
    // waiting; giving way there ends the file at the target.
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), QJsonObject{{"stall", true}}));
    CustomProtocol cp(QUrl(url(false)), {}, false, 0, QStringLiteral("success12"));
    CustomProtocol::Limits limits;
    limits.stallMs = 100000000;
    cp.setLimits(limits);
    std::atomic<int> stage{0};
    std::atomic<bool> done{false};
    int64_t answer = 1;
    Stream s;
    std::thread t([&] {
        s.open(&cp, url(false));
        s.seek(0);
        stage = 1;
        while (stage != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.seek(200000); // the seek's own move of the stream
        stage = 3;
        char buf[16];
        answer = s.read(buf, sizeof buf);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(stage == 1, 20000);
    // The first ask has reached the server before the seek replaces it: on
    // a loaded machine it could otherwise be withdrawn before it is sent.
    QTRY_VERIFY_WITH_TIMEOUT(mediaRequests() == 1, 20000);
    const quint64 since = cp.requestGeneration(); // the player's seek begins
    stage = 2;
    QTRY_VERIFY_WITH_TIMEOUT(stage == 3 && mediaRequests() == 2, 20000);
    QTest::qWait(50);
    cp.seekRequested(since);
    QTest::qWait(500);
    const bool releasedWrongly = done;
    cp.finish();
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    t.join();
    QVERIFY2(!releasedWrongly, "the read for the seek's own range gave way");
    QCOMPARE(answer, int64_t(-1));
}

void TstCustomProtocolSeeks::bufferStaysUnderCap()
{
    const qint64 cap = 64 * 1024;
    CustomProtocol cp(QUrl(url(true)), {}, true, 0, QStringLiteral("success9"));
    CustomProtocol::Limits limits;
    limits.bufferCap = cap;
    cp.setLimits(limits);
    Stream s;
    onMpvThread([&] { s.open(&cp, url(true)); });
    QTRY_COMPARE_WITH_TIMEOUT(cp.bufferedBytes(), cap, 20000);
    QTest::qWait(300); // more of the body arrives meanwhile
    QVERIFY(cp.bufferedBytes() <= cap);
    int64_t last = 0;
    QByteArray got;
    onMpvThread([&] {
        got = s.readUpTo(m_data.size() + 1, &last, 10000);
        s.close();
    });
    QCOMPARE(last, int64_t(0));
    QVERIFY(got == m_data);
}

void TstCustomProtocolSeeks::seekServedWithoutRequestKeepsRead_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<qint64>("seekTo");
    // The first 200000 bytes come, then a silence: the seek to their end is
    // served from the buffer and its read waits for the silence to end.
    QTest::newRow("from the buffer") << QJsonObject{{"stall_at", 200000}, {"stall_times", 1}, {"stall_secs", 3}}
                                     << qint64(200000);
    // Bytes flow slowly: the seek skips ahead on the answer and its read
    // waits for the bytes to reach the target.
    QTest::newRow("by skipping ahead") << QJsonObject{{"rate", 200000}} << qint64(700000);
}

void TstCustomProtocolSeeks::seekServedWithoutRequestKeepsRead()
{
    // The player's seek begins, libmpv moves the stream without a new
    // request, then the seek's late release arrives: the read for the seek's
    // own place goes on (a -1 there ends the file and playback restarts at
    // 0:00).
    QFETCH(QJsonObject, scenario);
    QFETCH(qint64, seekTo);
    QVERIFY(m_streams.setScenario(QStringLiteral("stream"), scenario));
    CustomProtocol cp(QUrl(streamsUrl()), {}, false, 0, QStringLiteral("success24"));
    std::atomic<int> stage{0};
    int64_t seekAnswer = 0, answer = 0;
    QByteArray got(16, 0);
    Stream s;
    std::thread t([&] {
        s.open(&cp, streamsUrl());
        s.seek(0);
        int64_t last = 0;
        s.readUpTo(100000, &last);
        stage = 1;
        while (stage != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seekAnswer = s.seek(seekTo);
        stage = 3;
        answer = s.read(got.data(), uint64_t(got.size()));
        stage = 4;
    });
    QTRY_VERIFY_WITH_TIMEOUT(stage == 1, 20000);
    if (scenario.contains(QStringLiteral("stall_at")))
        QTRY_COMPARE_WITH_TIMEOUT(cp.bufferedBytes(), qint64(100000), 20000);
    const quint64 since = cp.requestGeneration(); // the player's seek begins
    stage = 2;
    QTRY_VERIFY_WITH_TIMEOUT(stage >= 3, 20000);
    QTest::qWait(scenario.contains(QStringLiteral("stall_at")) ? 700 : 50);
    cp.seekRequested(since);
    QTRY_COMPARE_WITH_TIMEOUT(stage.load(), 4, 30000);
    t.join();
    onMpvThread([&] { s.close(); });
    QCOMPARE(seekAnswer, int64_t(seekTo));
    QVERIFY2(answer > 0, qPrintable(QString::number(answer)));
    QCOMPARE(got.left(int(answer)), m_data.mid(seekTo, int(answer)));
}

void TstCustomProtocolSeeks::chunksReusedOnlyWhenFree()
{
    // A chunk's memory is handed out again once its bytes were taken or
    // dropped, never while someone still holds them, and never into a
    // chunk too large for what it is to hold.
    constexpr qint64 Capacity = 4096;
    ByteQueue q;
    q.keepSpares(Capacity, 2 * Capacity);
    auto filled = [&](char c, qint64 n) {
        QByteArray chunk = q.newChunk(n);
        std::memset(chunk.data(), c, size_t(n));
        return chunk;
    };
    q.append(filled('a', Capacity));
    QByteArray b = filled('b', Capacity - 1);
    const QByteArray held = b; // another owner of the same bytes
    q.append(std::move(b));
    QByteArray out(2 * Capacity, 0);
    QCOMPARE(q.take(out.data(), out.size()), 2 * Capacity - 1);
    QCOMPARE(out.left(Capacity), QByteArray(Capacity, 'a'));
    QCOMPARE(out.mid(Capacity, Capacity - 1), QByteArray(Capacity - 1, 'b'));

    const QByteArray again = q.newChunk(Capacity);
    QCOMPARE(again.size(), Capacity);
    QVERIFY(again.constData() != held.constData());
    QCOMPARE(held, QByteArray(Capacity - 1, 'b'));
    const QByteArray small = q.newChunk(100);
    QCOMPARE(small.size(), qint64(100));
    QVERIFY(small.capacity() < Capacity);

    // Dropped by a seek: the same memory comes back for the next answer.
    QByteArray c = filled('c', Capacity);
    const char *memory = c.constData();
    q.append(std::move(c));
    q.clear();
    QByteArray d = q.newChunk(Capacity / 2);
    QCOMPARE(d.constData(), memory);
    std::memset(d.data(), 'd', size_t(d.size()));
    q.append(std::move(d));
    QByteArray rest(Capacity, 0);
    QCOMPARE(q.take(rest.data(), rest.size()), Capacity / 2);
    QCOMPARE(rest.left(Capacity / 2), QByteArray(Capacity / 2, 'd'));
}

QTEST_GUILESS_MAIN(TstCustomProtocolSeeks)
#include "tst_customprotocol_seeks.moc"
