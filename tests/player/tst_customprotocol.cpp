// CustomProtocol against the stand-in service, with a thread of the test
// playing libmpv's part (the callbacks) while the test's own thread runs the
// event loop that the protocol's requests live on.

#include "bytequeue.h"
#include "customprotocol.h"
#include "logrecorder.h"
#include "standinprocess.h"

#include <QtTest>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

using HeaderMap = QMap<QString, QString>;

namespace {

// One stream as libmpv sees it.
struct Stream
{
    mpv_stream_cb_info info{};
    int openResult = 0;

    int open(CustomProtocol *cp, const QString &url)
    {
        QByteArray uri = (cp->protocolName() + QStringLiteral("://") + url).toUtf8();
        openResult = CustomProtocol::open_fn(cp, uri.data(), &info);
        return openResult;
    }
    int64_t seek(int64_t at) { return info.seek_fn(info.cookie, at); }
    int64_t size() { return info.size_fn(info.cookie); }
    int64_t read(char *buf, uint64_t n) { return info.read_fn(info.cookie, buf, n); }
    void close() { info.close_fn(info.cookie); }

    // Reads until want bytes, the end (0) or a failure (-1); *last gets the
    // last answer.
    QByteArray readUpTo(qint64 want, int64_t *last, qint64 chunk = 65536)
    {
        QByteArray out;
        QByteArray buf(int(chunk), 0);
        *last = 1;
        while (out.size() < want) {
            const int64_t n = read(buf.data(), uint64_t(std::min<qint64>(chunk, want - out.size())));
            *last = n;
            if (n <= 0)
                break;
            out.append(buf.constData(), int(n));
        }
        return out;
    }
};

CustomProtocol::Limits quickRetries()
{
    CustomProtocol::Limits limits;
    limits.away.pausesMs = {10, 20, 40, 80, 160};
    limits.away.giveUpMs = 3000;
    return limits;
}

// Runs f on a thread of its own and keeps this thread's event loop turning
// until it returns (the callbacks' own bounded waits end every case).
void onMpvThread(const std::function<void()> &f)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done = true;
    });
    while (!done)
        QTest::qWait(1);
    t.join();
}

// A read on a thread of its own that waits on a server sending nothing, on
// a protocol with no silence limit: only a seek, a close or a finish ends it.
// Then, still on that thread, runs `then`.
struct WaitingRead
{
    std::atomic<bool> reading{false};
    std::atomic<bool> done{false};
    int64_t answer = 1;
    Stream s;
    std::thread thread;

    void start(CustomProtocol &cp, const QString &url, std::function<void()> then = {})
    {
        CustomProtocol::Limits limits;
        limits.stallMs = 100000000;
        cp.setLimits(limits);
        thread = std::thread([this, &cp, url, then] {
            s.open(&cp, url);
            s.seek(0);
            reading = true;
            char buf[16];
            answer = s.read(buf, sizeof buf);
            done = true;
            if (then)
                then();
        });
    }
};

} // namespace

class TstCustomProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void randomSeeksAndReads_data();
    void randomSeeksAndReads();
    void requestHeaders();
    void unusableAnswers_data();
    void unusableAnswers();
    void oddAnswersStillExact_data();
    void oddAnswersStillExact();
    void cutConnectionAskedAgain();
    void silentServerGivesUp();
    void seekReleasesWaitingRead();
    void seekReleaseSparesTheSeeksOwnRead();
    void firstAskAgainAtOnce();
    void finishRacingOpen();
    void cancelWhileReadWaits();
    void closeWhileReadWaits_data();
    void closeWhileReadWaits();
    void finishedAnswersErrors();
    void bufferStaysUnderCap();
    void reopenAfterClose();
    void busyAnswersAskedAgain_data();
    void busyAnswersAskedAgain();
    void serverAwayThenBack();
    void serverAwayForGood();
    void awayCountsFromTheLastByte();
    void retryAfterNotUndercut();
    void failureWaitsForThePlayer_data();
    void failureWaitsForThePlayer();
    void seekServedWithoutRequestKeepsRead_data();
    void seekServedWithoutRequestKeepsRead();
    void serverWithoutRanges();
    void changedFileFails();
    void apacheStyleValidatorsAcrossCuts();
    void chunksReusedOnlyWhenFree();

