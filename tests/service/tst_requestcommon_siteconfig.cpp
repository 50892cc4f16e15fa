// The API client against the local stand-in service: global/get_pc_web, the
// site configuration: served, asked ahead, its replies and its failures.

#include "requestcommonfixture.h"

class TestRequestCommonSiteConfig : public RequestCommonFixture
{
    Q_OBJECT

private slots:
    void siteConfigServed();
    void siteConfigAskedAhead();
    void siteConfigReplies_data();
    void siteConfigReplies();
    void siteConfigFailures_data();
    void siteConfigFailures();
};

void TestRequestCommonSiteConfig::siteConfigServed()
{
    RequestCommon client;
    const QString url = client.get_pc_web();
    QCOMPARE(url, m_standin.baseUrl());
    // The keyword and the four badge URLs are filled from the same reply as shared globals.
    QCOMPARE(global_clip_sign, QStringLiteral("quenlora-jump"));
    QCOMPARE(global_playlist_free, m_standin.url("/img/badge_free.png?w=48&h=20"));
    QCOMPARE(global_playlist_vip, m_standin.url("/img/badge_member.png?w=48&h=20"));
    QCOMPARE(global_playlist_eternal, m_standin.url("/img/badge_eternal.png?w=48&h=20"));
    QCOMPARE(global_playlist_svip, m_standin.url("/img/badge_supreme.png?w=48&h=20"));
    // A diamond banner is only logged and fills none of the badge globals.
    QVERIFY(logged("Found diamond banner:"));
    QCOMPARE(m_standin.apiRequests("global/get_pc_web").size(), 1);

    // The badge images are served.
    int status = 0;
    // httpGet writes the HTTP status into status and returns the raw body.
    const QByteArray png = m_standin.httpGet("/img/badge_free.png?w=48&h=20", &status);
    QCOMPARE(status, 200);
    QVERIFY(png.startsWith("\x89PNG"));
}

// Asked ahead, the request has gone out when the call returns, though the
// thread then stays busy (the main window builds the browser engine); the
// wait takes the answer that came meanwhile, and nothing is asked twice.
void TestRequestCommonSiteConfig::siteConfigAskedAhead()
{
    QVERIFY(m_standin.setScenario("global/get_pc_web", QJsonObject{{"hang", 1}}));
    RequestCommon client;
    // Asking twice must send only once, as the request and log counts below confirm.
    client.ask_pc_web();
    client.ask_pc_web();
    QThread::msleep(2000);
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(client.get_pc_web(), m_standin.baseUrl());
    // Had it gone out only at the wait, the answer would take the stand-in's second.
    QVERIFY2(waited.elapsed() < 1000, qPrintable(QString::number(waited.elapsed())));
    QVERIFY(m_standin.clearScenario("global/get_pc_web"));
    QCOMPARE(m_standin.apiRequests("global/get_pc_web").size(), 1);
    int sent = 0;
    // Counts send log lines to show that two asks and one wait produced a single send.
    for (const QString &line : std::as_const(g_log))
        sent += line.startsWith(QStringLiteral("get_pc_web jsonSendString:")) ? 1 : 0;
    QCOMPARE(sent, 1);

    // A quit before the wait ends the asked request; a later wait asks anew.
    QVERIFY(m_standin.setScenario("global/get_pc_web", QJsonObject{{"hang", 60}}));
    client.ask_pc_web();
    // The hang of 60 s would otherwise hold the next wait. After abortWait and clearing the
    // scenario, get_pc_web sends a new request and gets the prompt default answer.
    client.abortWait();
    QVERIFY(m_standin.clearScenario("global/get_pc_web"));
    QCOMPARE(client.get_pc_web(), m_standin.baseUrl());
}

