// The page's messages as the main window reads them, the 500 ms spacing with
// a clock the test drives, and the status poll's rule.
#include "messagespacing.h"
#include "pagemessage.h"
#include "statuspoll.h"

#include <QtTest>

// Table-driven checks of PageMessage parsing and the records it builds, of MessageSpacing on a
// clock the test sets by hand, and of the statuspoll rules; every case is a pure call, with no
// page or window involved.
class TestPageMessage : public QObject
{
    Q_OBJECT
private slots:
    void kinds_data();
    void kinds();
    void magnetParams_data();
    void magnetParams();
    void directFile_data();
    void directFile();
    void records();
    void playId();
    void spacing_data();
    void spacing();
    void statusRule_data();
    void statusRule();
};

// Needed so PageMessage::Kind can be a QTest column type in addColumn and QFETCH; without it those
// templates do not compile for the enum.
Q_DECLARE_METATYPE(PageMessage::Kind)

void TestPageMessage::kinds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("playAddress");
    QTest::addColumn<PageMessage::Kind>("kind");

    // kinds() only calls parse when isPlayAddress is false, so the DirectFile given here for a
    // play address is never compared.
    QTest::newRow("play address") << "http://127.0.0.1/media/a.mp4" << true << PageMessage::DirectFile;
    QTest::newRow("upper-case HTTP is no address") << "HTTP://x/a.mp4" << false << PageMessage::Invalid;
    QTest::newRow("not JSON") << "hello" << false << PageMessage::Invalid;
    // Valid JSON that is not an object is Invalid, the same as plain words and empty text.
    QTest::newRow("JSON array") << "[1,2]" << false << PageMessage::Invalid;
    QTest::newRow("empty") << "" << false << PageMessage::Invalid;
    QTest::newRow("user") << R"({"type":"user_status","uid":"7","token":"t"})" << false << PageMessage::UserStatus;
    QTest::newRow("magnet") << R"({"type":"magnet_file","params":"fid=1"})" << false << PageMessage::MagnetFile;
    // A magnet_file with no params, or with params that are not a JSON string (next row), gives
    // MagnetNoParams rather than Invalid.
    QTest::newRow("magnet without params") << R"({"type":"magnet_file","isPlay":true})" << false
                                           << PageMessage::MagnetNoParams;
    QTest::newRow("magnet params not a string") << R"({"type":"magnet_file","params":{"fid":"1"}})" << false
                                                << PageMessage::MagnetNoParams;
    // Any JSON object whose type is missing, not a string, or not one of the two known values
    // falls through to DirectFile.
    QTest::newRow("no type") << R"({"url":"http://a"})" << false << PageMessage::DirectFile;
    QTest::newRow("type not a string") << R"({"type":5,"url":"http://a"})" << false << PageMessage::DirectFile;
    QTest::newRow("other type") << R"({"type":"file","url":"http://a"})" << false << PageMessage::DirectFile;
}

void TestPageMessage::kinds()
{
    QFETCH(QString, text);
    QFETCH(bool, playAddress);
    QFETCH(PageMessage::Kind, kind);
    QCOMPARE(PageMessage::isPlayAddress(text), playAddress);
    if (!playAddress)
        QCOMPARE(PageMessage::parse(text).kind, kind);
}