private:
    QString url(bool scrambled, const QString &name = QStringLiteral("data.bin")) const
    {
        return m_standin.url((scrambled ? QStringLiteral("media-x/") : QStringLiteral("media/")) + name);
    }
    int mediaRequests() const;
    // The misbehaving stream server, serving the same file under /plain/.
    bool startStreams(quint16 port = 0);
    QString streamsUrl() const { return m_streams.url(QStringLiteral("plain/data.bin")); }
    QJsonArray streamRequests() const;

    QTemporaryDir m_dir;
    StandinProcess m_standin;
    StandinProcess m_streams;
    QByteArray m_data;
};

bool TstCustomProtocol::startStreams(quint16 port)
{
    return m_streams.startScript(QStringLiteral(QUENLORA_SOURCE_DIR "/tests/common/streamserver.py"),
                                 {QStringLiteral("--port"), QString::number(port), QStringLiteral("--dir"),
                                  m_dir.path()});
}

QJsonArray TstCustomProtocol::streamRequests() const
{
    QJsonArray out;
    for (const QJsonValue &v : m_streams.requests())
        if (v.toObject().value(QStringLiteral("path")).toString().startsWith(QLatin1String("/plain/")))
            out.append(v);
    return out;
}

void TstCustomProtocol::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QRandomGenerator gen(42);
    m_data.resize(3 * 1024 * 1024 + 123);
    for (char &c : m_data)
        c = char(gen.bounded(256));
    QFile f(m_dir.filePath(QStringLiteral("data.bin")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(m_data);
    f.close();
    QVERIFY(m_standin.start(m_dir.path()));
    QVERIFY(startStreams());
}

void TstCustomProtocol::init()
{
    QVERIFY(m_standin.reset());
    QVERIFY(m_streams.reset());
}

int TstCustomProtocol::mediaRequests() const
{
    int n = 0;
    for (const QJsonValue &v : m_standin.requests())
        n += v.toObject().value(QStringLiteral("kind")).toString() == QStringLiteral("media");
    return n;
}

void TstCustomProtocol::randomSeeksAndReads_data()
{
    QTest::addColumn<bool>("scrambled");
    QTest::newRow("plain") << false;
    QTest::newRow("scrambled") << true;
}

void TstCustomProtocol::randomSeeksAndReads()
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

void TstCustomProtocol::requestHeaders()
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

void TstCustomProtocol::unusableAnswers_data()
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

void TstCustomProtocol::unusableAnswers()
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
    QVERIFY(!failed.isEmpty());
    QVERIFY2(failed.at(0).at(0).toString().contains(why), qPrintable(failed.at(0).at(0).toString()));
}

void TstCustomProtocol::oddAnswersStillExact_data()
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

void TstCustomProtocol::oddAnswersStillExact()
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

void TstCustomProtocol::cutConnectionAskedAgain()
{
    QVERIFY(m_standin.setScenario(QStringLiteral("media"),
                                  QJsonObject{{"cut_after", 100000}, {"times", 1}}));
    CustomProtocol cp(QUrl(url(true)), {}, true, 0, QStringLiteral("success5"));
    int64_t last = 0;
    QByteArray got;
    onMpvThread([&] {
        Stream s;
        s.open(&cp, url(true));
        s.seek(0);
        // The reads go on across the cut: no end, no failure, no seek needed.
        got = s.readUpTo(m_data.size() + 1, &last);
        s.close();
    });
    QCOMPARE(last, int64_t(0));
    QVERIFY(got == m_data);
    QCOMPARE(cp.requestCount(), 2);
    QCOMPARE(m_standin.askedRanges(), QStringList({QStringLiteral("bytes=0-"), QStringLiteral("bytes=100000-")}));
}

void TstCustomProtocol::silentServerGivesUp()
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

void TstCustomProtocol::seekReleasesWaitingRead()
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

void TstCustomProtocol::seekReleaseSparesTheSeeksOwnRead()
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

void TstCustomProtocol::firstAskAgainAtOnce()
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

