// The API client against the local stand-in service: cloud/get_video_url, for
// playing and for downloading.

#include "requestcommonfixture.h"

// Checks cloud/get_video_url through RequestCommon's two entry points. get_video_url answers with
// a full MagnetVideo or an error signal. get_video_url_download emits one MagnetVideo per row,
// with only the transfer fields filled. Scenario rows replace the service's reply to show how each
// field is read when it is missing, has the wrong type, or comes with an error code. Results come
// from spies on signal_MagnetVideo and signal_get_video_url_error, and the log shows when handling
// has finished.
class TestRequestCommonVideoUrl : public RequestCommonFixture
{
    Q_OBJECT

private slots:
    void videoUrlForPlaying();
    void videoUrlReplies_data();
    void videoUrlReplies();
    void videoUrlDownloadPath_data();
    void videoUrlDownloadPath();
};

void TestRequestCommonVideoUrl::videoUrlForPlaying()
{
    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_MagnetVideo);
    QSignalSpy errors(&client, &RequestCommon::signal_get_video_url_error);
    // Two requests run on one client and may answer in either order, so the answers are keyed by
    // fid below. The fid enc77 gets the encrypted answer, as the /media-x/ URL and is_enc show.
    client.get_video_url(Token, "enc77", Uid, Phone, true, "名字.mp4", 0);
    client.get_video_url(Token, Fid, Uid, Phone, true, "名字.mp4", 1234);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 15000);
    // Neither request may raise the error signal.
    QCOMPARE(errors.size(), 0);

    QMap<QString, MagnetVideo> byFid;
    for (const QList<QVariant> &args : spy) {
        const MagnetVideo v = args.first().value<MagnetVideo>();
        byFid.insert(v.fid, v);
    }
    const MagnetVideo plain = byFid.value(Fid);
    QCOMPARE(plain.videourl, m_standin.url("/media/sample.mp4"));
    QCOMPARE(plain.is_enc, false);
    // The service echoes the fid in a header, which ties this answer to its request.
    QCOMPARE(plain.headers, (QJsonArray{QJsonObject{{"key", "X-Standin-Fid"}, {"value", Fid}}}));
    QCOMPARE(plain.token, Token);
    QCOMPARE(plain.uid, Uid);
    QCOMPARE(plain.phone, Phone);
    // The caller's filename, size and playing flag come back unchanged inside the MagnetVideo.
    QCOMPARE(plain.filename, QStringLiteral("名字.mp4"));
    QCOMPARE(plain.filesize, qint64(1234));
    QCOMPARE(plain.is_playing, true);
    QCOMPARE(plain.source, QStringLiteral("standin"));
    QCOMPARE(plain.btih.size(), 40);
    QCOMPARE(plain.idx, qint64(1));

    const MagnetVideo scrambled = byFid.value("enc77");
    QCOMPARE(scrambled.videourl, m_standin.url("/media-x/sample.mp4"));
    QCOMPARE(scrambled.is_enc, true);
    QCOMPARE(scrambled.filesize, qint64(0)); // an episode switch knows no size
    QVERIFY(logged("Response Data:"));
}

void TestRequestCommonVideoUrl::videoUrlReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("isPlay");
    QTest::addColumn<bool>("answered");      // signal_MagnetVideo
    QTest::addColumn<QString>("errorCode");  // signal_get_video_url_error, or "-" for none
    QTest::addColumn<QString>("videourl");
    QTest::addColumn<bool>("is_enc");
    QTest::addColumn<int>("headerCount");
    QTest::addColumn<qint64>("idx");

    // A reply with only code and video_url: every other field keeps its default.
    QTest::newRow("bare url") << QByteArray(R"({"code":"SUCCESS","video_url":"http://h/v.mp4"})") << true << true
                              << "-" << "http://h/v.mp4" << false << 0 << qint64(0);
    QTest::newRow("full answer") << QByteArray(R"({"video_url":"u","is_encrypted":true,"idx":12,"btih":"B","source":"s",)"
                                               R"("headers":[{"key":"a","value":"b"},{"key":"c","value":"d"}]})")
                                 << true << true << "-" << "u" << true << 2 << qint64(12);
    // A headers text instead of an array gives no headers, and idx sent as the text "7" reads as
    // 0.
    QTest::newRow("headers not an array") << QByteArray(R"({"video_url":"u","headers":"x-a: b","idx":"7"})")
                                          << true << true << "-" << "u" << false << 0 << qint64(0);
    // A numeric video_url reads as an empty text but still counts as answered.
    QTest::newRow("url not a text") << QByteArray(R"({"video_url":42})") << true << true << "-" << "" << false << 0 << qint64(0);
    QTest::newRow("empty url") << QByteArray(R"({"video_url":""})") << false << true << "-" << "" << false << 0 << qint64(0);
    // Without video_url, a code reaches signal_get_video_url_error only when playing; when
    // downloading nothing is emitted at all.
    QTest::newRow("code, playing") << QByteArray(R"({"code":"E_NOT_FOUND"})") << true << false << "E_NOT_FOUND"
                                   << "" << false << 0 << qint64(0);
    QTest::newRow("code, downloading") << QByteArray(R"({"code":"E_NOT_FOUND"})") << false << false << "-"
                                       << "" << false << 0 << qint64(0);
    // With neither field, the playing call still emits the error signal, carrying an empty code.
    QTest::newRow("neither url nor code") << QByteArray(R"({"msg":"x"})") << true << false << "" << "" << false << 0 << qint64(0);
}

