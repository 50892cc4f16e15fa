#include "globals.h"
#include "httpdownloader.h"
#include "logrecorder.h"
#include "records.h"
#include "smalldisk.h"
#include "transferfixture.h"
#include "transferspeed.h"
#include "transfervalidators.h"

#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr qint64 SourceSize = 3 * 1024 * 1024 + 333;

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A server away is asked again as often as any other empty answer, so that
// the rows can count the requests; the shipped rule counts time.
ServerAway::Limits countedAwayLimits()
{
    ServerAway::Limits away;
    away.maxAttempts = HttpDownLoader::MaxEmptyAnswers - 1;
    return away;
}

} // namespace

class TestHttpDownLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void serverBehaviours_data();
    void serverBehaviours();

    void completeFileFinishesWithoutGet();
    void requestHeaders();
    void stallKeepsRunningAtSpeedZero();
    void speedIsZeroWhileTheServerIsAway();
    void awayCountsFromTheLastByte();
    void pauseIsSilentAndResumeContinues();
    void refusedAfterCutIsAskedAgain();
    void stopReportsCancellation();
    void resumeAfterFileChangedStartsOver();
    void versionOutlivesTheTaskObject();
    void lostVersionIsNotJoined_data();
    void lostVersionIsNotJoined();
    void fileErrorsFail_data();
    void fileErrorsFail();
    void magnetTaskAsksForItsAddress();
    void missingAddressFails();

    void headerText_data();
    void headerText();
    void progress();

private:
    // Starts the loader unlimited and waits until it finishes or fails.
    bool runToEnd(HttpDownLoader &loader, int timeoutMs = 30000);
    bool waitForEnd(HttpDownLoader &loader, int timeoutMs);
    bool isSourcePrefix(const QString &path);

    TransferFixture m_fx;
    int m_saveCounter = 0;
};

void TestHttpDownLoader::initTestCase()
{
    registerRecordTypes();
    HttpDownLoader::setDefaultAwayLimits(countedAwayLimits());
    QVERIFY(m_fx.setUp(QStringLiteral("a.bin"), SourceSize));
    global_api_url = m_fx.standin().url(QStringLiteral("web_api/"));
}

void TestHttpDownLoader::init()
{
    QVERIFY(m_fx.standin().reset());
}

bool TestHttpDownLoader::runToEnd(HttpDownLoader &loader, int timeoutMs)
{
    loader.setSpeedLimit(-1);
    loader.start();
    return waitForEnd(loader, timeoutMs);
}

bool TestHttpDownLoader::waitForEnd(HttpDownLoader &loader, int timeoutMs)
{
    return QTest::qWaitFor([&] {
        return loader.getStatus() == HttpDownLoader::StatusFinished
               || loader.getStatus() == HttpDownLoader::StatusFailed;
    }, timeoutMs);
}

bool TestHttpDownLoader::isSourcePrefix(const QString &path)
{
    const QByteArray data = TransferFixture::readFile(path);
    return m_fx.source().startsWith(data);
}

// One row of the server table: what the server does, what the task holds
// before it starts, and how it must end.
struct ServerRow
{
    QJsonObject scenario;
    qint64 preload = 0;       // bytes of the source already on disk
    QByteArray junk;          // bytes appended after the preload
    qint64 recorded = -1;     // m_info.filesize; -1: the true size
    QString query;            // appended to the media address
    bool scrambledUrl = false;
    bool magnet = false;
    bool isEnc = false;
    QString headers;
    QString reason;           // empty: finishes; else a part of the error text
    qint64 keeps = -1;        // on failure: bytes left on disk (-1: not checked)
    int stallMs = 1500;       // the loader's stall time-out; 0: the default
    qint64 diskLimit = 0;     // a disk that holds only this many bytes
    // Paused once some bytes are on disk (the server paced), then resumed;
    // meanwhile the server's file is replaced by one of this size (-1: kept).
    bool pauses = false;
    qint64 replaceBy = -1;
    bool ifRange = false;     // the resuming GET carries If-Range
    // GETs (by index) that follow an answer with Retry-After and so come at
    // least retryAfterS after the GET before them.
    QList<int> afterRetryAfter;
    double retryAfterS = 1.0;
    // Expected GET ranges; empty: not checked; ending in "...": a prefix.
    QStringList ranges;

    ServerRow &with(const QJsonObject &o) { scenario = o; return *this; }
    ServerRow &pre(qint64 n, const QByteArray &tail = QByteArray()) { preload = n; junk = tail; return *this; }
    ServerRow &size(qint64 n) { recorded = n; return *this; }
    ServerRow &at(const QString &q) { query = q; return *this; }
    ServerRow &scrambled(bool url, bool mag, bool enc) { scrambledUrl = url; magnet = mag; isEnc = enc; return *this; }
    ServerRow &head(const QString &h) { headers = h; magnet = true; return *this; }
    ServerRow &fails(const QString &why, qint64 left = -1) { reason = why; keeps = left; return *this; }
    ServerRow &stall(int ms) { stallMs = ms; return *this; }
    ServerRow &disk(qint64 n) { diskLimit = n; return *this; }
    ServerRow &gets(const QStringList &r) { ranges = r; return *this; }
    ServerRow &waitsBefore(const QList<int> &gets, double seconds = 1.0)
    {
        afterRetryAfter = gets;
        retryAfterS = seconds;
        return *this;
    }
    ServerRow &paused(qint64 replacement, bool conditional)
    {
        pauses = true;
        replaceBy = replacement;
        ifRange = conditional;
        return *this;
    }
};
Q_DECLARE_METATYPE(ServerRow)

