#include "globals.h"
#include "httpdownloader.h"
#include "records.h"
#include "transferfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr qint64 SourceSize = 3 * 1024 * 1024 + 333;

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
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
    void pauseIsSilentAndResumeContinues();
    void stopReportsCancellation();
    void resumeWithNothingLeftFinishes();
    void fileErrorsFail_data();
    void fileErrorsFail();
    void magnetTaskAsksForItsAddress();
    void missingAddressFails();

    void headerText_data();
    void headerText();
    void contentRange_data();
    void contentRange();
    void progress();

private:
    // Starts the loader unlimited and waits until it finishes or fails.
    bool runToEnd(HttpDownLoader &loader, int timeoutMs = 30000);
    bool isSourcePrefix(const QString &path);

    TransferFixture m_fx;
    int m_saveCounter = 0;
};

void TestHttpDownLoader::initTestCase()
{
    registerRecordTypes();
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

// One server behaviour per row; each ends in a known state, and a finished
// file is byte for byte the source while a failed one holds no wrong byte.
void TestHttpDownLoader::serverBehaviours_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<qint64>("preload");     // bytes of the source already on disk
    QTest::addColumn<qint64>("recorded");    // m_info.filesize; -1: the true size
    QTest::addColumn<bool>("scrambledUrl");  // served from /media-x/
    QTest::addColumn<bool>("magnet");
    QTest::addColumn<bool>("isEnc");
    QTest::addColumn<QString>("headers");
    QTest::addColumn<bool>("finishes");
    // The expected GET ranges; empty: not checked; ending in "...": only the
    // start of the list (how much of a broken answer arrives varies).
    QTest::addColumn<QStringList>("ranges");

    const qint64 N = SourceSize;
    auto r = [](qint64 from) { return QStringLiteral("bytes=%1-").arg(from); };
    const QJsonObject none;

    QTest::newRow("fresh, size known") << none << qint64(0) << qint64(-1) << false << false << false << QString()
                                       << true << QStringList{r(0)};
    QTest::newRow("fresh, size 0 means unknown") << none << qint64(0) << qint64(0) << false << false << false
                                                 << QString() << true << QStringList{r(0)};
    QTest::newRow("resume sends size on disk") << none << qint64(1000) << qint64(-1) << false << false << false
                                               << QString() << true << QStringList{r(1000)};
    QTest::newRow("200 to a ranged GET resets once")
        << json(R"({"full_200": true, "method": "GET", "times": 1})") << qint64(1000) << qint64(-1) << false
        << false << false << QString() << true << QStringList{r(1000), r(0)};
    QTest::newRow("server without ranges")
        << json(R"({"full_200": true, "method": "GET"})") << qint64(1000) << qint64(-1) << false << false
        << false << QString() << true << QStringList{r(1000), r(0)};
    QTest::newRow("wrong Content-Range start on resume")
        << json(R"({"wrong_start": 7, "method": "GET", "times": 1})") << qint64(1000) << qint64(-1) << false
        << false << false << QString() << true << QStringList{r(1000), r(0)};
    QTest::newRow("wrong Content-Range start from 0")
        << json(R"({"wrong_start": 7, "method": "GET", "times": 1})") << qint64(0) << qint64(-1) << false
        << false << false << QString() << true << QStringList{r(0), r(0)};
    QTest::newRow("wrong start every time fails")
        << json(R"({"wrong_start": 7, "method": "GET"})") << qint64(1000) << qint64(-1) << false << false
        << false << QString() << false << QStringList();
    QTest::newRow("changed total resets")
        << QJsonObject{{"total", N + 5}, {"method", "GET"}, {"times", 1}} << qint64(1000) << qint64(-1) << false
        << false << false << QString() << true << QStringList{r(1000), r(0)};
    QTest::newRow("cut with Content-Length")
        << json(R"({"cut_after": 300000, "method": "GET", "times": 1})") << qint64(0) << qint64(-1) << false
        << false << false << QString() << true << QStringList{r(0), "..."};
    QTest::newRow("cut before the body, twice")
        << json(R"({"cut_after": 0, "method": "GET", "times": 2})") << qint64(1000) << qint64(-1) << false
        << false << false << QString() << true << QStringList{r(1000), "..."};
    QTest::newRow("cut before the body, always")
        << json(R"({"cut_after": 0, "method": "GET"})") << qint64(1000) << qint64(-1) << false
        << false << false << QString() << false << QStringList{r(1000), "..."};
    QTest::newRow("answer ends 500 bytes before the end")
        << QJsonObject{{"close_delimited", N - 500}, {"method", "GET"}, {"times", 1}} << qint64(0) << qint64(-1) << false
        << false << false << QString() << true << QStringList{r(0), r(N - 500)};
    QTest::newRow("every answer cut")
        << json(R"({"cut_after": 1000000, "method": "GET"})") << qint64(0) << qint64(0) << false << false
        << false << QString() << true << QStringList{r(0), "..."};
    QTest::newRow("close-delimited cut")
        << json(R"({"close_delimited": 300000, "method": "GET", "times": 1})") << qint64(500) << qint64(-1)
        << false << false << false << QString() << true << QStringList{r(500), r(300500)};
    QTest::newRow("close-delimited whole answers")
        << json(R"({"close_delimited": true, "method": "GET"})") << qint64(0) << qint64(-1) << false << false
        << false << QString() << true << QStringList{r(0)};
    QTest::newRow("zero-byte answers, then data")
        << json(R"({"zero_bytes": true, "method": "GET", "times": 3})") << qint64(0) << qint64(-1) << false
        << false << false << QString() << true << QStringList{r(0), r(0), r(0), r(0)};
    QTest::newRow("zero-byte answers only fail")
        << json(R"({"zero_bytes": true, "method": "GET"})") << qint64(1000) << qint64(-1) << false << false
        << false << QString() << false
        << QStringList(HttpDownLoader::MaxEmptyAnswers, r(1000));
    QTest::newRow("416 on an empty file fails")
        << json(R"({"status": 416, "method": "GET"})") << qint64(0) << qint64(-1) << false << false << false
        << QString() << false << QStringList{r(0)};
    QTest::newRow("416 on a partial file resets")
        << json(R"({"status": 416, "method": "GET", "times": 1})") << qint64(1000) << qint64(-1) << false
        << false << false << QString() << true << QStringList{r(1000), r(0)};
    QTest::newRow("416 on a full file of unknown size") << none << N << qint64(0) << false << false << false
                                                        << QString() << true << QStringList{r(N)};
    QTest::newRow("required header sent")
        << json(R"({"require_header": {"key": "X-Token", "value": "abc"}})") << qint64(0) << qint64(-1) << false
        << true << false << QStringLiteral(R"([{"key":"X-Token","value":"abc"}])") << true << QStringList{r(0)};
    QTest::newRow("required header missing fails")
        << json(R"({"require_header": {"key": "X-Token", "value": "abc"}})") << qint64(0) << qint64(-1) << false
        << false << false << QStringLiteral(R"([{"key":"X-Token","value":"abc"}])") << false
        << QStringList{r(0)};
    QTest::newRow("scrambled magnet task") << none << qint64(0) << qint64(-1) << true << true << true << QString()
                                           << true << QStringList{r(0)};
    QTest::newRow("scrambled magnet resume") << none << qint64(777) << qint64(-1) << true << true << true
                                             << QString() << true << QStringList{r(777)};
    QTest::newRow("non-magnet task stays unscrambled") << none << qint64(0) << qint64(-1) << false << false
                                                       << true << QString() << true << QStringList{r(0)};
}