void TestRequestCommonVideoUrl::videoUrlReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, isPlay);
    QFETCH(bool, answered);
    QFETCH(QString, errorCode);
    QFETCH(QString, videourl);
    QFETCH(bool, is_enc);
    QFETCH(int, headerCount);
    QFETCH(qint64, idx);

    // The row's reply is parsed and served whole in place of the default answer.
    QVERIFY(m_standin.setScenario("cloud/get_video_url", QJsonObject{{"reply", parseObject(reply)}}));
    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_MagnetVideo);
    QSignalSpy errors(&client, &RequestCommon::signal_get_video_url_error);
    client.get_video_url(Token, Fid, Uid, Phone, isPlay, "n.mp4", 99);
    // Each outcome ends with a known log line, so waiting for it means the reply has been handled
    // before the spies are counted.
    QVERIFY(waitForLog(answered ? "Video URL:" : "JSON does not contain 'video_url' field."));

    QCOMPARE(spy.size(), answered ? 1 : 0);
    if (answered) {
        const MagnetVideo v = spy.first().first().value<MagnetVideo>();
        QCOMPARE(v.videourl, videourl);
        QCOMPARE(v.is_enc, is_enc);
        QCOMPARE(v.headers.size(), headerCount);
        QCOMPARE(v.idx, idx);
        QCOMPARE(v.fid, Fid);
        QCOMPARE(v.is_playing, isPlay);
    }
    // "-" marks rows where no error signal may appear; other rows expect exactly one, carrying the
    // fid and the code.
    if (errorCode == "-") {
        QCOMPARE(errors.size(), 0);
    } else {
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(0).toString(), Fid);
        QCOMPARE(errors.first().at(1).toString(), errorCode);
    }
}

void TestRequestCommonVideoUrl::videoUrlDownloadPath_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("videourl"); // "<standin>" for the stand-in's own answer

    // An empty scenario keeps the default answer, whose URL is the service's own
    // /media/sample.mp4.
    QTest::newRow("good answer") << QJsonObject() << "<standin>";
    // fid, token, uid, phone, filename, btih and idx in this reply are all ignored on the download
    // path, as the checks below require.
    QTest::newRow("answer with every field") << QJsonObject{{"reply", QJsonObject{{"video_url", "http://h/v"}, {"is_encrypted", true},
                                                            {"headers", QJsonArray{QJsonObject{{"key", "k"}, {"value", "v"}}}},
                                                            {"source", "s"}, {"btih", "B"}, {"idx", 5}, {"fid", "other"},
                                                            {"token", "t"}, {"uid", "u"}, {"phone", "p"}, {"filename", "f"}}}}
                                             << "http://h/v";
    QTest::newRow("no video_url") << QJsonObject{{"drop_field", "video_url"}} << "";
    // garbage makes the reply not a JSON object; a MagnetVideo is still emitted, with an empty
    // URL.
    QTest::newRow("not a JSON object") << QJsonObject{{"garbage", true}} << "";
}

void TestRequestCommonVideoUrl::videoUrlDownloadPath()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, videourl);
    if (!scenario.isEmpty())
        QVERIFY(m_standin.setScenario("cloud/get_video_url", scenario));

    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_MagnetVideo);
    client.get_video_url_download(Token, Fid, Uid, Phone, false);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 15000);
    // The handler's last line; a second record would have come before it.
    QVERIFY(QTest::qWaitFor([] { return logged("Video URL:") || logged("JSON does not contain 'video_url' field.")
                                        || logged("get_video_url_download Error:"); }, 15000));
    // Counting again after the last log line catches a second emission.
    QCOMPARE(spy.size(), 1);

    const MagnetVideo v = spy.first().first().value<MagnetVideo>();
    QCOMPARE(v.videourl, videourl == "<standin>" ? m_standin.url("/media/sample.mp4") : videourl);
    // When a URL came back, the single header and the source are filled from the reply.
    if (!videourl.isEmpty()) {
        QCOMPARE(v.headers.size(), 1);
        QVERIFY(!v.source.isEmpty());
    }
    // Only what a transfer needs travels on this path.
    QVERIFY(v.fid.isEmpty() && v.token.isEmpty() && v.uid.isEmpty() && v.phone.isEmpty());
    QVERIFY(v.filename.isEmpty() && v.btih.isEmpty());
    // idx stays 0 even when the reply gives 5.
    QCOMPARE(v.idx, qint64(0));
    QCOMPARE(v.filesize, qint64(0));
    QCOMPARE(v.is_playing, false);
}

QTEST_GUILESS_MAIN(TestRequestCommonVideoUrl)
#include "tst_requestcommon_videourl.moc"
