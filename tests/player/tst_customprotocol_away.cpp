// CustomProtocol: cut connections, silent and busy servers, a server away and
// back: when the protocol asks again, how long it waits and when it gives up.

#include "customprotocolfixture.h"

class TstCustomProtocolAway : public CustomProtocolFixture
{
    Q_OBJECT

private slots:
    void cutConnectionAskedAgain();
    void silentServerGivesUp();
    void firstAskAgainAtOnce();
    void busyAnswersAskedAgain_data();
    void busyAnswersAskedAgain();
    void serverAwayThenBack();
    void serverAwayForGood();
    void awayCountsFromTheLastByte();
    void retryAfterNotUndercut();
    void failureWaitsForThePlayer_data();
    void failureWaitsForThePlayer();
};

void TstCustomProtocolAway::cutConnectionAskedAgain()
{
    QVERIFY(m_standin.setScenario(QStringLiteral("media"),
                                  QJsonObject{{"cut_after", 100000}, {"times", 1}}));
    CustomProtocol cp(QUrl(url(true)), {}, true, 0, QStringLiteral("success5"));
    int64_t last = 0;
    // The reads go on across the cut: no end, no failure, no seek needed.
    const QByteArray got = readFromStart(cp, url(true), m_data.size() + 1, &last);
    QCOMPARE(last, int64_t(0));
    QVERIFY(got == m_data);
    QCOMPARE(cp.requestCount(), 2);
    QCOMPARE(m_standin.askedRanges(), QStringList({QStringLiteral("bytes=0-"), QStringLiteral("bytes=100000-")}));
}

void TstCustomProtocolAway::silentServerGivesUp()
{
    // Headers, then silence on every request: asked again after each silence
    // with a pause in between, then the read fails.
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), QJsonObject{{"stall", true}}));
    CustomProtocol cp(QUrl(url(false)), {}, false, 0, QStringLiteral("success6"));
    CustomProtocol::Limits limits;
    limits.stallMs = 300;
    limits.away.maxAttempts = 2;
    limits.away.pausesMs = {50, 100};
    cp.setLimits(limits);
    int64_t readAnswer = 0, sizeAnswer = 0;
    qint64 tookMs = 0;
    onMpvThread([&] {
        Stream s;
        s.open(&cp, url(false));
        s.seek(0);
        char buf[16];
        QElapsedTimer t;
        t.start();
        readAnswer = s.read(buf, sizeof buf);
        tookMs = t.elapsed();
        sizeAnswer = s.size(); // the headers did arrive
        s.close();
    });
    QCOMPARE(readAnswer, int64_t(-1));
    QCOMPARE(sizeAnswer, int64_t(m_data.size()));
    QCOMPARE(cp.requestCount(), 3);
    // The first ask again at once, the second after 50 ms.
    QVERIFY2(tookMs >= 3 * 300 + 50, qPrintable(QString::number(tookMs)));
}

void TstCustomProtocolAway::firstAskAgainAtOnce()
{
    // A cut connection is asked again at once, however long the pauses
    // between later attempts are.
    QVERIFY(m_standin.setScenario(QStringLiteral("media"),
                                  QJsonObject{{"cut_after", 100000}, {"times", 1}}));
    CustomProtocol cp(QUrl(url(false)), {}, false, 0, QStringLiteral("success13"));
    CustomProtocol::Limits limits;
    limits.away.pausesMs = {600000};
    cp.setLimits(limits);
    std::atomic<bool> done{false};
    QByteArray got;
    int64_t last = 0;
    Stream s;
    std::thread t([&] {
        s.open(&cp, url(false));
        got = s.readUpTo(300000, &last);
        done = true;
    });
    QDeadlineTimer deadline(20000);
    while (!done && !deadline.hasExpired())
        QTest::qWait(5);
    const bool inTime = done;
    cp.finish(); // ends a read still waiting for the second ask
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    t.join();
    QVERIFY2(inTime, "the first ask again waited for the pause");
    QVERIFY(got == m_data.left(300000));
    QCOMPARE(cp.requestCount(), 2);
    onMpvThread([&] { s.close(); });
}

void TstCustomProtocolAway::busyAnswersAskedAgain_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<int>("pauseMs"); // the least a server asked to wait
    const int cut = 1000000;
    QTest::newRow("one 503 after a cut") << QJsonObject{{"cut_at", cut}, {"cut_times", 1}, {"status", 503},
                                                        {"status_times", 1}, {"status_later", true}}
                                         << 0;
    QTest::newRow("429 with Retry-After after a cut")
        << QJsonObject{{"cut_at", cut}, {"cut_times", 1}, {"status", 429}, {"status_times", 1},
                       {"status_later", true}, {"retry_after", 1}}
        << 1000;
    QTest::newRow("429 with Retry-After after a cut, header names in lower case")
        << QJsonObject{{"cut_at", cut}, {"cut_times", 1}, {"status", 429}, {"status_times", 1},
                       {"status_later", true}, {"retry_after", 1}, {"lower_case_headers", true}}
        << 1000;
    QTest::newRow("502 three times after a cut") << QJsonObject{{"cut_at", cut}, {"cut_times", 1}, {"status", 502},
                                                                {"status_times", 3}, {"status_later", true}}
                                                 << 0;
    QTest::newRow("504 to the first ask") << QJsonObject{{"status", 504}, {"status_times", 1}} << 0;
}