// Columns hold the expected values; "=" means the built-in default stays.
void TestRequestCommonSiteConfig::siteConfigReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("free");
    QTest::addColumn<QString>("vip");
    QTest::addColumn<QString>("eternal");
    QTest::addColumn<QString>("svip");

    QTest::newRow("slash appended") << QByteArray(R"({"features":{"client_url":"http://a/b"}})")
                                    << "http://a/b/" << "=" << "=" << "=" << "=" << "=";
    QTest::newRow("slash kept") << QByteArray(R"({"features":{"client_url":"http://a/b/"}})")
                                << "http://a/b/" << "=" << "=" << "=" << "=" << "=";
    // An empty client_url counts as absent, so get_pc_web returns "" and no slash is added.
    QTest::newRow("empty url is no url") << QByteArray(R"({"features":{"client_url":""}})")
                                         << "" << "=" << "=" << "=" << "=" << "=";
    // A non-text URL is ignored, while the keyword in the same object is still read.
    QTest::newRow("url not a text") << QByteArray(R"({"features":{"client_url":7,"cipher_sigh":"k"}})")
                                    << "" << "k" << "=" << "=" << "=" << "=";
    // An empty keyword replaces the built-in default with "", unlike the URL case above.
    QTest::newRow("empty keyword") << QByteArray(R"({"features":{"cipher_sigh":""}})")
                                   << "" << "" << "=" << "=" << "=" << "=";
    // A non-text keyword also clears the default to "" rather than leaving it.
    QTest::newRow("keyword not a text") << QByteArray(R"({"features":{"cipher_sigh":{"a":1}}})")
                                        << "" << "" << "=" << "=" << "=" << "=";
    // The reply's code is not checked: a FAIL reply still sets the URL, the keyword and all four
    // badges.
    QTest::newRow("code FAIL is still used")
        << QByteArray(R"({"code":"FAIL","features":{"client_url":"http://a","cipher_sigh":"kw"},)"
                      R"("tags_banner":[{"user_tag":"free","banner_img":"F"},{"user_tag":"member","banner_img":"M"},)"
                      R"({"user_tag":"eternal","banner_img":"E"},{"user_tag":"supreme","banner_img":"S"}]})")
        << "http://a/" << "kw" << "F" << "M" << "E" << "S";
    // A later "free" entry overwrites an earlier one. user_tag is matched case-sensitively, so
    // "Free" is ignored, and "diamond" fills no badge.
    QTest::newRow("later entry wins, diamond and other case ignored")
        << QByteArray(R"({"tags_banner":[{"user_tag":"free","banner_img":"F1"},{"user_tag":"diamond","banner_img":"D"},)"
                      R"({"user_tag":"Free","banner_img":"X"},{"user_tag":"free","banner_img":"F2"}]})")
        << "" << "=" << "F2" << "=" << "=" << "=";
    // A supreme entry with a non-text image clears svip to "". Non-object entries and entries
    // lacking either key are skipped.
    QTest::newRow("image not a text, incomplete and non-object entries")
        << QByteArray(R"({"tags_banner":["free",{"user_tag":"member"},{"banner_img":"B"},{"user_tag":"supreme","banner_img":3}]})")
        << "" << "=" << "=" << "=" << "=" << "";
    // With the wrong container types, features and tags_banner are ignored whole and every default
    // stays.
    QTest::newRow("features not an object, banners not an array")
        << QByteArray(R"({"features":"http://a/","tags_banner":{"user_tag":"free","banner_img":"F"}})")
        << "" << "=" << "=" << "=" << "=" << "=";
}

void TestRequestCommonSiteConfig::siteConfigReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, url);
    QVERIFY(m_standin.setScenario("global/get_pc_web", QJsonObject{{"reply", parseObject(reply)}}));

    RequestCommon client;
    QCOMPARE(client.get_pc_web(), url);
    // The globals and column names are parallel arrays, and m_defaults is indexed in the same
    // order.
    const QString *globals[] = {&global_clip_sign, &global_playlist_free, &global_playlist_vip,
                                &global_playlist_eternal, &global_playlist_svip};
    const char *columns[] = {"clip", "free", "vip", "eternal", "svip"};
    for (int i = 0; i < 5; ++i) {
        // Reads each column by name, as QFETCH does, so the five checks can run in a loop.
        const QString expected = *static_cast<const QString *>(QTest::qData(columns[i], qMetaTypeId<QString>()));
        QCOMPARE(*globals[i], expected == "=" ? m_defaults[i] : expected);
    }
}

void TestRequestCommonSiteConfig::siteConfigFailures_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("line");
    QTest::newRow("not the wire form") << QJsonObject{{"garbage", true}} << "get_pc_web Error:";
    QTest::newRow("HTTP 500") << QJsonObject{{"http_status", 500}} << "get_pc_web Error:";
    QTest::newRow("dropped connection") << QJsonObject{{"drop", true}} << "get_pc_web Error:";
    QTest::newRow("no answer") << QJsonObject{{"hang", 4}} << "get_pc_web Error: request timed out";
    QTest::newRow("endless body") << QJsonObject{{"endless", true}} << "get_pc_web Error: reply too large";
}

void TestRequestCommonSiteConfig::siteConfigFailures()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, line);
    QVERIFY(m_standin.setScenario("global/get_pc_web", scenario));

    RequestCommon client;
    RequestCommon::Timeouts limits;
    // The default site-configuration limit is 15000 ms. It is lowered to 600 ms so the four-second
    // hang row times out quickly.
    QCOMPARE(limits.siteConfig, 15000);
    limits.siteConfig = 600;
    client.setTimeouts(limits);
    // Any failure returns an empty string and leaves the keyword and badge globals at their
    // defaults.
    QCOMPARE(client.get_pc_web(), QString());
    QVERIFY2(logged(line), qPrintable(g_log.join('\n')));
    QCOMPARE(global_clip_sign, m_defaults[0]);
    QCOMPARE(global_playlist_free, m_defaults[1]);
    QCOMPARE(global_playlist_svip, m_defaults[4]);
}

QTEST_GUILESS_MAIN(TestRequestCommonSiteConfig)
#include "tst_requestcommon_siteconfig.moc"