// One server behaviour per row; each ends in a known state, a finished file
// is byte for byte the source, a failed one says why and holds no wrong byte.
void TestHttpDownLoader::serverBehaviours_data()
{
    QTest::addColumn<ServerRow>("row");
    const qint64 N = SourceSize;
    auto r = [](qint64 from) { return QStringLiteral("bytes=%1-").arg(from); };
    auto add = [](const char *tag, const ServerRow &row) { QTest::newRow(tag) << row; };
    using R = ServerRow;

    add("fresh, size known", R().gets({r(0)}));
    add("fresh, size 0 means unknown", R().size(0).gets({r(0)}));
    add("resume sends size on disk", R().pre(1000).gets({r(1000)}));
    add("file larger than the total starts over", R().pre(N, "stale tail").gets({r(0)}));
    add("200 to a ranged GET resets once",
        R().with(json(R"({"full_200": true, "method": "GET", "times": 1})")).pre(1000).gets({r(1000), r(0)}));
    add("server without ranges", R().with(json(R"({"full_200": true, "method": "GET"})")).pre(1000).gets({r(1000), r(0)}));
    add("server without ranges that cuts the body",
        R().with(json(R"({"full_200": true, "cut_after": 1000000, "method": "GET"})"))
            .fails("does not continue").gets({r(0), r(1000000), "..."}));
    add("wrong Content-Range start on resume",
        R().with(json(R"({"wrong_start": 7, "method": "GET", "times": 1})")).pre(1000).gets({r(1000), r(0)}));
    add("wrong Content-Range start from 0",
        R().with(json(R"({"wrong_start": 7, "method": "GET", "times": 1})")).gets({r(0), r(0)}));
    add("wrong start every time fails",
        R().with(json(R"({"wrong_start": 7, "method": "GET"})")).pre(1000).fails("does not continue"));
    add("changed total resets",
        R().with(QJsonObject{{"total", N + 5}, {"method", "GET"}, {"times", 1}}).pre(1000).gets({r(1000), r(0)}));
    // The listed size is what the service said; the server holds the bytes.
    add("listed size larger than the server's file", R().size(N + 5000).gets({r(0)}));
    add("listed size smaller than the server's file", R().size(N - 5000).gets({r(0)}));
    add("listed size larger, server without ranges",
        R().with(json(R"({"full_200": true, "method": "GET"})")).size(N + 5000).gets({r(0)}));
    add("listed size smaller, server without Content-Length",
        R().with(json(R"({"close_delimited": true, "method": "GET"})")).size(N - 5000).gets({r(0), "..."}));
    // Bytes on disk were fetched against the recorded total: another one
    // starts the file over, and only then is the server's taken.
    add("recorded total differs with bytes on disk",
        R().pre(1000).size(N - 5000).gets({r(1000), r(0)}));
    add("cut with Content-Length",
        R().with(json(R"({"cut_after": 300000, "method": "GET", "times": 1})")).gets({r(0), "..."}));
    add("cut before the body, twice",
        R().with(json(R"({"cut_after": 0, "method": "GET", "times": 2})")).pre(1000).gets({r(1000), "..."}));
    add("cut before the body, always",
        R().with(json(R"({"cut_after": 0, "method": "GET"})")).pre(1000).fails("closed", 1000).gets({r(1000), "..."}));
    add("Content-Length longer than the body",
        R().with(json(R"({"short_by": 4096, "method": "GET"})")).fails("closed", N - 4096).gets({r(0), r(N - 4096), "..."}));
    add("answer ends 500 bytes before the end",
        R().with(QJsonObject{{"close_delimited", N - 500}, {"method", "GET"}, {"times", 1}}).gets({r(0), r(N - 500)}));
    add("every answer cut", R().with(json(R"({"cut_after": 1000000, "method": "GET"})")).size(0).gets({r(0), "..."}));
    add("close-delimited cut",
        R().with(json(R"({"close_delimited": 300000, "method": "GET", "times": 1})")).pre(500).gets({r(500), r(300500)}));
    add("close-delimited whole answers", R().with(json(R"({"close_delimited": true, "method": "GET"})")).gets({r(0)}));
    add("zero-byte answers, then data",
        R().with(json(R"({"zero_bytes": true, "method": "GET", "times": 3})")).gets({r(0), r(0), r(0), r(0)}));
    add("zero-byte answers only fail",
        R().with(json(R"({"zero_bytes": true, "method": "GET"})")).pre(1000).fails("No data", 1000)
            .gets(QStringList(HttpDownLoader::MaxEmptyAnswers, r(1000))));
    add("stall once, then data", R().with(json(R"({"stall": true, "method": "GET", "times": 1})")).gets({r(0), r(0)}));
    add("stall once, default time-out",
        R().with(json(R"({"stall": true, "method": "GET", "times": 1})")).pre(2000).stall(0).gets({r(2000), r(2000)}));
    add("stalled server fails",
        R().with(json(R"({"stall": true, "method": "GET"})")).pre(1000).fails("stalled", 1000)
            .gets(QStringList(HttpDownLoader::MaxEmptyAnswers, r(1000))));
    // A busy server is asked again from where the file ends, then the task
    // fails naming the status. (The first ask goes out at once, as Qt's own
    // resend would: the record may count the two as one.)
    add("500 every time", R().with(json(R"({"status": 500, "method": "GET"})")).pre(1000).fails("HTTP 500", 1000)
            .gets({r(1000), r(1000), r(1000), "..."}));
    // Refusals right after a cut, twice, Retry-After: 1.
    for (int status : {503, 429, 502, 504}) {
        const QJsonObject refusal{{"method", "GET"}, {"status", status}, {"retry_after", "1"}};
        QTest::newRow(qPrintable(QStringLiteral("%1 twice after a cut").arg(status)))
            << R().with(QJsonObject{{"sequence", QJsonArray{json(R"({"method": "GET", "cut_after": 1000000})"),
                                                             refusal, refusal}}})
                   .gets({r(0), r(1000000), r(1000000), r(1000000)}).waitsBefore({2, 3});
    }
    {
        // A longer wait, where a timer 5 % early would show.
        const QJsonObject refusal{{"method", "GET"}, {"status", 503}, {"retry_after", "3"}};
        add("503 with Retry-After: 3 after a cut",
            R().with(QJsonObject{{"sequence", QJsonArray{json(R"({"method": "GET", "cut_after": 1000000})"),
                                                         refusal}}})
                .gets({r(0), r(1000000), r(1000000)}).waitsBefore({2}, 3.0));
    }
    {
        // Header names are case-insensitive: "content-range" on the resumes,
        // "retry-after" on the refusals.
        const QJsonObject refusal{{"method", "GET"}, {"status", 503}, {"retry_after", "1"}, {"lower_case_headers", true}};
        add("503 twice after a cut, header names in lower case",
            R().with(QJsonObject{{"sequence", QJsonArray{json(R"({"method": "GET", "cut_after": 1000000,
                                                                  "lower_case_headers": true})"),
                                                         refusal, refusal}}})
                .gets({r(0), r(1000000), r(1000000), r(1000000)}).waitsBefore({2, 3}));
    }
    add("416 without a total on an empty file fails",
        R().with(json(R"({"status": 416, "method": "GET"})")).fails("416").gets({r(0), r(0)}));
    add("416 without a total keeps the partial file",
        R().with(json(R"({"status": 416, "method": "GET"})")).pre(1000).fails("416", 1000).gets({r(1000), r(1000)}));
    add("416 beyond the partial file, once",
        R().with(json(R"({"range_416": true, "method": "GET", "times": 1})")).pre(1000).gets({r(1000), r(1000)}));
    add("416 beyond the partial file, always",
        R().with(json(R"({"range_416": true, "method": "GET"})")).pre(1000).fails("416", 1000).gets({r(1000), r(1000)}));
    add("416 below the partial file starts over",
        R().with(json(R"({"range_416": true, "total": 500, "method": "GET", "times": 1})")).pre(1000).gets({r(1000), r(0)}));
    add("416 on a full file of unknown size", R().pre(N).size(0).gets({r(N)}));
    // The whole server file on disk, listed with another size.
    add("416 at the server's total, listed larger", R().pre(N).size(N + 17).gets({r(N)}));
    // apache and lighttpd refuse without "bytes */N": the size is asked for.
    add("416 without Content-Range on a whole file of unknown size",
        R().with(json(R"({"bare_416": true, "method": "GET"})")).pre(N).size(0).gets({r(N)}));
    add("416 without Content-Range below the file on disk starts over",
        R().with(json(R"({"bare_416": true, "method": "GET"})")).pre(N, "tail").size(0).gets({r(N + 4), r(0)}));
    add("416 without Content-Range and no size from HEAD starts over",
        R().with(json(R"({"range_416": true, "bare_416": true, "times": 4})")).pre(N).size(0)
            .gets({r(N), "bytes=0-0", r(0)}));
    // A HEAD without a usable length says nothing of the size: the first
    // byte's answer names it.
    for (const char *length : {"0", "", "99999999999999999999"}) {
        // The size HEAD, not the start's probe (which has its own agent).
        QJsonObject head{{"method", "HEAD"}, {"header", QJsonObject{{"key", "User-Agent"}, {"value", "Mozilla/5.0"}}}};
        head.insert("content_length", *length ? QJsonValue(length) : QJsonValue());
        QTest::newRow(qPrintable(QStringLiteral("416 without Content-Range, HEAD with length \"%1\"").arg(length)))
            << R().with(QJsonObject{{"sequence", QJsonArray{json(R"({"method": "GET", "bare_416": true})"), head}}})
                   .pre(N).size(0).gets({r(N), "bytes=0-0"});
    }
    {
        // A HEAD that names no size, then the first byte's answer: its
        // headers say what the size is, and its body is not waited for, be it
        // the whole file (a server without ranges) or one that never ends.
        const QJsonObject head{{"method", "HEAD"}, {"content_length", "0"},
                               {"header", QJsonObject{{"key", "User-Agent"}, {"value", "Mozilla/5.0"}}}};
        const auto firstByte = [&](const char *answer) {
            return R().with(QJsonObject{{"sequence", QJsonArray{json(R"({"method": "GET", "bare_416": true})"), head,
                                                                 json(answer)}}})
                .pre(N).size(0).gets({r(N), "bytes=0-0"});
        };
        add("416 without Content-Range, HEAD with length 0, server without ranges",
            firstByte(R"({"method": "GET", "full_200": true})"));
        add("416 without Content-Range, the first byte's answer never ends",
            firstByte(R"({"method": "GET", "endless": true})"));
    }
    // A server that caps its ranges and names no total: the rest is asked
    // for until a 416 at the end.
    add("capped ranges of unknown total",
        R().with(json(R"({"total": "*", "range_cap": 1048576, "method": "GET"})")).size(0)
            .gets({r(0), r(1048576), r(2097152), r(3145728), r(N)}));
    add("capped ranges of unknown total, resumed",
        R().with(json(R"({"total": "*", "range_cap": 1048576, "method": "GET"})")).pre(1000).size(0)
            .gets({r(1000), r(1049576), r(2098152), r(N)}));
    // Numbers beyond any real file are taken as absent.
    add("Content-Length of 2^63-1 on a part of unknown total",
        R().with(json(R"({"total": "*", "content_length": "9223372036854775807", "method": "GET", "times": 1})"))
            .pre(1000).size(0).gets({r(1000), r(N)}));
    // A whole file whose only length is one no file has: fetched once, and
    // the task fails saying why.
    add("Content-Length of 2^63-1 on a whole file",
        R().with(json(R"({"full_200": true, "content_length": "9223372036854775807", "method": "GET", "times": 1})"))
            .size(0).fails("beyond any file").gets({r(0)}));
    add("Content-Length of 2^63 on a whole file",
        R().with(json(R"({"full_200": true, "content_length": "9223372036854775808", "method": "GET"})"))
            .size(0).fails("beyond any file").gets({r(0)}));
    // apache serving a file modified "now": weak validators, and every
    // answer cut. Resumed without If-Range, checked by comparison.
    add("weak validators, every answer cut",
        R().with(json(R"({"apache": true, "cut_after": 700000, "method": "GET"})")).size(0)
            .gets({r(0), r(700000), r(1400000), r(2100000), r(2800000)}));
    add("gzip answer to a fresh file fails, nothing saved",
        R().with(json(R"({"gzip": true, "method": "GET"})")).size(0).fails("Content-Encoding: gzip", 0).gets({r(0)}));
    add("gzip answer to a resume fails, the partial file kept",
        R().with(json(R"({"gzip": true, "method": "GET"})")).pre(1000).fails("Content-Encoding: gzip", 1000)
            .gets({r(1000)}));
    // Paused half-way; the server's file replaced meanwhile or not.
    add("paused and resumed, file unchanged", R().paused(-1, true));
    add("paused and resumed, server without validators",
        R().with(json(R"({"no_validators": true})")).paused(-1, false));
    add("file replaced while paused, same size", R().paused(N, true));
    add("file replaced while paused, larger", R().paused(N + 70000, true));
    add("file replaced while paused, shorter than the bytes on disk", R().paused(50000, true));
    add("file replaced while paused, Last-Modified only", R().with(json(R"({"no_etag": true})")).paused(N, true));
    add("file replaced while paused, header names in lower case",
        R().with(json(R"({"lower_case_headers": true})")).paused(N, true));
    add("file replaced while paused, Last-Modified only, in lower case",
        R().with(json(R"({"no_etag": true, "lower_case_headers": true})")).paused(N, true));
    add("file replaced while paused, server ignores If-Range",
        R().with(json(R"({"ignore_if_range": true})")).paused(N, true));
    // Weak validators: resumed without If-Range, the answer compared.
    add("paused and resumed, weak validators", R().with(json(R"({"apache": true})")).paused(-1, false));
    add("file replaced while paused, weak validators", R().with(json(R"({"apache": true})")).paused(N, false));
    add("file replaced while paused, shorter, 416 without Content-Range",
        R().with(json(R"({"ignore_if_range": true, "bare_416": true})")).paused(50000, true));
    add("required header sent",
        R().with(json(R"({"require_header": {"key": "X-Token", "value": "abc"}})"))
            .head(QStringLiteral(R"([{"key":"X-Token","value":"abc"}])")).gets({r(0)}));
    add("required header sent in lower case",
        R().with(json(R"({"require_header": {"key": "X-Token", "value": "abc"}})"))
            .head(QStringLiteral(R"([{"key":"x-token","value":"abc"}])")).gets({r(0)}));
    add("required header missing fails",
        R().with(json(R"({"require_header": {"key": "X-Token", "value": "abc"}})"))
            .head(QStringLiteral(R"([{"key":"X-Token","value":"abc"}])")).scrambled(false, false, false)
            .fails("HTTP 403 Forbidden", 0).gets({r(0)}));
    // The error text of a refusal holds the address; "416" in a port or a
    // name must not make it a range answer.
    // The failure names the status; the address's query stays out of the
    // text and the log.
    for (const char *status : {"400", "403", "451"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 at an address holding 416 fails").arg(status)))
            << R().with(QJsonObject{{"status", QString(status).toInt()}, {"method", "GET"}})
                   .at(QStringLiteral("?sig=416&token=s3cr3tT0ken")).pre(1000)
                   .fails(QStringLiteral("HTTP %1").arg(status), 1000).gets({r(1000)});
    }
    add("scrambled magnet task", R().scrambled(true, true, true).gets({r(0)}));
    add("scrambled magnet resume", R().scrambled(true, true, true).pre(777).gets({r(777)}));
    add("non-magnet task stays unscrambled", R().scrambled(false, false, true).gets({r(0)}));
    // A failed write names its cause.
    add("disk full", R().disk(1024 * 1024).fails("Write file error: No space left on device").gets({r(0)}));
}