void TestHttpDownLoader::serverBehaviours()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(qint64, preload);
    QFETCH(qint64, recorded);
    QFETCH(bool, scrambledUrl);
    QFETCH(bool, magnet);
    QFETCH(bool, isEnc);
    QFETCH(QString, headers);
    QFETCH(bool, finishes);
    QFETCH(QStringList, ranges);

    const QString save = m_fx.savePath(QStringLiteral("table%1.bin").arg(++m_saveCounter));
    if (preload > 0)
        QVERIFY(TransferFixture::writeFile(save, m_fx.source().left(preload)));
    if (!scenario.isEmpty())
        QVERIFY(m_fx.standin().setScenario(QStringLiteral("media"), scenario));

    HttpDownLoader loader;
    loader.m_info.fid = QStringLiteral("f1");
    loader.m_info.videourl = m_fx.mediaUrl(scrambledUrl);
    loader.m_info.savefile = save;
    loader.m_info.filesize = recorded < 0 ? SourceSize : recorded;
    loader.m_info.is_magnet = magnet;
    loader.m_info.is_enc = isEnc;
    loader.m_info.headers = headers;
    QSignalSpy errors(&loader, &HttpDownLoader::error);
    QSignalSpy finished(&loader, &HttpDownLoader::downFinished);

    QVERIFY(runToEnd(loader));
    if (finishes) {
        QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFinished));
        QCOMPARE(loader.m_info.state, State_Finished);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(TransferFixture::fileSha256(save), TransferFixture::sha256(m_fx.source()));
        QCOMPARE(loader.m_info.currentSize, SourceSize);
        QCOMPARE(loader.m_info.filesize, SourceSize);
        QCOMPARE(loader.getProgress(), qint64(100));
    } else {
        QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFailed));
        QCOMPARE(loader.m_info.state, State_Failed);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY2(isSourcePrefix(save), "a failed transfer left bytes that are not the source's");
        QCOMPARE(loader.m_info.currentSize, QFileInfo(save).size());
    }
    const QStringList got = m_fx.getRanges();
    if (!ranges.isEmpty() && ranges.last() == "...") {
        ranges.removeLast();
        QCOMPARE(got.mid(0, ranges.size()), ranges);
    } else if (!ranges.isEmpty()) {
        QCOMPARE(got, ranges);
    }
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
        R"({"key":"A-First","value":"1"}])");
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
    const QJsonObject h = get.value("headers").toObject();
    QCOMPARE(h.value("Referer").toString(), QStringLiteral("s"));
    QCOMPARE(h.value("A-First").toString(), QStringLiteral("1"));
    QCOMPARE(h.value("User-Agent").toString(), QStringLiteral("Mozilla/5.0"));
    QCOMPARE(h.value("Range").toString(), QStringLiteral("bytes=0-"));
    QCOMPARE(h.value("Accept-Encoding").toString(), QStringLiteral("identity"));
    // Extra headers go out in name order, before our own.
    QStringList names;
    for (const QJsonValue &pair : get.value("header_list").toArray())
        names << pair.toArray().at(0).toString();
    QVERIFY(names.indexOf("A-First") < names.indexOf("Referer"));
    QCOMPARE(names.count("Referer"), 1);
    QCOMPARE(names.count("User-Agent"), 1);

    const QJsonObject hh = head.value("headers").toObject();
    QCOMPARE(hh.value("User-Agent").toString(), QStringLiteral("RaZar-UzadOzarOdedaz"));
    QCOMPARE(hh.value("Accept").toString(), QStringLiteral("application/octet-stream"));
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