void TstCustomProtocolAway::busyAnswersAskedAgain()
{
    // "Not now" answers are no end of the stream: asked again from the same
    // place, the reads go on to the file's end.
    QFETCH(QJsonObject, scenario);
    QFETCH(int, pauseMs);
    QVERIFY(m_streams.setScenario(QStringLiteral("stream"), scenario));
    CustomProtocol cp(QUrl(streamsUrl()), {}, false, 0, QStringLiteral("success20"));
    int64_t last = 1;
    const QByteArray got = readFromStart(cp, streamsUrl(), m_data.size() + 1, &last);
    QCOMPARE(last, int64_t(0));
    QVERIFY(got == m_data);
    const QJsonArray requests = streamRequests();
    QStringList seen;
    for (const QJsonValue &v : requests)
        seen << QStringLiteral("%1 %2").arg(v.toObject().value(QStringLiteral("range")).toString())
                    .arg(v.toObject().value(QStringLiteral("status")).toInt());
    // After each refusal the same place is asked for again.
    for (int i = 0; i + 1 < requests.size(); ++i) {
        const QJsonObject r = requests.at(i).toObject();
        if (r.value(QStringLiteral("status")).toInt() < 400)
            continue;
        const QJsonObject next = requests.at(i + 1).toObject();
        QVERIFY2(next.value(QStringLiteral("range")) == r.value(QStringLiteral("range")), qPrintable(seen.join('\n')));
        const double pause = next.value(QStringLiteral("time")).toDouble() - r.value(QStringLiteral("time")).toDouble();
        QVERIFY2(pause * 1000 >= pauseMs - 100, qPrintable(QString::number(pause)));
    }
}

void TstCustomProtocolAway::serverAwayThenBack()
{
    // The server goes away mid-body (connections refused) and comes back:
    // the read waits all along and the stream goes on where it stood.
    QVERIFY(m_streams.setScenario(QStringLiteral("stream"), QJsonObject{{"rate", 1000000}}));
    CustomProtocol cp(QUrl(streamsUrl()), {}, false, 0, QStringLiteral("success21"));
    CustomProtocol::Limits limits;
    limits.away.pausesMs = {50, 100, 200};
    cp.setLimits(limits);
    WholeRead r;
    r.start(cp, streamsUrl(), m_data.size());
    QTRY_VERIFY_WITH_TIMEOUT(r.got >= 300000, 20000);
    const quint16 port = m_streams.port();
    m_streams.stop();
    QTest::qWait(3000);
    const bool waited = !r.done;
    const int asked = cp.requestCount();
    QVERIFY(startStreams(port));
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 30000);
    r.thread.join();
    onMpvThread([&] { r.s.close(); });
    QVERIFY2(waited, "the read ended while the server was away");
    QVERIFY2(asked > 3, qPrintable(QString::number(asked))); // asked again meanwhile
    QCOMPARE(r.last.load(), int64_t(0));
    QVERIFY(r.bytes == m_data);
}

void TstCustomProtocolAway::serverAwayForGood()
{
    // A server that stays away past the give-up time fails the stream, and
    // the failure says why.
    CustomProtocol cp(QUrl(streamsUrl()), {}, false, 0, QStringLiteral("success22"));
    CustomProtocol::Limits limits;
    limits.away.pausesMs = {50, 100};
    limits.away.giveUpMs = 1500;
    limits.failHoldMs = 0;
    cp.setLimits(limits);
    QSignalSpy failed(&cp, &CustomProtocol::streamFailed);
    QVERIFY(m_streams.setScenario(QStringLiteral("stream"), QJsonObject{{"rate", 1000000}}));
    WholeRead r;
    r.start(cp, streamsUrl(), m_data.size());
    QTRY_VERIFY_WITH_TIMEOUT(r.got >= 300000, 20000);
    const quint16 port = m_streams.port();
    m_streams.stop();
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 30000);
    r.thread.join();
    onMpvThread([&] { r.s.close(); });
    QVERIFY(startStreams(port));
    QCOMPARE(r.last.load(), int64_t(-1));
    QVERIFY(r.bytes == m_data.left(r.bytes.size()));
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.at(0).at(0).toString().contains(QLatin1String("connection refused"))
                 || failed.at(0).at(0).toString().contains(QLatin1String("stayed away")),
             qPrintable(failed.at(0).at(0).toString()));
}