// The GETs of the media file the stand-in saw.
static QList<QJsonObject> mediaGets(StandinProcess &standin)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : standin.requests()) {
        const QJsonObject o = v.toObject();
        if (o.value("kind").toString() == "media" && o.value("method").toString() == "GET")
            out << o;
    }
    return out;
}

// A file of `size` bytes unlike the source, for the server to hold instead.
static QByteArray otherVersion(qint64 size)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(777);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char(gen.generate());
    return out;
}

void TestHttpDownLoader::serverBehaviours()
{
    QFETCH(ServerRow, row);

    QString save = m_fx.savePath(QStringLiteral("table%1.bin").arg(++m_saveCounter));
    SmallDisk smallDisk;
    if (row.diskLimit > 0) {
        QVERIFY(smallDisk.setUp(row.diskLimit));
        save = smallDisk.path(QStringLiteral("full.bin"));
    }
    if (row.preload > 0 || !row.junk.isEmpty())
        QVERIFY(TransferFixture::writeFile(save, m_fx.source().left(row.preload) + row.junk));
    QJsonObject scenario = row.scenario;
    if (row.pauses) {
        // Paced, so that the pause comes half-way.
        scenario.insert("rate", 1500000);
        scenario.insert("method", "GET");
    }
    if (!scenario.isEmpty())
        QVERIFY(m_fx.standin().setScenario(QStringLiteral("media"), scenario));
    // The source is put back whatever happens to this row.
    const auto restore = qScopeGuard([&] { m_fx.putBackSource(); });
    QByteArray expected = m_fx.source();

    HttpDownLoader loader;
    loader.m_info.fid = QStringLiteral("f1");
    loader.m_info.videourl = m_fx.mediaUrl(row.scrambledUrl) + row.query;
    loader.m_info.savefile = save;
    loader.m_info.filesize = row.recorded < 0 ? SourceSize : row.recorded;
    loader.m_info.is_magnet = row.magnet;
    loader.m_info.is_enc = row.isEnc;
    loader.m_info.headers = row.headers;
    if (row.stallMs > 0)
        loader.setStallTimeoutMs(row.stallMs);
    QSignalSpy errors(&loader, &HttpDownLoader::error);
    QSignalSpy finished(&loader, &HttpDownLoader::downFinished);
    LogRecorder log;

    qint64 pausedAt = -1;
    if (row.pauses) {
        loader.setSpeedLimit(-1);
        loader.start();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(save).size() > 100000, 20000);
        loader.pause();
        pausedAt = QFileInfo(save).size();
        QVERIFY(pausedAt < SourceSize);
        if (row.replaceBy >= 0) {
            expected = otherVersion(row.replaceBy);
            QVERIFY(TransferFixture::writeFile(m_fx.sourcePath(), expected));
            // Another second, so that Last-Modified tells the versions apart.
            QFile replaced(m_fx.sourcePath());
            QVERIFY(replaced.open(QIODevice::ReadWrite));
            QVERIFY(replaced.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
        }
    }

    smallDisk.limit();
    bool ended = false;
    if (row.pauses) {
        loader.resume();
        ended = waitForEnd(loader, 90000);
    } else {
        ended = runToEnd(loader, 90000);
    }
    smallDisk.unlimit();
    QVERIFY(ended);
    if (row.reason.isEmpty()) {
        QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFinished));
        QCOMPARE(loader.m_info.state, State_Finished);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(errors.count(), 0);
        QVERIFY2(TransferFixture::fileSha256(save) == TransferFixture::sha256(expected),
                 qPrintable(QStringLiteral("the file is not the server's; the server saw:\n")
                            + m_fx.describeRequests()));
        QCOMPARE(loader.m_info.currentSize, qint64(expected.size()));
        QCOMPARE(loader.m_info.filesize, qint64(expected.size()));
        QCOMPARE(loader.getProgress(), qint64(100));
    } else {
        QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFailed));
        QCOMPARE(loader.m_info.state, State_Failed);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(finished.count(), 0);
        const QString why = errors.at(0).at(0).toString();
        // Without a tmpfs the disk is a file-size limit, which says so.
        const QString reason = row.diskLimit > 0 && !smallDisk.mounted()
                                   ? QString(row.reason).replace("No space left on device", "File too large")
                                   : row.reason;
        QVERIFY2(why.contains(reason, Qt::CaseInsensitive), qPrintable(why));
        if (!row.query.isEmpty())
            QVERIFY2(!why.contains(row.query.mid(1)), qPrintable(why));
        QCOMPARE(loader.lastError(), why);
        QVERIFY2(isSourcePrefix(save), "a failed transfer left bytes that are not the source's");
        QCOMPARE(loader.m_info.currentSize, QFileInfo(save).size());
        if (row.keeps >= 0)
            QCOMPARE(QFileInfo(save).size(), row.keeps);
        // Bytes kept on disk keep the total they were fetched against.
        if (row.preload > 0)
            QCOMPARE(loader.m_info.filesize, row.recorded < 0 ? SourceSize : row.recorded);
    }
    if (row.pauses) {
        // The resume asks for the rest, with the version the file began
        // with where the server gave one; a replaced file is fetched anew.
        const QList<QJsonObject> gets = mediaGets(m_fx.standin());
        int resumed = -1;
        for (int i = 0; i < gets.size(); ++i) {
            if (StandinProcess::header(gets.at(i), u"Range") == QStringLiteral("bytes=%1-").arg(pausedAt))
                resumed = i;
        }
        QVERIFY2(resumed >= 1, qPrintable(m_fx.describeRequests()));
        QCOMPARE(StandinProcess::hasHeader(gets.at(resumed), u"If-Range"), row.ifRange);
        // A request that begins the file has no version to hold it to.
        for (const QJsonObject &get : gets) {
            if (StandinProcess::header(get, u"Range") == QStringLiteral("bytes=0-"))
                QVERIFY(!StandinProcess::hasHeader(get, u"If-Range"));
        }
        // A server that honours If-Range sends the new version whole: the
        // file starts over from that answer, not from another request.
        const QString lastRange = StandinProcess::header(gets.last(), u"Range");
        if (row.replaceBy >= 0 && (!row.ifRange || row.scenario.value("ignore_if_range").toBool()))
            QCOMPARE(lastRange, QStringLiteral("bytes=0-"));
        else
            QVERIFY2(resumed == gets.size() - 1, qPrintable(m_fx.describeRequests()));
    }
    QStringList got = m_fx.askedRanges();
    QStringList ranges = row.ranges;
    const bool prefix = !ranges.isEmpty() && ranges.last() == "...";
    if (prefix)
        ranges.removeLast();
    if (!ranges.isEmpty() && (prefix ? got.mid(0, ranges.size()) : got) != ranges) {
        QFAIL(qPrintable(QStringLiteral("expected GETs %1%2, the server saw:\n%3")
                             .arg(ranges.join(", "), prefix ? ", ..." : "", m_fx.describeRequests())));
    }
    // Retry-After is honoured whole (the default pauses are shorter): the
    // server sees the next GET no sooner than it asked.
    if (!row.afterRetryAfter.isEmpty()) {
        QList<double> times;
        for (const QJsonValue &v : m_fx.standin().requests()) {
            const QJsonObject o = v.toObject();
            if (o.value("kind").toString() == "media" && o.value("method").toString() == "GET")
                times << o.value("time").toDouble();
        }
        for (int i : row.afterRetryAfter) {
            QVERIFY2(i < times.size() && times.at(i) - times.at(i - 1) >= row.retryAfterS,
                     qPrintable(QStringLiteral("GET %1 came %2 s after the refusal, asked: %3 s\n%4")
                                    .arg(i)
                                    .arg(i < times.size() ? times.at(i) - times.at(i - 1) : -1.0)
                                    .arg(row.retryAfterS)
                                    .arg(m_fx.describeRequests())));
        }
    }
    // No address's query reaches the log.
    if (!row.query.isEmpty())
        QCOMPARE(log.lines().filter(row.query.mid(1)), QStringList());
    // Re-requests are bounded: a start never asks without end.
    QVERIFY2(got.size() <= 3 * HttpDownLoader::MaxEmptyAnswers, qPrintable(got.join(", ")));
    // A GET never goes back into the file, except to start it over from 0.
    qint64 previous = 0;
    for (const QString &range : got) {
        const qint64 start = range.mid(6).chopped(1).toLongLong();
        QVERIFY2(start == 0 || start >= previous, qPrintable(got.join(", ")));
        previous = start;
    }
}

