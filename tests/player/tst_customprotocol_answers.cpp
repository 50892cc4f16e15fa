// CustomProtocol: what the protocol asks the server and what it makes of every
// answer: headers, unusable and odd answers, finished answers, servers without
// ranges and files that change under it.

#include "customprotocolfixture.h"

class TstCustomProtocolAnswers : public CustomProtocolFixture
{
    Q_OBJECT

private slots:
    void requestHeaders();
    void unusableAnswers_data();
    void unusableAnswers();
    void oddAnswersStillExact_data();
    void oddAnswersStillExact();
    void finishedAnswersErrors();
    void serverWithoutRanges();
    void changedFileFails();
    void apacheStyleValidatorsAcrossCuts();
};

void TstCustomProtocolAnswers::requestHeaders()
{
    const QMap<QString, QString> headers{{QStringLiteral("X-B"), QStringLiteral("2")},
                                         {QStringLiteral("X-A"), QStringLiteral("1, with comma")},
                                         {QStringLiteral("User-Agent"), QStringLiteral("theirs")},
                                         {QStringLiteral("X-Evil"), QStringLiteral("a\r\nX-Injected: 1")},
                                         {QStringLiteral("Authorization"), QStringLiteral("Bearer SECRET-0123456789")}};
    LogRecorder log;
    CustomProtocol cp(QUrl(url(true)), headers, true, 0, QStringLiteral("success4"));
    QByteArray got;
    onMpvThread([&] {
        Stream s;
        s.open(&cp, url(true));
        s.seek(0);
        int64_t last;
        got = s.readUpTo(1000, &last);
        s.close();
    });
    QCOMPARE(got, m_data.left(1000));

    // Open and the seek to 0 after it share one request.
    QJsonArray media;
    for (const QJsonValue &v : m_standin.requests())
        if (v.toObject().value(QStringLiteral("kind")).toString() == QStringLiteral("media"))
            media.append(v);
    QCOMPARE(media.size(), 1);
    const QJsonObject req = media.at(0).toObject();
    QCOMPARE(req.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    const QStringList names = StandinProcess::headerNames(req);
    QVERIFY2(names.indexOf(QStringLiteral("x-a")) >= 0, qPrintable(names.join(',')));
    QVERIFY(names.indexOf(QStringLiteral("x-a")) < names.indexOf(QStringLiteral("x-b")));
    QCOMPARE(StandinProcess::header(req, u"X-A"), QStringLiteral("1, with comma"));
    QCOMPARE(StandinProcess::header(req, u"Range"), QStringLiteral("bytes=0-"));
    QCOMPARE(StandinProcess::header(req, u"User-Agent"), QStringLiteral("Mozilla/5.0"));
    QCOMPARE(names.count(QStringLiteral("user-agent")), 1);
    QVERIFY(!names.contains(QStringLiteral("x-injected")));
    QVERIFY(!names.contains(QStringLiteral("x-evil")));
    // Sent, but the log shows the credentials masked.
    QCOMPARE(StandinProcess::header(req, u"Authorization"), QStringLiteral("Bearer SECRET-0123456789"));
    QVERIFY(log.lines().join('\n').contains(QStringLiteral("Authorization")));
    QVERIFY2(!log.lines().join('\n').contains(QStringLiteral("SECRET")), qPrintable(log.lines().join('\n')));
}

void TstCustomProtocolAnswers::unusableAnswers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<qint64>("seekTo");
    QTest::addColumn<bool>("sizeKnown");
    QTest::addColumn<QString>("why"); // part of the failure text; empty: not looked at

    QTest::newRow("404") << QStringLiteral("missing.bin") << QJsonObject() << qint64(0) << false
                         << QStringLiteral("HTTP status 404");
    QTest::newRow("416") << QStringLiteral("data.bin")
                         << QJsonObject{{"status", 416}} << qint64(0) << false << QStringLiteral("HTTP status 416");
    QTest::newRow("410") << QStringLiteral("data.bin")
                         << QJsonObject{{"status", 410}} << qint64(0) << false << QStringLiteral("HTTP status 410");
    QTest::newRow("403 without the header") << QStringLiteral("data.bin")
        << QJsonObject{{"require_header", QJsonObject{{"key", "X-Token"}, {"value", "t"}}}}
        << qint64(0) << false << QStringLiteral("HTTP status 403");
    // A server busy for good: the text names its status as for any other.
    QTest::newRow("503 for good") << QStringLiteral("data.bin") << QJsonObject{{"status", 503}} << qint64(0)
                                  << false << QStringLiteral("HTTP status 503");
    // A body that never brings a byte of what its headers promise, however
    // often it is asked again, is no end of file.
    QTest::newRow("empty 206") << QStringLiteral("data.bin")
                               << QJsonObject{{"zero_bytes", true}} << qint64(0) << true << QString();
    // Bytes from after the asked offset cannot be delivered as if they were it.
    QTest::newRow("range starts later") << QStringLiteral("data.bin")
                                        << QJsonObject{{"wrong_start", 100}} << qint64(0) << true
                                        << QStringLiteral("range starts after the asked offset");
}