void TestHttpDownLoader::resumeWithNothingLeftFinishes()
{
    QVERIFY(m_fx.standin().setScenario("media", json(R"({"stall": true, "method": "GET"})")));
    HttpDownLoader loader;
    loader.m_info.videourl = m_fx.mediaUrl(false);
    loader.m_info.savefile = m_fx.savePath(QStringLiteral("nothingleft.bin"));
    loader.m_info.filesize = SourceSize;
    QSignalSpy finished(&loader, &HttpDownLoader::downFinished);
    loader.setSpeedLimit(-1);
    loader.start();
    QTRY_COMPARE(m_fx.getRanges().size(), 1);
    loader.pause();
    // Someone completed the file meanwhile: resume must not sit "downloading"
    // with no request.
    QFile other(loader.m_info.savefile);
    QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(other.write(m_fx.source()), SourceSize);
    other.close();
    loader.resume();
    QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFinished));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_fx.getRanges().size(), 1);
}

void TestHttpDownLoader::fileErrorsFail_data()
{
    QTest::addColumn<QString>("savefile");
    QTest::addColumn<QString>("message");
    QTest::newRow("cannot open") << QStringLiteral("/nonexistent-dir/x/y.bin") << QStringLiteral("Open file error");
    QTest::newRow("cannot write") << QStringLiteral("/dev/full") << QStringLiteral("Write file error");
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
    QCOMPARE(errors.at(0).at(0).toString(), message);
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
            QCOMPARE(o.value("headers").toObject().value("X-Standin-Fid").toString(), QStringLiteral("enc42"));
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

void TestHttpDownLoader::contentRange_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("total");
    QTest::newRow("plain") << QByteArray("bytes 1000-4999/5000") << true << qint64(1000) << qint64(5000);
    QTest::newRow("beyond 32 bits") << QByteArray("bytes 5000000000-5999999999/6000000000") << true
                                    << qint64(5000000000) << qint64(6000000000);
    QTest::newRow("unknown total") << QByteArray("bytes 0-9/*") << true << qint64(0) << qint64(-1);
    QTest::newRow("unsatisfiable") << QByteArray("bytes */5000") << true << qint64(-1) << qint64(5000);
    QTest::newRow("empty") << QByteArray() << false << qint64(-1) << qint64(-1);
    QTest::newRow("garbage") << QByteArray("items 1-2/3") << false << qint64(-1) << qint64(-1);
}

void TestHttpDownLoader::contentRange()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(qint64, start);
    QFETCH(qint64, total);
    const auto range = HttpDownLoader::parseContentRange(text);
    QCOMPARE(range.valid, valid);
    QCOMPARE(range.start, start);
    QCOMPARE(range.total, total);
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