void TestHttpDownLoader::completeFileFinishesWithoutGet()
{
    const QString save = m_fx.savePath(QStringLiteral("complete.bin"));
    QVERIFY(TransferFixture::writeFile(save, m_fx.source()));
    HttpDownLoader loader;
    loader.m_info.videourl = m_fx.mediaUrl(false);
    loader.m_info.savefile = save;
    loader.m_info.filesize = SourceSize;
    QSignalSpy finished(&loader, &HttpDownLoader::downFinished);
    loader.setSpeedLimit(-1);
    loader.start();
    // Finished inside start().
    QCOMPARE(finished.count(), 1);
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFinished));
    // The probe still goes out; no GET follows it.
    QTRY_VERIFY(m_fx.requestCount() >= 1);
    QCOMPARE(m_fx.getRanges(), QStringList());
    QCOMPARE(TransferFixture::fileSha256(save), TransferFixture::sha256(m_fx.source()));
}

void TestHttpDownLoader::requestHeaders()
{
    HttpDownLoader loader;
    loader.m_info.videourl = m_fx.mediaUrl(false);
    loader.m_info.savefile = m_fx.savePath(QStringLiteral("headers.bin"));
    loader.m_info.is_magnet = true;
    loader.m_info.headers = QStringLiteral(
        R"([{"key":"Referer","value":"r"},5,{"key":"Referer","value":"s"},{"key":"User-Agent","value":"x"},)"
        R"({"key":"user-agent","value":"y"},)"
        R"({"key":"A-First","value":"1"},{"key":"X-Split","value":"a\r\nX-Forged: 1"},)"
        R"({"key":"X-Bad\nName","value":"v"}])");
    QVERIFY(runToEnd(loader));
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFinished));

    QJsonObject get, head;
    for (const QJsonValue &v : m_fx.standin().requests()) {
        const QJsonObject o = v.toObject();
        if (o.value("method") == "GET")
            get = o;
        else if (o.value("method") == "HEAD")
            head = o;
    }
    QCOMPARE(StandinProcess::header(get, u"Referer"), QStringLiteral("s"));
    QCOMPARE(StandinProcess::header(get, u"A-First"), QStringLiteral("1"));
    QCOMPARE(StandinProcess::header(get, u"User-Agent"), QStringLiteral("Mozilla/5.0"));
    QCOMPARE(StandinProcess::header(get, u"Range"), QStringLiteral("bytes=0-"));
    QCOMPARE(StandinProcess::header(get, u"Accept-Encoding"), QStringLiteral("identity"));
    // Extra headers go out in name order, before our own; ours replace theirs
    // whatever case the service wrote the name in.
    const QStringList names = StandinProcess::headerNames(get);
    QVERIFY(names.indexOf("a-first") < names.indexOf("referer"));
    QCOMPARE(names.count("referer"), 1);
    QCOMPARE(names.count("user-agent"), 1);
    // A value or name with CR or LF is dropped, never split into lines.
    QVERIFY(!names.contains("x-split"));
    QVERIFY(!names.contains("x-forged"));
    QVERIFY(!names.join(',').contains("x-bad"));

    QCOMPARE(StandinProcess::header(head, u"User-Agent"), QStringLiteral("RaZar-UzadOzarOdedaz"));
    QCOMPARE(StandinProcess::header(head, u"Accept"), QStringLiteral("application/octet-stream"));
}