void TstCustomProtocolAnswers::unusableAnswers()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, scenario);
    QFETCH(qint64, seekTo);
    QFETCH(bool, sizeKnown);
    QFETCH(QString, why);
    if (!scenario.isEmpty())
        QVERIFY(m_standin.setScenario(QStringLiteral("media"), scenario));
    CustomProtocol cp(QUrl(url(false, name)), {}, false, 0, QStringLiteral("success2"));
    CustomProtocol::Limits limits = quickRetries();
    limits.failHoldMs = 0; // no player here to end the file
    cp.setLimits(limits);
    QSignalSpy failed(&cp, &CustomProtocol::streamFailed);
    int64_t readAnswer = 0, sizeAnswer = 0;
    QByteArray got;
    onMpvThread([&] {
        Stream s;
        s.open(&cp, url(false, name));
        s.seek(seekTo);
        sizeAnswer = s.size();
        got = s.readUpTo(m_data.size(), &readAnswer);
        s.close();
    });
    QCOMPARE(readAnswer, int64_t(-1));
    QCOMPARE(got, m_data.mid(seekTo, got.size())); // whatever came first is genuine
    QVERIFY(got.size() < m_data.size() - seekTo);
    QCOMPARE(sizeAnswer, sizeKnown ? int64_t(m_data.size()) : int64_t(MPV_ERROR_UNSUPPORTED));
    // Told from the network side, which may come just after the read that
    // already saw the failure (nothing holds the read back here).
    QTRY_VERIFY(!failed.isEmpty());
    QVERIFY2(failed.at(0).at(0).toString().contains(why), qPrintable(failed.at(0).at(0).toString()));
}

void TstCustomProtocolAnswers::oddAnswersStillExact_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<HeaderMap>("headers");
    QTest::addColumn<qint64>("seekTo");
    QTest::addColumn<bool>("sizeKnown");

    const QMap<QString, QString> none;
    QTest::newRow("200 to a range") << QJsonObject{{"full_200", true}} << none << qint64(70000) << true;
    QTest::newRow("range starts earlier") << QJsonObject{{"wrong_start", -100}} << none
                                          << qint64(70000) << true;
    QTest::newRow("close-delimited 206") << QJsonObject{{"close_delimited", true}} << none
                                         << qint64(0) << true;
    QTest::newRow("200 without any length")
        << QJsonObject{{"full_200", true}, {"close_delimited", true}} << none << qint64(0) << false;
    QTest::newRow("required header sent")
        << QJsonObject{{"require_header", QJsonObject{{"key", "X-Token"}, {"value", "t"}}}}
        << QMap<QString, QString>{{QStringLiteral("X-Token"), QStringLiteral("t")}} << qint64(123)
        << true;
    // Header names in lower case, both ways: the stand-in finds the service's
    // header, and the answers' ranges, lengths and validators are read (a cut
    // makes the resumed ask check the version by them).
    QTest::newRow("header names in lower case")
        << QJsonObject{{"require_header", QJsonObject{{"key", "X-Token"}, {"value", "t"}}},
                       {"lower_case_headers", true}, {"cut_after", 700000}}
        << QMap<QString, QString>{{QStringLiteral("x-token"), QStringLiteral("t")}} << qint64(70000) << true;
    QTest::newRow("throttled") << QJsonObject{{"rate", 4000000}} << none << qint64(1) << true;
    // Every answer cut short: each one asked again from the first missing byte.
    QTest::newRow("cut on every answer") << QJsonObject{{"cut_after", 700000}} << none << qint64(5)
                                         << true;
    // A server that answers at most 1 MB per range: the end of an answer is
    // not the end of the file.
    QTest::newRow("ranges capped") << QJsonObject{{"range_cap", 1000000}} << none << qint64(5) << true;
}

void TstCustomProtocolAnswers::oddAnswersStillExact()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(HeaderMap, headers);
    QFETCH(qint64, seekTo);
    QFETCH(bool, sizeKnown);
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), scenario));
    CustomProtocol cp(QUrl(url(true)), headers, true, 0, QStringLiteral("success3"));
    cp.setLimits(quickRetries());
    int64_t last = 0, sizeAnswer = 0, seekAnswer = 0;
    QByteArray got;
    onMpvThread([&] {
        Stream s;
        s.open(&cp, url(true));
        seekAnswer = s.seek(seekTo);
        sizeAnswer = s.size();
        got = s.readUpTo(m_data.size() + 1, &last);
        s.close();
    });
    QCOMPARE(seekAnswer, int64_t(seekTo));
    QCOMPARE(last, int64_t(0));
    QCOMPARE(got.size(), m_data.size() - seekTo);
    QVERIFY(got == m_data.mid(seekTo));
    QCOMPARE(sizeAnswer, sizeKnown ? int64_t(m_data.size()) : int64_t(MPV_ERROR_UNSUPPORTED));
}