void TestPageMessage::magnetParams_data()
{
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("fid");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("btih");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("filesize");

    // Keys may come in any order and are looked up by name; filesize is read into a qint64.
    QTest::newRow("all fields")
        << "token=tk&fid=enc1&phone=138&uid=10001&filename=a.mp4&btih=ABC&filesize=52428800"
        << "enc1" << "10001" << "tk" << "138" << "ABC" << "a.mp4" << qint64(52428800);
    // In params values, both "+" and "%20" become a blank, as in form encoding.
    QTest::newRow("plus and encoded blank are blanks")
        << "fid=1&uid=2&filename=my+film%20one.mkv" << "1" << "2" << "" << "" << "" << "my film one.mkv" << qint64(0);
    // "%2B" must come out as a literal "+". If pluses were turned into blanks after
    // percent-decoding, "C%2B%2B" would end as "C" followed by two blanks.
    QTest::newRow("encoded plus stays a plus")
        << "fid=1&uid=2&filename=C%2B%2B%20talk.mp4" << "1" << "2" << "" << "" << "" << "C++ talk.mp4" << qint64(0);
    // Percent-escaped bytes are put together and read as UTF-8.
    QTest::newRow("UTF-8 name")
        << "fid=1&uid=2&filename=%E5%B1%B1%E6%B0%B4%20%E7%AC%AC1%E9%9B%86.mkv"
        << "1" << "2" << "" << "" << "" << QString::fromUtf8("山水 第1集.mkv") << qint64(0);
    // Decoding happens once: "%25" becomes "%", and the "%41" this produces stays as text.
    QTest::newRow("encoded percent is not decoded twice")
        << "fid=1&uid=2&filename=100%2541.mp4" << "1" << "2" << "" << "" << "" << "100%41.mp4" << qint64(0);
    // A filesize that is not wholly a number gives 0. A sign is accepted, and 8589934592 (2^33) is
    // kept, so the value is not cut to 32 bits.
    QTest::newRow("size not a number") << "fid=1&uid=2&filesize=12ab" << "1" << "2" << "" << "" << "" << "" << qint64(0);
    QTest::newRow("negative size") << "fid=1&uid=2&filesize=-5" << "1" << "2" << "" << "" << "" << "" << qint64(-5);
    QTest::newRow("large size") << "fid=1&uid=2&filesize=8589934592" << "1" << "2" << "" << "" << "" << ""
                                << qint64(8589934592LL);
    // Empty params still give kind MagnetFile, with every text field empty and filesize 0.
    QTest::newRow("missing keys") << "" << "" << "" << "" << "" << "" << "" << qint64(0);
    // Token, ids and btih are decoded like the filename, so "%2B" stays "+" and "%2F" becomes "/".
    QTest::newRow("encoded token and ids") << "token=a%2Fb%2Bc%3D&fid=f%2F1&uid=u%2B2&btih=A%2FB"
                                           << "f/1" << "u+2" << "a/b+c=" << "" << "A/B" << "" << qint64(0);
}

void TestPageMessage::magnetParams()
{
    QFETCH(QString, params);
    // QJsonDocument escapes params as a JSON string, so the table rows need no JSON quoting; path
    // and isPlay come from the outer object.
    const QJsonObject object{{"type", "magnet_file"}, {"path", "/demo"}, {"isPlay", true}, {"params", params}};
    const PageMessage m = PageMessage::parse(QString::fromUtf8(QJsonDocument(object).toJson()));
    QCOMPARE(m.kind, PageMessage::MagnetFile);
    QCOMPARE(m.path, QString("/demo"));
    QVERIFY(m.isPlay);
    QTEST(m.fid, "fid");
    QTEST(m.uid, "uid");
    QTEST(m.token, "token");
    QTEST(m.phone, "phone");
    QTEST(m.btih, "btih");
    QTEST(m.decodedName, "name");
    QTEST(m.filesize, "filesize");
}