void TestHttpDownLoader::stallKeepsRunningAtSpeedZero()
{
    QVERIFY(m_fx.standin().setScenario("media", json(R"({"stall": 8, "method": "GET", "times": 1})")));
    HttpDownLoader loader;
    loader.m_info.videourl = m_fx.mediaUrl(false);
    loader.m_info.savefile = m_fx.savePath(QStringLiteral("stall.bin"));
    QSignalSpy errors(&loader, &HttpDownLoader::error);
    loader.setSpeedLimit(-1);
    loader.start();
    QTRY_COMPARE(m_fx.getRanges().size(), 1);
    // More than three seconds without a byte: speed 0, still downloading.
    QTest::qWait(3500);
    QCOMPARE(QFileInfo(loader.m_info.savefile).size(), qint64(0));
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusDownloading));
    QCOMPARE(loader.getSpeed(), qint64(0));
    QCOMPARE(errors.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(loader.getStatus(), int(HttpDownLoader::StatusFinished), 30000);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(TransferFixture::fileSha256(loader.m_info.savefile), TransferFixture::sha256(m_fx.source()));
}

void TestHttpDownLoader::speedIsZeroWhileTheServerIsAway()
{
    // Bytes flow, then the server refuses (503) for about ten seconds and is
    // asked again every 1.5 s: the speed shown falls to 0 within the three
    // seconds of the rule and stays there, asks or not, until bytes flow again.
    ServerAway::Limits away;
    away.pausesMs = {1500};
    HttpDownLoader::setDefaultAwayLimits(away);
    const auto restore = qScopeGuard([] { HttpDownLoader::setDefaultAwayLimits(countedAwayLimits()); });
    QJsonArray steps{json(R"({"method": "GET", "cut_after": 1500000, "rate": 750000})")};
    for (int i = 0; i < 7; ++i)
        steps.append(json(R"({"method": "GET", "status": 503})"));
    QVERIFY(m_fx.standin().setScenario("media", QJsonObject{{"sequence", steps}}));
    HttpDownLoader loader;
    loader.m_info.videourl = m_fx.mediaUrl(false);
    loader.m_info.savefile = m_fx.savePath(QStringLiteral("outage.bin"));
    loader.m_info.filesize = SourceSize;
    loader.setSpeedLimit(-1);
    loader.start();

    QElapsedTimer clock;
    clock.start();
    qint64 size = 0;
    qint64 grewAt = 0;
    qint64 shownWhileFlowing = 0;
    QStringList stale; // speeds shown more than the rule's three seconds after the last byte
    while (loader.getStatus() == HttpDownLoader::StatusDownloading && clock.elapsed() < 60000) {
        QTest::qWait(100);
        const qint64 now = QFileInfo(loader.m_info.savefile).size();
        if (now != size) {
            size = now;
            grewAt = clock.elapsed();
        }
        const qint64 speed = loader.getSpeed();
        if (size > 0 && size < 1500000)
            shownWhileFlowing = std::max(shownWhileFlowing, speed);
        // A tenth of a second for the file's size to be seen.
        if (speed != 0 && clock.elapsed() - grewAt > TransferSpeed::StaleMs + 200)
            stale << QStringLiteral("%1 B/s at %2 ms, %3 ms after the last byte")
                         .arg(speed)
                         .arg(clock.elapsed())
                         .arg(clock.elapsed() - grewAt);
    }
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFinished));
    QVERIFY2(shownWhileFlowing > 0, "no speed shown while bytes flowed");
    QVERIFY2(stale.isEmpty(), qPrintable(stale.join('\n')));
    QVERIFY(m_fx.getRanges().size() >= 8); // the outage was asked through
    QCOMPARE(TransferFixture::fileSha256(loader.m_info.savefile), TransferFixture::sha256(m_fx.source()));
}