void TstCustomProtocolAnswers::finishedAnswersErrors()
{
    CustomProtocol cp(QUrl(url(true)), {}, true, 0, QStringLiteral("success8"));
    Stream s;
    int64_t seekAnswer = 0;
    onMpvThread([&] {
        s.open(&cp, url(true));
        seekAnswer = s.seek(0);
    });
    QCOMPARE(seekAnswer, int64_t(0));
    QTRY_VERIFY_WITH_TIMEOUT(cp.bufferedBytes() > 0, 20000);
    cp.finish();
    int64_t readAnswer = 0, seekAgain = 0, sizeAnswer = 0;
    int reopen = 0;
    onMpvThread([&] {
        char buf[16];
        readAnswer = s.read(buf, sizeof buf);
        seekAgain = s.seek(5);
        sizeAnswer = s.size();
        s.close();
        Stream again;
        reopen = again.open(&cp, url(true));
    });
    QCOMPARE(readAnswer, int64_t(-1));
    QCOMPARE(seekAgain, int64_t(-1));
    QCOMPARE(sizeAnswer, int64_t(MPV_ERROR_UNSUPPORTED));
    QVERIFY(reopen < 0);
    QVERIFY(cp.wasOpenedAndClosed());
}

void TstCustomProtocolAnswers::serverWithoutRanges()
{
    // Chunked, no length, no Accept-Ranges, Range ignored: libmpv is given
    // no seek callback, so it reads on from the start instead of asking for
    // far places that would each start the file over.
    QVERIFY(m_streams.setScenario(QStringLiteral("stream"), QJsonObject{{"chunked", true}}));
    CustomProtocol cp(QUrl(streamsUrl()), {}, false, 0, QStringLiteral("success25"));
    int64_t sizeAnswer = 0, last = 1;
    bool seekable = true;
    QByteArray whole;
    onMpvThread([&] {
        Stream s;
        s.open(&cp, streamsUrl());
        seekable = s.info.seek_fn != nullptr;
        sizeAnswer = s.size();
        whole = s.readUpTo(m_data.size() + 1, &last);
        s.close();
    });
    QVERIFY(!seekable);
    QVERIFY(!cp.isSeekable());
    QCOMPARE(sizeAnswer, int64_t(MPV_ERROR_UNSUPPORTED));
    QCOMPARE(last, int64_t(0));
    QVERIFY(whole == m_data);
    QCOMPARE(streamRequests().size(), 1);

    // An honest server keeps its seek callback.
    QVERIFY(m_streams.setScenario(QStringLiteral("stream"), QJsonObject()));
    CustomProtocol honest(QUrl(streamsUrl()), {}, false, 0, QStringLiteral("success26"));
    onMpvThread([&] {
        Stream s;
        s.open(&honest, streamsUrl());
        seekable = s.info.seek_fn != nullptr;
        s.close();
    });
    QVERIFY(seekable);
}

void TstCustomProtocolAnswers::changedFileFails()
{
    // The file changes on the server between a cut and the ask that
    // follows: another version's bytes cannot continue the stream, which
    // fails with that cause instead of joining the two.
    const QString path = m_dir.filePath(QStringLiteral("changing.bin"));
    QFile::remove(path);
    QVERIFY(QFile::copy(m_dir.filePath(QStringLiteral("data.bin")), path));
    QVERIFY(m_standin.setScenario(QStringLiteral("media"),
                                  QJsonObject{{"cut_after", 1000000}, {"times", 1}, {"rate", 1000000}}));
    const QString address = url(false, QStringLiteral("changing.bin"));
    CustomProtocol cp(QUrl(address), {}, false, 0, QStringLiteral("success27"));
    QSignalSpy failed(&cp, &CustomProtocol::streamFailed);
    cp.setLimits([] {
        CustomProtocol::Limits limits;
        limits.failHoldMs = 0;
        return limits;
    }());
    WholeRead r;
    r.start(cp, address, m_data.size());
    QTRY_VERIFY_WITH_TIMEOUT(r.got >= 100000, 20000);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    f.close();
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 30000);
    r.thread.join();
    onMpvThread([&] { r.s.close(); });
    QCOMPARE(r.last.load(), int64_t(-1));
    QCOMPARE(r.bytes, m_data.left(1000000));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("the file changed on the server"));
}

void TstCustomProtocolAnswers::apacheStyleValidatorsAcrossCuts()
{
    // A server that dates a file "now" (as apache does for a modification
    // time in the future) gives a weak ETag and a Last-Modified that moves
    // with every answer: the same version, which a cut must not end.
    QVERIFY(m_standin.setScenario(QStringLiteral("media"),
                                  QJsonObject{{"apache", true}, {"cut_after", 1000000}, {"rate", 1000000}}));
    const QString address = url(false);
    CustomProtocol cp(QUrl(address), {}, false, 0, QStringLiteral("success28"));
    QSignalSpy failed(&cp, &CustomProtocol::streamFailed);
    WholeRead r;
    r.start(cp, address, m_data.size());
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 60000);
    r.thread.join();
    onMpvThread([&] { r.s.close(); });
    QCOMPARE(failed.size(), 0);
    QCOMPARE(r.last.load(), int64_t(0));
    QVERIFY(r.bytes == m_data);
}

QTEST_GUILESS_MAIN(TstCustomProtocolAnswers)
#include "tst_customprotocol_answers.moc"