void TestPageMessage::directFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fid");
    QTest::addColumn<qint64>("filesize");
    QTest::addColumn<bool>("isPlay");
    QTest::addColumn<QString>("name");

    // In a direct file, fid and filesize are read from JSON numbers and fid is turned into text.
    // The filename is percent-decoded: "v%20one" becomes "v one".
    QTest::newRow("numbers") << R"({"url":"http://a/v.mp4","fid":42,"filesize":1024,"isPlay":true,"filename":"v%20one.mp4"})"
                             << "42" << qint64(1024) << true << "v one.mp4";
    // Numeric fields given as strings are not converted: fid falls back to "0" and filesize to 0.
    QTest::newRow("fid as text gives 0") << R"({"url":"u","fid":"42","filesize":"1024","isPlay":true})"
                                         << "0" << qint64(0) << true << "";
    // Fractions also give 0 rather than being truncated, and an absent isPlay is false.
    QTest::newRow("fraction gives 0") << R"({"url":"u","fid":4.5,"filesize":1.5})" << "0" << qint64(0) << false << "";
    QTest::newRow("missing") << R"({"url":"u"})" << "0" << qint64(0) << false << "";
    // isPlay must be a JSON bool; the number 1 reads as false.
    QTest::newRow("isPlay not a bool") << R"({"url":"u","isPlay":1})" << "0" << qint64(0) << false << "";
    // Unlike in magnet params, "+" in a direct filename is kept; only percent escapes are decoded.
    QTest::newRow("plus stays in a direct name") << R"({"url":"u","filename":"a+b.mp4"})" << "0" << qint64(0) << false
                                                 << "a+b.mp4";
    // 2^53, the largest integer a double holds exactly, must come out in full digits, not in
    // exponent form.
    QTest::newRow("large fid") << R"({"url":"u","fid":9007199254740992})" << "9007199254740992" << qint64(0) << false
                               << "";
}

void TestPageMessage::directFile()
{
    QFETCH(QString, text);
    const PageMessage m = PageMessage::parse(text);
    QCOMPARE(m.kind, PageMessage::DirectFile);
    const SimpleVideo video = m.simpleVideo();
    QTEST(video.fid, "fid");
    QTEST(video.filesize, "filesize");
    QTEST(video.isPlay, "isPlay");
    QTEST(video.filename, "name");
    // simpleVideo leaves source empty in every row.
    QVERIFY(video.source.isEmpty());
}

void TestPageMessage::records()
{
    const PageMessage m = PageMessage::parse(QStringLiteral(
        R"({"type":"magnet_file","isPlay":false,"params":"token=tk&fid=9&phone=138&uid=7&filename=a+b.mp4&btih=AB&filesize=77"})"));
    // The number passed in becomes the record's id as decimal text: 1700000000123 gives
    // "1700000000123".
    const DownloadInfo info = m.downloadInfo(1700000000123);
    QCOMPARE(info.id, QString("1700000000123"));
    QCOMPARE(info.fid, QString("9"));
    QCOMPARE(info.uid, QString("7"));
    QCOMPARE(info.phone, QString("138"));
    QCOMPARE(info.token, QString("tk"));
    QCOMPARE(info.filename, QString("a b.mp4"));
    QCOMPARE(info.filesize, qint64(77));
    // A new record starts at currentSize 0 and is marked as a magnet, not encrypted and not on the
    // default path, with the fixed state text compared on the next line.
    QCOMPARE(info.currentSize, qint64(0));
    QVERIFY(info.is_magnet);
    QVERIFY(!info.is_enc);
    QVERIFY(!info.is_default_path);
    QCOMPARE(info.state, QString::fromUtf8("开始下载"));
    QVERIFY(info.videourl.isEmpty() && info.savefile.isEmpty() && info.headers.isEmpty() && info.source.isEmpty());

    // clickVideo copies btih, fid, phone and token from the params; videourl and uid stay empty
    // even though the params hold a uid.
    const MagnetVideo click = m.clickVideo();
    QCOMPARE(click.btih, QString("AB"));
    QCOMPARE(click.fid, QString("9"));
    QCOMPARE(click.phone, QString("138"));
    QCOMPARE(click.token, QString("tk"));
    QVERIFY(click.videourl.isEmpty() && click.uid.isEmpty());

    // reportInfo is static and fills only status; the numeric fields are checked through their
    // sum, and the error text is empty.
    const VideoReportInfo report = PageMessage::reportInfo("play_click_analyze");
    QCOMPARE(report.status, QString("play_click_analyze"));
    QCOMPARE(report.duration + report.video_width + report.video_height + report.video_bitrate + report.loading_time,
             qint64(0));
    QVERIFY(report.error_code1.isEmpty());

    // For user_status, uid must be a JSON string (the number 5 gives an empty uid), and isPlay is
    // not taken even when it is true.
    const PageMessage user = PageMessage::parse(R"({"type":"user_status","uid":5,"token":"t","isPlay":true})");
    QCOMPARE(user.uid, QString());
    QCOMPARE(user.token, QString("t"));
    QVERIFY(!user.isPlay);
}