void TstCustomProtocolAway::awayCountsFromTheLastByte()
{
    // A link that goes dead mid-body: the answer stops and every ask after
    // it gets nothing. The stream fails once the give-up time has passed
    // since the last byte, not that long after the first stall was noticed.
    constexpr int GiveUpMs = 4000;
    constexpr int StallMs = 3000;
    QVERIFY(m_streams.setScenario(QStringLiteral("stream"),
                                  QJsonObject{{"rate", 1000000}, {"stall_at", 300000}, {"stall_times", -1}}));
    CustomProtocol cp(QUrl(streamsUrl()), {}, false, 0, QStringLiteral("success24"));
    CustomProtocol::Limits limits;
    limits.stallMs = StallMs;
    limits.away.giveUpMs = GiveUpMs;
    limits.failHoldMs = 0;
    cp.setLimits(limits);
    QSignalSpy failed(&cp, &CustomProtocol::streamFailed);
    WholeRead r;
    r.start(cp, streamsUrl(), m_data.size());
    QElapsedTimer sinceByte;
    sinceByte.start();
    qint64 got = 0;
    while (failed.isEmpty() && sinceByte.elapsed() < 30000) {
        QTest::qWait(10);
        if (r.got.load() != got) {
            got = r.got.load();
            sinceByte.restart();
        }
    }
    const qint64 failedAfter = sinceByte.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    r.thread.join();
    onMpvThread([&] { r.s.close(); });
    QCOMPARE(failed.size(), 1);
    QCOMPARE(got, qint64(300000));
    QVERIFY2(failed.at(0).at(0).toString().contains(QLatin1String("stayed away")),
             qPrintable(failed.at(0).at(0).toString()));
    qInfo("failed %lld ms after the last byte (give-up time %d ms, stall time-out %d ms)", failedAfter, GiveUpMs,
          StallMs);
    // Counted from the first stall it would be GiveUpMs + StallMs at least.
    QVERIFY2(failedAfter >= GiveUpMs - 100 && failedAfter < GiveUpMs + StallMs - 200,
             qPrintable(QString::number(failedAfter)));
}

void TstCustomProtocolAway::retryAfterNotUndercut()
{
    // A 503 with Retry-After: 2 after a cut: the next ask reaches the server
    // no sooner than it asked, a timer that fires early notwithstanding.
    QVERIFY(m_streams.setScenario(QStringLiteral("stream"),
                                  QJsonObject{{"cut_at", 500000}, {"cut_times", 1}, {"status", 503},
                                              {"status_times", 1}, {"status_later", true}, {"retry_after", 2}}));
    CustomProtocol cp(QUrl(streamsUrl()), {}, false, 0, QStringLiteral("success25"));
    int64_t last = 1;
    const QByteArray got = readFromStart(cp, streamsUrl(), m_data.size() + 1, &last);
    QVERIFY(got == m_data);
    const QJsonArray requests = streamRequests();
    int refused = -1;
    for (int i = 0; i < requests.size(); ++i) {
        if (requests.at(i).toObject().value(QStringLiteral("status")).toInt() == 503)
            refused = i;
    }
    QVERIFY2(refused >= 0 && refused + 1 < requests.size(), "no ask after the refusal");
    const double waited = requests.at(refused + 1).toObject().value(QStringLiteral("time")).toDouble()
                          - requests.at(refused).toObject().value(QStringLiteral("time")).toDouble();
    QVERIFY2(waited >= 2.0, qPrintable(QStringLiteral("asked again %1 s after Retry-After: 2").arg(waited)));
}

void TstCustomProtocolAway::failureWaitsForThePlayer()
{
    // A 404 after a cut cannot get better: the stream fails with its cause,
    // and the read waits for the player (which listens) to end the file
    // instead of answering an end that libmpv would play again from 0:00.
    QFETCH(bool, byRelease);
    // Paced, so that the cut and the 404 come while the read is under way:
    // on a busy machine an unpaced answer could be cut and refused before
    // the player's first seek, which rightly asks again from the start.
    QVERIFY(m_streams.setScenario(QStringLiteral("stream"),
                                  QJsonObject{{"cut_at", 1000000}, {"cut_times", 1}, {"status", 404},
                                              {"status_times", -1}, {"status_later", true}, {"rate", 2000000}}));
    CustomProtocol cp(QUrl(streamsUrl()), {}, false, 0, QStringLiteral("success23"));
    QSignalSpy failed(&cp, &CustomProtocol::streamFailed);
    WholeRead r;
    r.start(cp, streamsUrl(), m_data.size());
    QTRY_VERIFY_WITH_TIMEOUT(r.got > 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("HTTP status 404"));
    QTest::qWait(500);
    const bool held = !r.done;
    if (byRelease)
        cp.releaseFailure(); // the file was not loaded yet: libmpv fails the load
    else
        std::thread([&] { r.s.info.cancel_fn(r.s.info.cookie); }).join(); // the player stops the file
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    r.thread.join();
    onMpvThread([&] { r.s.close(); });
    QVERIFY2(held, "the read ended before the player did");
    QCOMPARE(r.last.load(), int64_t(-1));
    QVERIFY(r.bytes == m_data.left(1000000));
}

void TstCustomProtocolAway::failureWaitsForThePlayer_data()
{
    QTest::addColumn<bool>("byRelease");
    QTest::newRow("the player stops the file") << false;
    QTest::newRow("released before the load") << true;
}

QTEST_GUILESS_MAIN(TstCustomProtocolAway)
#include "tst_customprotocol_away.moc"