namespace {
// Holds libmpv's thread inside open_fn, at its log line after the prefix is
// taken, until the test lets it go.
std::atomic<bool> s_holdOpen{false};
std::atomic<bool> s_openHeld{false};
QtMessageHandler s_previousHandler = nullptr;

void holdingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (s_holdOpen && message.contains(QLatin1String("open_fn - processed uriString"))) {
        s_openHeld = true;
        while (s_holdOpen)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}
} // namespace

void TstCustomProtocol::finishRacingOpen()
{
    // The player withdraws the protocol while libmpv is inside open_fn: the
    // open fails, or the read that follows fails at once; it never waits
    // for a request that nobody makes.
    CustomProtocol cp(QUrl(url(false)), {}, false, 0, QStringLiteral("success14"));
    s_previousHandler = qInstallMessageHandler(holdingHandler);
    s_openHeld = false;
    s_holdOpen = true;
    std::atomic<bool> done{false};
    int opened = 1;
    int64_t answer = 1;
    Stream s;
    std::thread t([&] {
        opened = s.open(&cp, url(false));
        if (opened == 0) {
            char buf[16];
            answer = s.read(buf, sizeof buf);
        }
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(s_openHeld, 20000);
    cp.finish();
    s_holdOpen = false;
    QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired())
        QTest::qWait(5);
    const bool answered = done;
    if (!answered)
        CustomProtocol::close_fn(&cp); // lets the thread end
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    t.join();
    qInstallMessageHandler(s_previousHandler);
    QVERIFY2(answered, "the read waits on a finished stream");
    QVERIFY(opened != 0 || answer == -1);
}

void TstCustomProtocol::cancelWhileReadWaits()
{
    // libmpv gives up on a stream (a stop, a new file) by calling the cancel
    // callback from another thread while a read waits on a silent server.
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), QJsonObject{{"stall", true}}));
    CustomProtocol cp(QUrl(url(false)), {}, false, 0, QStringLiteral("success15"));
    WaitingRead r;
    r.start(cp, url(false));
    QTRY_VERIFY_WITH_TIMEOUT(r.reading && mediaRequests() == 1, 20000);
    QTest::qWait(50);
    QVERIFY(!r.done);
    QVERIFY(r.s.info.cancel_fn);
    std::thread([&] { r.s.info.cancel_fn(r.s.info.cookie); }).join();
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    r.thread.join();
    QCOMPARE(r.answer, int64_t(-1));
    // A seek on the cancelled stream fails too; libmpv closes it then.
    int64_t seekAnswer = 0;
    onMpvThread([&] {
        seekAnswer = r.s.seek(5);
        r.s.close();
    });
    QCOMPARE(seekAnswer, int64_t(-1));
    QVERIFY(cp.wasOpenedAndClosed());
}

void TstCustomProtocol::closeWhileReadWaits_data()
{
    QTest::addColumn<bool>("byFinish");
    QTest::newRow("close_fn") << false;
    QTest::newRow("finish") << true;
}

void TstCustomProtocol::closeWhileReadWaits()
{
    QFETCH(bool, byFinish);
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), QJsonObject{{"stall", true}}));
    CustomProtocol cp(QUrl(url(false)), {}, false, 0, QStringLiteral("success7"));
    WaitingRead r;
    r.start(cp, url(false));
    QTRY_VERIFY_WITH_TIMEOUT(r.reading && mediaRequests() == 1, 20000);
    if (byFinish)
        cp.finish();
    else
        CustomProtocol::close_fn(r.s.info.cookie);
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 60000);
    r.thread.join();
    QCOMPARE(r.answer, int64_t(-1));
    QVERIFY(byFinish ? !cp.wasOpenedAndClosed() : cp.wasOpenedAndClosed());
    QTest::qWait(20); // the reply is released on this thread
}

void TstCustomProtocol::finishedAnswersErrors()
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

void TstCustomProtocol::bufferStaysUnderCap()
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