void TestPageMessage::playId()
{
    // playId joins the time, the lower-cased btih and the size: 1700, "abcdef" and 1024 give
    // "1700abcdef1024"; an empty btih and size 0 give "1700" + "0".
    QCOMPARE(PageMessage::playId(1700, "ABCDEF", 1024), QString("1700abcdef1024"));
    QCOMPARE(PageMessage::playId(1700, "", 0), QString("17000"));
}

void TestPageMessage::spacing_data()
{
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<bool>>("admitted");

    const qint64 t = 1700000000000;
    QTest::newRow("first is always admitted") << QList<qint64>{t} << QList<bool>{true};
    QTest::newRow("499 ms apart") << QList<qint64>{t, t + 499} << QList<bool>{true, false};
    QTest::newRow("exactly 500 ms") << QList<qint64>{t, t + 500} << QList<bool>{true, true};
    // The mark moves only when a message is admitted. t is admitted. t+400 is dropped. t+600 is
    // 600 ms after t, so it is admitted and becomes the new mark. t+1000 is then only 400 ms after
    // the mark, so it is dropped.
    QTest::newRow("a dropped message does not move the mark")
        << QList<qint64>{t, t + 400, t + 600, t + 1000} << QList<bool>{true, false, true, false};
    // A clock that goes back gives a negative gap, which is below 500, so the message is dropped.
    QTest::newRow("clock going back") << QList<qint64>{t, t - 10} << QList<bool>{true, false};
    // The rows show the mark starting as if at time 0: 0 and 499 fall inside the window, and 500
    // is the first message admitted.
    QTest::newRow("clock at zero") << QList<qint64>{0, 499, 500} << QList<bool>{false, false, true};
}

void TestPageMessage::spacing()
{
    QFETCH(QList<qint64>, times);
    QFETCH(QList<bool>, admitted);
    qint64 now = 0;
    // The lambda captures now by reference, so each assignment in the loop is the time admit()
    // reads; no real clock is involved.
    MessageSpacing spacing([&now] { return now; });
    for (int i = 0; i < times.size(); ++i) {
        now = times.at(i);
        QCOMPARE(spacing.admit(), admitted.at(i));
    }
}

void TestPageMessage::statusRule_data()
{
    QTest::addColumn<qint64>("sinceLeave");
    QTest::addColumn<bool>("requestedBefore");
    QTest::addColumn<bool>("due");

    // statusDue takes the current time, the leave time and whether a request was made. With no
    // earlier request it is due even 60 s after leaving. After one, it is due only up to and
    // including 15000 ms after leaving.
    QTest::newRow("first poll, long after") << qint64(60000) << false << true;
    QTest::newRow("within 15 s") << qint64(14999) << true << true;
    QTest::newRow("exactly 15 s") << qint64(15000) << true << true;
    QTest::newRow("later") << qint64(15001) << true << false;
}

void TestPageMessage::statusRule()
{
    QFETCH(qint64, sinceLeave);
    QFETCH(bool, requestedBefore);
    const qint64 leave = 1700000000000;
    QTEST(statuspoll::statusDue(leave + sinceLeave, leave, requestedBefore), "due");
    // popupDue is true for an empty reply and false for a reply that holds a popup object.
    QVERIFY(statuspoll::popupDue(QString()));
    QVERIFY(!statuspoll::popupDue("{\"popup\":{}}"));
}

// GUILESS: the cases need only a core application, with no display.
QTEST_GUILESS_MAIN(TestPageMessage)
#include "tst_pagemessage.moc"