void TestHttpDownLoader::awayCountsFromTheLastByte()
{
    // A link that goes dead after some bytes: every ask gets its headers and
    // then nothing. The task gives up once the give-up time has passed since
    // the last byte, not that long after the first stall was noticed.
    constexpr int GiveUpMs = 4000;
    constexpr int StallMs = 3000;
    ServerAway::Limits away;
    away.giveUpMs = GiveUpMs;
    HttpDownLoader::setDefaultAwayLimits(away);
    const auto restore = qScopeGuard([] { HttpDownLoader::setDefaultAwayLimits(countedAwayLimits()); });
    QJsonArray steps{json(R"({"method": "GET", "cut_after": 500000, "rate": 1000000})")};
    for (int i = 0; i < 20; ++i)
        steps.append(json(R"({"method": "GET", "stall": true})"));
    QVERIFY(m_fx.standin().setScenario("media", QJsonObject{{"sequence", steps}}));
    HttpDownLoader loader;
    loader.m_info.videourl = m_fx.mediaUrl(false);
    loader.m_info.savefile = m_fx.savePath(QStringLiteral("deadlink.bin"));
    loader.m_info.filesize = SourceSize;
    loader.setStallTimeoutMs(StallMs);
    loader.setSpeedLimit(-1);
    loader.start();
    QElapsedTimer sinceByte;
    sinceByte.start();
    qint64 size = 0;
    while (loader.getStatus() == HttpDownLoader::StatusDownloading && sinceByte.elapsed() < 30000) {
        QTest::qWait(20);
        const qint64 now = QFileInfo(loader.m_info.savefile).size();
        if (now != size) {
            size = now;
            sinceByte.restart();
        }
    }
    const qint64 gaveUpAfter = sinceByte.elapsed();
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFailed));
    QCOMPARE(size, qint64(500000));
    QVERIFY2(loader.lastError().contains(QLatin1String("stayed away")), qPrintable(loader.lastError()));
    qInfo("gave up %lld ms after the last byte (give-up time %d ms, stall time-out %d ms)", gaveUpAfter, GiveUpMs,
          StallMs);
    // Counted from the first stall it would be GiveUpMs + StallMs at least;
    // the stall check runs once a second.
    QVERIFY2(gaveUpAfter >= GiveUpMs - 100 && gaveUpAfter < GiveUpMs + StallMs - 200,
             qPrintable(QString::number(gaveUpAfter)));
}

void TestHttpDownLoader::pauseIsSilentAndResumeContinues()
{
    // The server's pace leaves time to pause and resume in the middle.
    QVERIFY(m_fx.standin().setScenario("media", json(R"({"rate": 1500000, "method": "GET"})")));
    HttpDownLoader loader;
    loader.m_info.videourl = m_fx.mediaUrl(false);
    loader.m_info.savefile = m_fx.savePath(QStringLiteral("pause.bin"));
    loader.m_info.filesize = SourceSize;
    QSignalSpy errors(&loader, &HttpDownLoader::error);
    loader.setSpeedLimit(-1);
    loader.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(loader.m_info.savefile).size() > 100000, 20000);
    loader.pause();
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusPaused));
    QCOMPARE(loader.m_info.state, State_Paused);
    QCOMPARE(errors.count(), 0);
    const qint64 onDisk = QFileInfo(loader.m_info.savefile).size();
    QCOMPARE(loader.m_info.currentSize, onDisk);
    QTest::qWait(300);
    QCOMPARE(QFileInfo(loader.m_info.savefile).size(), onDisk);

    const int before = m_fx.requestCount();
    loader.resume();
    QCOMPARE(loader.m_info.state, State_Downloading);
    // A second resume replaces the request in flight; that is no failure.
    QTRY_COMPARE(m_fx.getRanges(before).size(), 1);
    loader.resume();
    QCOMPARE(errors.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(loader.getStatus(), int(HttpDownLoader::StatusFinished), 30000);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(m_fx.getRanges(before).value(0), QStringLiteral("bytes=%1-").arg(onDisk));
    for (const QString &range : m_fx.getRanges(before))
        QVERIFY(range.mid(6).chopped(1).toLongLong() >= onDisk);
    QCOMPARE(TransferFixture::fileSha256(loader.m_info.savefile), TransferFixture::sha256(m_fx.source()));
}

void TestHttpDownLoader::refusedAfterCutIsAskedAgain()
{
    // The server goes away in the middle of the file and comes back on the
    // same port: the refusals in between are asked again, not the task's end.
    QVERIFY(m_fx.standin().setScenario("media", json(R"({"rate": 1500000, "method": "GET"})")));
    const quint16 port = m_fx.standin().port();
    HttpDownLoader loader;
    loader.m_info.videourl = m_fx.mediaUrl(false);
    loader.m_info.savefile = m_fx.savePath(QStringLiteral("refused.bin"));
    loader.m_info.filesize = SourceSize;
    QSignalSpy errors(&loader, &HttpDownLoader::error);
    LogRecorder log;
    loader.setSpeedLimit(-1);
    loader.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(loader.m_info.savefile).size() > 100000, 20000);
    m_fx.standin().stop();
    const auto refused = [&] { return !log.lines().filter(QStringLiteral("Connection refused")).isEmpty(); };
    QTRY_VERIFY_WITH_TIMEOUT(refused() || loader.getStatus() == HttpDownLoader::StatusFailed, 10000);
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusDownloading));
    QVERIFY(m_fx.standin().startScript(QStringLiteral(QUENLORA_SOURCE_DIR "/tools/standin/standin.py"),
                                       {QStringLiteral("--port"), QString::number(port), QStringLiteral("--media"),
                                        QFileInfo(m_fx.sourcePath()).absolutePath()}));
    QVERIFY(waitForEnd(loader, 30000));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFinished));
    QCOMPARE(TransferFixture::fileSha256(loader.m_info.savefile), TransferFixture::sha256(m_fx.source()));
}