void TstCustomProtocol::reopenAfterClose()
{
    // libmpv may open a stream again after closing it; the close's clean-up
    // of the old request must not take the new one with it.
    CustomProtocol cp(QUrl(url(true)), {}, true, 0, QStringLiteral("success10"));
    QByteArray first, second;
    int64_t last = 0;
    onMpvThread([&] {
        Stream s;
        s.open(&cp, url(true));
        first = s.readUpTo(5000, &last);
        s.close();
        Stream again;
        again.open(&cp, url(true));
        second = again.readUpTo(m_data.size() + 1, &last);
        again.close();
    });
    QCOMPARE(first, m_data.left(5000));
    QCOMPARE(last, int64_t(0));
    QVERIFY(second == m_data);
    QVERIFY(cp.wasOpenedAndClosed());
}

void TstCustomProtocol::busyAnswersAskedAgain_data()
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

void TstCustomProtocol::busyAnswersAskedAgain()
{
    // "Not now" answers are no end of the stream: asked again from the same
    // place, the reads go on to the file's end.
    QFETCH(QJsonObject, scenario);
    QFETCH(int, pauseMs);
    QVERIFY(m_streams.setScenario(QStringLiteral("stream"), scenario));
    CustomProtocol cp(QUrl(streamsUrl()), {}, false, 0, QStringLiteral("success20"));
    int64_t last = 1;
    QByteArray got;
    onMpvThread([&] {
        Stream s;
        s.open(&cp, streamsUrl());
        s.seek(0);
        got = s.readUpTo(m_data.size() + 1, &last);
        s.close();
    });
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

namespace {
// Reads a whole stream on a thread of its own, keeping count of what came.
struct WholeRead
{
    std::atomic<qint64> got{0};
    std::atomic<bool> done{false};
    std::atomic<int64_t> last{1};
    QByteArray bytes;
    Stream s;
    std::thread thread;

    void start(CustomProtocol &cp, const QString &url, qint64 total)
    {
        thread = std::thread([this, &cp, url, total] {
            s.open(&cp, url);
            s.seek(0);
            QByteArray buf(65536, 0);
            while (bytes.size() <= total) {
                const int64_t n = s.read(buf.data(), uint64_t(buf.size()));
                last = n;
                if (n <= 0)
                    break;
                bytes.append(buf.constData(), int(n));
                got = bytes.size();
            }
            done = true;
        });
    }
};
} // namespace

void TstCustomProtocol::serverAwayThenBack()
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

void TstCustomProtocol::serverAwayForGood()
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

void TstCustomProtocol::awayCountsFromTheLastByte()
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

void TstCustomProtocol::retryAfterNotUndercut()
{
    // A 503 with Retry-After: 2 after a cut: the next ask reaches the server
    // no sooner than it asked, a timer that fires early notwithstanding.
    QVERIFY(m_streams.setScenario(QStringLiteral("stream"),
                                  QJsonObject{{"cut_at", 500000}, {"cut_times", 1}, {"status", 503},
                                              {"status_times", 1}, {"status_later", true}, {"retry_after", 2}}));
    CustomProtocol cp(QUrl(streamsUrl()), {}, false, 0, QStringLiteral("success25"));
    int64_t last = 1;
    QByteArray got;
    onMpvThread([&] {
        Stream s;
        s.open(&cp, streamsUrl());
        s.seek(0);
        got = s.readUpTo(m_data.size() + 1, &last);
        s.close();
    });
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

void TstCustomProtocol::failureWaitsForThePlayer()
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

void TstCustomProtocol::failureWaitsForThePlayer_data()
{
    QTest::addColumn<bool>("byRelease");
    QTest::newRow("the player stops the file") << false;
    QTest::newRow("released before the load") << true;
}

void TstCustomProtocol::seekServedWithoutRequestKeepsRead_data()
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

void TstCustomProtocol::seekServedWithoutRequestKeepsRead()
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

void TstCustomProtocol::serverWithoutRanges()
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

void TstCustomProtocol::changedFileFails()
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

void TstCustomProtocol::apacheStyleValidatorsAcrossCuts()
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

void TstCustomProtocol::chunksReusedOnlyWhenFree()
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

QTEST_GUILESS_MAIN(TstCustomProtocol)
#include "tst_customprotocol.moc"