void TestHttpDownLoader::stopReportsCancellation()
{
    QVERIFY(m_fx.standin().setScenario("media", json(R"({"stall": true, "method": "GET"})")));
    HttpDownLoader loader;
    loader.m_info.videourl = m_fx.mediaUrl(false);
    loader.m_info.savefile = m_fx.savePath(QStringLiteral("stop.bin"));
    QSignalSpy errors(&loader, &HttpDownLoader::error);
    loader.setSpeedLimit(-1);
    loader.start();
    QTRY_COMPARE(m_fx.getRanges().size(), 1);
    loader.stop();
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusStopped));
    QCOMPARE(loader.m_info.state, State_Failed);
    QCOMPARE(errors.count(), 1);
    QVERIFY(!errors.at(0).at(0).toString().isEmpty());
    // A stopped task is final.
    loader.start();
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusStopped));
}

void TestHttpDownLoader::resumeAfterFileChangedStartsOver()
{
    QVERIFY(m_fx.standin().setScenario("media", json(R"({"stall": true, "method": "GET"})")));
    HttpDownLoader loader;
    loader.m_info.videourl = m_fx.mediaUrl(false);
    loader.m_info.savefile = m_fx.savePath(QStringLiteral("changedwhilepaused.bin"));
    loader.m_info.filesize = SourceSize;
    QSignalSpy finished(&loader, &HttpDownLoader::downFinished);
    loader.setSpeedLimit(-1);
    loader.start();
    QTRY_COMPARE(m_fx.getRanges().size(), 1);
    loader.pause();
    // Someone wrote a whole file of the right size meanwhile: this task did
    // not write it, so it is not taken as finished but fetched again.
    QFile other(loader.m_info.savefile);
    QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(other.write(QByteArray(int(SourceSize), 'Z')), SourceSize);
    other.close();
    loader.resume();
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusDownloading));
    QCOMPARE(finished.count(), 0);
    QTRY_COMPARE(m_fx.getRanges(), QStringList({"bytes=0-", "bytes=0-"}));
    QCOMPARE(QFileInfo(loader.m_info.savefile).size(), qint64(0));
}

// The version a partial file began with is kept in the task store: a task
// made anew from its row (the program restarted) still asks only for it.
void TestHttpDownLoader::versionOutlivesTheTaskObject()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString id = QStringLiteral("1720000000042");
    const QString save = m_fx.savePath(QStringLiteral("restarted.bin"));
    const QByteArray original = m_fx.source();
    const auto restore = qScopeGuard([&] { m_fx.putBackSource(); });
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("store"));
        db.setDatabaseName(dir.filePath(QStringLiteral("pool.db")));
        QVERIFY(db.open());
        TransferValidators::useStore(db);
        auto storedEtag = [&] {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT etag FROM transfervalidators WHERE id = :id"));
            q.bindValue(QStringLiteral(":id"), id);
            return q.exec() && q.next() ? q.value(0).toString() : QString();
        };

        QVERIFY(m_fx.standin().setScenario("media", json(R"({"rate": 1500000, "method": "GET"})")));
        qint64 pausedAt = 0;
        {
            HttpDownLoader first;
            first.m_info.id = id;
            first.m_info.videourl = m_fx.mediaUrl(false);
            first.m_info.savefile = save;
            first.m_info.filesize = SourceSize;
            first.setSpeedLimit(-1);
            first.start();
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(save).size() > 100000, 20000);
            first.pause();
            pausedAt = QFileInfo(save).size();
        }
        QVERIFY(!storedEtag().isEmpty());

        const QByteArray other = QByteArray(original).replace('\x11', '\x12');
        QVERIFY(TransferFixture::writeFile(m_fx.sourcePath(), other));
        HttpDownLoader second;
        second.m_info.id = id;
        second.m_info.videourl = m_fx.mediaUrl(false);
        second.m_info.savefile = save;
        second.m_info.filesize = SourceSize;
        second.m_info.currentSize = pausedAt;
        QVERIFY(runToEnd(second));
        QCOMPARE(second.getStatus(), int(HttpDownLoader::StatusFinished));
        QVERIFY2(TransferFixture::fileSha256(save) == TransferFixture::sha256(other),
                 qPrintable(m_fx.describeRequests()));
        // The If-Range's 200 brings the new version whole and is taken.
        const QList<QJsonObject> gets = mediaGets(m_fx.standin());
        QCOMPARE(gets.size(), 2);
        QCOMPARE(StandinProcess::header(gets.at(1), u"Range"), QStringLiteral("bytes=%1-").arg(pausedAt));
        QVERIFY(StandinProcess::hasHeader(gets.at(1), u"If-Range"));
        // A finished file needs no version kept.
        QCOMPARE(storedEtag(), QString());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("store"));
}

// The store could not keep the version of a partial file: a task made anew
// from its row cannot check the server's answer against it, so it never joins
// that answer to the bytes on disk; it fetches the file from byte 0.
void TestHttpDownLoader::lostVersionIsNotJoined_data()
{
    QTest::addColumn<bool>("changed");
    QTest::newRow("file changed on the server") << true;
    QTest::newRow("file unchanged") << false;
}

void TestHttpDownLoader::lostVersionIsNotJoined()
{
    QFETCH(bool, changed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString id = QStringLiteral("1720000000077");
    const QString save = m_fx.savePath(QStringLiteral("lost%1.bin").arg(++m_saveCounter));
    const auto restore = qScopeGuard([&] { m_fx.putBackSource(); });
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lost"));
        db.setDatabaseName(dir.filePath(QStringLiteral("pool.db")));
        QVERIFY(db.open());
        TransferValidators::useStore(db);

        QVERIFY(m_fx.standin().setScenario("media", json(R"({"rate": 1500000, "method": "GET"})")));
        qint64 pausedAt = 0;
        {
            HttpDownLoader first;
            first.m_info.id = id;
            first.m_info.videourl = m_fx.mediaUrl(false);
            first.m_info.savefile = save;
            first.m_info.filesize = SourceSize;
            first.setSpeedLimit(-1);
            first.start();
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(save).size() > 100000, 20000);
            first.pause();
            pausedAt = QFileInfo(save).size();
        }
        // The write of the version is lost.
        QSqlQuery drop(db);
        QVERIFY(drop.exec(QStringLiteral("DELETE FROM transfervalidators")));

        QByteArray expected = m_fx.source();
        if (changed) {
            expected = QByteArray(expected).replace('\x11', '\x12');
            QVERIFY(TransferFixture::writeFile(m_fx.sourcePath(), expected));
        }
        QVERIFY(m_fx.standin().clearScenario("media"));
        HttpDownLoader second;
        second.m_info.id = id;
        second.m_info.videourl = m_fx.mediaUrl(false);
        second.m_info.savefile = save;
        second.m_info.filesize = SourceSize;
        second.m_info.currentSize = pausedAt;
        QVERIFY(runToEnd(second));
        QCOMPARE(second.getStatus(), int(HttpDownLoader::StatusFinished));
        QVERIFY2(TransferFixture::fileSha256(save) == TransferFixture::sha256(expected),
                 qPrintable(m_fx.describeRequests()));
        const QStringList ranges = m_fx.getRanges();
        QCOMPARE(ranges.last(), QStringLiteral("bytes=0-"));
        QVERIFY2(ranges.contains(QStringLiteral("bytes=%1-").arg(pausedAt)), qPrintable(ranges.join(", ")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("lost"));
}

void TestHttpDownLoader::fileErrorsFail_data()
{
    QTest::addColumn<QString>("savefile");
    QTest::addColumn<QString>("message");
    QTest::newRow("cannot open") << QStringLiteral("/nonexistent-dir/x/y.bin") << QStringLiteral("Open file error");
    // Only regular files are written: a device is refused at the open. (A
    // write that fails is the server table's "disk full" row.)
    QTest::newRow("a device, not a file") << QStringLiteral("/dev/full") << QStringLiteral("Open file error");
}

void TestHttpDownLoader::fileErrorsFail()
{
    QFETCH(QString, savefile);
    QFETCH(QString, message);
    HttpDownLoader loader;
    loader.m_info.videourl = m_fx.mediaUrl(false);
    loader.m_info.savefile = savefile;
    loader.m_info.filesize = SourceSize;
    QSignalSpy errors(&loader, &HttpDownLoader::error);
    QVERIFY(runToEnd(loader));
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFailed));
    QCOMPARE(loader.m_info.state, State_Failed);
    QCOMPARE(errors.count(), 1);
    QVERIFY2(errors.at(0).at(0).toString().startsWith(message), qPrintable(errors.at(0).at(0).toString()));
    QCOMPARE(loader.m_info.currentSize, qint64(0));
}

void TestHttpDownLoader::magnetTaskAsksForItsAddress()
{
    QVERIFY(m_fx.standin().setScenario("video_file", json(R"({"name": "a.bin"})")));
    HttpDownLoader loader;
    loader.m_info.fid = QStringLiteral("enc42");
    loader.m_info.uid = QStringLiteral("u7");
    loader.m_info.token = QStringLiteral("tok");
    loader.m_info.phone = QStringLiteral("555");
    loader.m_info.is_magnet = true;
    loader.m_info.savefile = m_fx.savePath(QStringLiteral("magnet.bin"));
    QSignalSpy errors(&loader, &HttpDownLoader::error);
    QVERIFY(runToEnd(loader));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFinished));
    QVERIFY(loader.m_info.videourl.contains("/media-x/a.bin"));
    QVERIFY(loader.m_info.is_enc);
    QCOMPARE(loader.m_info.source, QStringLiteral("standin"));
    QCOMPARE(loader.m_info.headers, QStringLiteral(R"([{"key":"X-Standin-Fid","value":"enc42"}])"));
    QCOMPARE(TransferFixture::fileSha256(loader.m_info.savefile), TransferFixture::sha256(m_fx.source()));

    const QJsonArray asked = m_fx.standin().apiRequests("cloud/get_video_url");
    QCOMPARE(asked.size(), 1);
    const QJsonObject body = asked.at(0).toObject().value("body").toObject();
    QCOMPARE(body.value("action").toString(), QStringLiteral("download"));
    QCOMPARE(body.value("fid").toString(), QStringLiteral("enc42"));
    QCOMPARE(body.value("uid").toString(), QStringLiteral("u7"));
    QCOMPARE(body.value("token").toString(), QStringLiteral("tok"));
    // The service's headers travel with the GET.
    for (const QJsonValue &v : m_fx.standin().requests()) {
        const QJsonObject o = v.toObject();
        if (o.value("method") == "GET")
            QCOMPARE(StandinProcess::header(o, u"X-Standin-Fid"), QStringLiteral("enc42"));
    }
}

void TestHttpDownLoader::missingAddressFails()
{
    QVERIFY(m_fx.standin().setScenario("cloud/get_video_url", json(R"({"drop_field": "video_url"})")));
    HttpDownLoader loader;
    loader.m_info.fid = QStringLiteral("f9");
    loader.m_info.is_magnet = true;
    loader.m_info.savefile = m_fx.savePath(QStringLiteral("noaddress.bin"));
    QSignalSpy errors(&loader, &HttpDownLoader::error);
    QVERIFY(runToEnd(loader));
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFailed));
    QCOMPARE(loader.m_info.state, State_Failed);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("get_video_url error"));
    QVERIFY(!QFile::exists(loader.m_info.savefile));
}

void TestHttpDownLoader::headerText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("expected");
    QTest::newRow("later key wins, non-objects skipped")
        << QStringLiteral(R"([{"key":"Referer","value":"r"},5,{"key":"Referer","value":"s"}])")
        << QVariantMap{{"Referer", "s"}};
    QTest::newRow("object, not array") << QStringLiteral(R"({"key":"Referer","value":"r"})") << QVariantMap{};
    QTest::newRow("empty array") << QStringLiteral("[]") << QVariantMap{};
    QTest::newRow("empty text") << QString() << QVariantMap{};
    QTest::newRow("not JSON") << QStringLiteral("Referer: r") << QVariantMap{};
    QTest::newRow("missing value") << QStringLiteral(R"([{"key":"X"},{"key":"Y","value":"v"}])")
                                   << QVariantMap{{"X", ""}, {"Y", "v"}};
}

void TestHttpDownLoader::headerText()
{
    QFETCH(QString, text);
    QFETCH(QVariantMap, expected);
    const QMap<QString, QString> got = HttpDownLoader::parseHeadersJson(text);
    QVariantMap asVariant;
    for (auto it = got.cbegin(); it != got.cend(); ++it)
        asVariant.insert(it.key(), it.value());
    QCOMPARE(asVariant, expected);
}

void TestHttpDownLoader::progress()
{
    HttpDownLoader loader;
    QCOMPARE(loader.getProgress(), qint64(100)); // size 0
    loader.m_info.filesize = 1000;
    loader.m_info.currentSize = 333;
    QCOMPARE(loader.getProgress(), qint64(33));
    loader.m_info.filesize = 6000000000;
    loader.m_info.currentSize = 3000000000;
    QCOMPARE(loader.getProgress(), qint64(50));
    QCOMPARE(loader.getSpeed(), qint64(0));
}

QTEST_MAIN(TestHttpDownLoader)
#include "tst_httpdownloader.moc"
