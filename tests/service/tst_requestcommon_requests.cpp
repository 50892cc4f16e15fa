// The API client against the local stand-in service: the envelope and the
// device id, what the service receives for every endpoint, failed replies, and
// a client destroyed while a request is out.

#include "requestcommonfixture.h"

// QtTest runs private slots in declaration order. global_device_id is process-wide state, which is
// why the order of these slots matters.
class TestRequestCommonRequests : public RequestCommonFixture
{
    Q_OBJECT

private slots:
    // Must stay first: nothing may have built an envelope before it.
    void deviceIdIsZeroBeforeFirstEnvelope();
    void deviceIdFromMac_data();
    void deviceIdFromMac();
    void envelopeAndDeviceId();
    void clipboardEventJson();
    void requestAsReceived_data();
    void requestAsReceived();
    void failedReplies_data();
    void failedReplies();
    void clientDestroyedWhileRequestInFlight();
};

void TestRequestCommonRequests::deviceIdIsZeroBeforeFirstEnvelope()
{
    // The global id keeps its initial form until some envelope is built. The first build stores
    // the same id it writes into the envelope.
    QCOMPARE(global_device_id, QStringLiteral("00000000-0000-0000-0000-000000000000"));
    const QJsonObject envelope = RequestCommon::buildCommonEnvelope();
    QCOMPARE(global_device_id, envelope.value("device_id").toString());
    QVERIFY(global_device_id != QStringLiteral("00000000-0000-0000-0000-000000000000"));
}

void TestRequestCommonRequests::deviceIdFromMac_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("id");
    // Expected values from an independent SHA-1 (Python's hashlib).
    QTest::newRow("no interface") << "00:00:00:00:00:00" << "85cce830-32eb-6bd3-9dde-a68e0be917e4";
    QTest::newRow("empty address") << "" << "da39a3ee-5e6b-4b0d-3255-bfef95601890";
    QTest::newRow("qemu nic") << "52:54:00:12:34:56" << "2bd5ac73-a129-9461-decd-4503ed1eec89";
    QTest::newRow("upper case") << "AA:BB:CC:DD:EE:FF" << "9ee9a721-a064-98df-89a7-488c1434594c";
    QTest::newRow("lower case differs") << "aa:bb:cc:dd:ee:ff" << "317060aa-70a5-a9e8-4602-61106ff8bc05";
}

void TestRequestCommonRequests::deviceIdFromMac()
{
    QFETCH(QString, mac);
    QFETCH(QString, id);
    QCOMPARE(RequestCommon::deviceIdFromMac(mac), id);
}

void TestRequestCommonRequests::envelopeAndDeviceId()
{
    // The test picks the expected MAC the same way the client must: the first interface, in
    // enumeration order, that is running and not loopback. It falls back to the all-zero address
    // when none qualifies.
    QString expectedMac = QStringLiteral("00:00:00:00:00:00");
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        if (!iface.flags().testFlag(QNetworkInterface::IsLoopBack) && iface.flags().testFlag(QNetworkInterface::IsRunning)) {
            expectedMac = iface.hardwareAddress();
            break;
        }
    }
    QCOMPARE(RequestCommon::firstRunningMacAddress(), expectedMac);

    // The envelope's timestamp must fall within these two readings. It is whole seconds, so a
    // second boundary between them is allowed.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QJsonObject e = RequestCommon::buildCommonEnvelope();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const QString os = QSysInfo::productVersion();
    // os_type is fixed as "Windows" whatever the host is. device_type is the product version with
    // ".0" appended, so "10" becomes "10.0". device_id is derived from the chosen MAC.
    const QJsonObject fixed{{"app_name", "quenlora_pc"}, {"app_version", "1.9.2"}, {"version_code", 1092},
                            {"os_type", "Windows"},      {"os_version", os},        {"channel", "webstore"},
                            {"device_type", os + ".0"},
                            {"device_id", RequestCommon::deviceIdFromMac(expectedMac)}};
    for (auto it = fixed.begin(); it != fixed.end(); ++it)
        QCOMPARE(e.value(it.key()), it.value());
    // The only key beyond the fixed ones is the timestamp.
    QCOMPARE(e.size(), fixed.size() + 1);
    QVERIFY(e.value("timestamp").isDouble());
    QVERIFY(e.value("timestamp").toInteger() >= before && e.value("timestamp").toInteger() <= after);
    QCOMPARE(global_device_id, e.value("device_id").toString());
    // The id uses lower-case hex only.
    QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                .match(global_device_id).hasMatch());
}

void TestRequestCommonRequests::clipboardEventJson()
{
    // The exact text pins compact output, with "event" written before "value".
    QCOMPARE(RequestCommon::clipboard_event_json("abcdef0123"), QStringLiteral(R"({"event":"clipboard","value":"abcdef0123"})"));
    const QString text = RequestCommon::clipboard_event_json("引号\"和\n换行");
    // A newline in the value is escaped rather than written raw, and the quote survives a round
    // trip through the JSON parser.
    QVERIFY(!text.contains('\n'));
    QCOMPARE(parseObject(text.toUtf8()).value("value").toString(), QStringLiteral("引号\"和\n换行"));
}

void TestRequestCommonRequests::requestAsReceived_data()
{
    // fields lists the body keys expected besides the envelope and request_type. headerToken is
    // the value expected in both the token and Authorization headers, empty where the endpoint
    // sends none.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("headerToken");

    const QJsonObject user{{"token", Token}, {"uid", Uid}};
    // Takes o by value and inserts or overwrites each key from more, so the shared base objects
    // stay unchanged.
    auto with = [](QJsonObject o, const QJsonObject &more) {
        for (auto it = more.begin(); it != more.end(); ++it)
            o.insert(it.key(), it.value());
        return o;
    };
    const QJsonObject video = with(user, {{"fid", Fid}, {"phone", Phone}});
    QTest::newRow("video url, play") << "video_play" << with(video, {{"action", "playvideo"}}) << Token;
    QTest::newRow("video url, page download") << "video_play_download_action" << with(video, {{"action", "download"}}) << Token;
    QTest::newRow("video url, transfer") << "video_download" << with(video, {{"action", "download"}}) << Token;
    // activate's signature is expected to echo global_channel, which the test sets to "chan-7".
    QTest::newRow("activate") << "activate" << QJsonObject{{"token", ""}, {"signature", "chan-7"}} << "";
    QTest::newRow("start-up information") << "at_start" << QJsonObject{{"token", ""}} << "";
    QTest::newRow("site configuration") << "pc_web" << QJsonObject{{"token", ""}} << "";
    QTest::newRow("channel url") << "open_url" << QJsonObject{{"token", ""}, {"str", "248"}} << "";
    QTest::newRow("user status") << "user_status" << user << "";
    QTest::newRow("pop-up") << "popups" << with(user, {{"popup_tag", "MOUI05_55"}}) << "";
    QTest::newRow("download complete") << "download_complete" << with(user, {{"fid", Fid}, {"source", "magnet"}}) << "";
    // playlist_all sends fixed paging and sorting: offset 0, limit 500, filename ascending and
    // empty filters.
    QTest::newRow("playlist all") << "playlist_all"
                                  << with(user, {{"path", Path}, {"order_by", "filename"}, {"order_mode", "asc"},
                                                 {"filter", ""}, {"offset", 0}, {"limit", 500}, {"name_filter", ""}})
                                  << Token;
    QTest::newRow("playlist like") << "playlist_like" << with(user, {{"path", Path}, {"fid", Fid}}) << Token;
    QTest::newRow("playlist three") << "playlist_three" << with(user, {{"path", Path}, {"fid", Fid}}) << Token;
}

void TestRequestCommonRequests::requestAsReceived()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, fields);
    QFETCH(QString, headerToken);

    // Sets the shared channel that the activate row expects back as its signature.
    global_channel = QStringLiteral("chan-7");
    const Endpoint ep = endpoint(name);
    RequestCommon client;
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ep.call(&client);
    QTRY_COMPARE_WITH_TIMEOUT(m_standin.apiRequests(ep.requestType).size(), 1, 15000);
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    const QJsonArray all = m_standin.requests();
    QCOMPARE(all.size(), 1); // one POST, nothing else
    const QJsonObject entry = all.first().toObject();
    QCOMPARE(entry.value("path").toString(), QStringLiteral("/web_api/"));
    QVERIFY2(!entry.contains("error"), qPrintable(entry.value("error").toString()));

    const QJsonObject headers = entry.value("headers").toObject();
    QCOMPARE(headerValue(headers, "Content-Type"), QStringLiteral("application/json"));
    QCOMPARE(headerValue(headers, "token"), headerToken);
    QCOMPARE(headerValue(headers, "Authorization"), headerToken);

    const QJsonObject body = entry.value("body").toObject();
    const QJsonObject envelope = RequestCommon::buildCommonEnvelope();
    // The body must hold exactly the envelope keys, the row's fields and request_type. Duplicates
    // are removed so a shared key counts once. The list is sorted because QJsonObject returns its
    // keys in sorted order.
    QStringList expectedKeys = envelope.keys() + fields.keys();
    expectedKeys << "request_type";
    expectedKeys.removeDuplicates();
    expectedKeys.sort();
    QCOMPARE(body.keys(), expectedKeys);
    QCOMPARE(body.value("request_type").toString(), ep.requestType);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        QVERIFY2(body.value(it.key()) == it.value(), qPrintable(it.key()));
    // Each envelope field except timestamp is compared with a freshly built envelope. The
    // timestamp is checked against the before and after readings instead.
    for (const char *key : {"app_name", "app_version", "version_code", "os_type", "os_version", "channel",
                               "device_id", "device_type"})
        QCOMPARE(body.value(key), envelope.value(key));
    QVERIFY(body.value("timestamp").isDouble());
    const qint64 seconds = body.value("timestamp").toInteger();
    QVERIFY2(seconds >= before && seconds <= after, qPrintable(QString::number(seconds)));
}

// Scenario rows: the endpoint, the stand-in's behaviour, the line that ends
// the handler's work and how many answers the caller gets.
void TestRequestCommonRequests::failedReplies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("answers");

    const QJsonObject fail{{"code", "FAIL"}}, noCode{{"drop_field", "code"}}, garbage{{"garbage", true}},
        http500{{"http_status", 500}}, drop{{"drop", true}}, hang{{"hang", 4}}, endless{{"endless", true}};

    struct Labelled { const char *name; const char *label; };
    // Handlers with the standard lines.
    for (const Labelled &e : {Labelled{"at_start", "at_start_client"}, Labelled{"popups", "get_popups_client"},
                              Labelled{"activate", "activate_client"},
                              Labelled{"download_complete", "download_complete_client"},
                              Labelled{"playlist_all", "get_playlist_all"},
                              Labelled{"playlist_like", "get_playlist_like"},
                              Labelled{"playlist_three", "get_playlist_three"}}) {
        const QString l = QString::fromLatin1(e.label);
        // Returns the row named with the handler's label and the case, so each stream below
        // continues that row's columns.
        auto row = [&](const char *what) -> QTestData & { return QTest::newRow(qPrintable(l + ", " + what)); };
        // Every failure for these handlers ends in a log line and no signal at all.
        row("code FAIL") << e.name << fail << l + " failed: code=FAIL" << 0;
        row("no code") << e.name << noCode << l + " JSON does not contain 'code' field." << 0;
        row("not the wire form") << e.name << garbage << l + " Error:" << 0;
        row("HTTP 500") << e.name << http500 << l + " Error:" << 0;
        row("dropped connection") << e.name << drop << l + " Error:" << 0;
        row("no answer") << e.name << hang << l + " Error: request timed out" << 0;
        row("endless body") << e.name << endless << l + " Error: reply too large" << 0;
    }
    // The user status lines carry no label except the failure line.
    QTest::newRow("user status, code FAIL") << "user_status" << fail << "get_user_status_client failed: code=FAIL" << 0;
    QTest::newRow("user status, no code") << "user_status" << noCode << "JSON does not contain 'code' field." << 0;
    QTest::newRow("user status, not the wire form") << "user_status" << garbage << "get_user_status_client Error:" << 0;
    QTest::newRow("user status, HTTP 500") << "user_status" << http500 << "Error:" << 0;
    QTest::newRow("user status, no answer") << "user_status" << hang << "Error: request timed out" << 0;
    // The video URL handlers do not test "code": a reply with a URL is an answer.
    QTest::newRow("video play, code FAIL") << "video_play" << fail << "Video URL:" << 1;
    QTest::newRow("video play, no code") << "video_play" << noCode << "Video URL:" << 1;
    QTest::newRow("video play, not the wire form") << "video_play" << garbage << "get_video_url Error:" << 0;
    QTest::newRow("video play, HTTP 500") << "video_play" << http500 << "Error:" << 0;
    QTest::newRow("video play, dropped connection") << "video_play" << drop << "Error:" << 0;
    QTest::newRow("video play, no answer") << "video_play" << hang << "Error: request timed out" << 0;
    QTest::newRow("video play, endless body") << "video_play" << endless << "Error: reply too large" << 0;
    // A transfer gets exactly one record, whatever happened.
    QTest::newRow("video download, not the wire form") << "video_download" << garbage << "get_video_url_download Error:" << 1;
    QTest::newRow("video download, HTTP 500") << "video_download" << http500 << "Error:" << 1;
    QTest::newRow("video download, dropped connection") << "video_download" << drop << "Error:" << 1;
    QTest::newRow("video download, no answer") << "video_download" << hang << "Error: request timed out" << 1;
    QTest::newRow("video download, endless body") << "video_download" << endless << "Error: reply too large" << 1;
    QTest::newRow("channel url, not the wire form") << "open_url" << garbage << "get_open_url Error:" << 0;
}

void TestRequestCommonRequests::failedReplies()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, line);
    QFETCH(int, answers);

    const Endpoint ep = endpoint(name);
    QVERIFY(m_standin.setScenario(ep.requestType, scenario));
    RequestCommon client;
    // Only the request limit is shortened, and only for hang rows. Every other row runs under the
    // default limits.
    RequestCommon::Timeouts shortLimits;
    shortLimits.request = 600;
    if (scenario.contains("hang"))
        client.setTimeouts(shortLimits);
    std::unique_ptr<QSignalSpy> spy;
    // Endpoints without a signal leave spy null and count as zero answers.
    if (ep.signal)
        spy = std::make_unique<QSignalSpy>(&client, ep.signal);

    // A player waiting for the address hears of every failure: no answer
    // ends its start as a refusal does.
    QSignalSpy playErrors(&client, &RequestCommon::signal_get_video_url_error);
    ep.call(&client);
    // On failure the whole captured log is printed.
    QVERIFY2(waitForLog(line), qPrintable(g_log.join('\n')));
    QCOMPARE(spy ? int(spy->size()) : 0, answers);
    if (name == "video_play")
        QTRY_COMPARE_WITH_TIMEOUT(int(playErrors.size()), answers == 0 ? 1 : 0, 5000);
    // For download rows caused by transport or parse failures, the single record carries an empty
    // video URL.
    if (name == "video_download" && answers == 1 && !scenario.contains("code") && !scenario.contains("drop_field"))
        QCOMPARE(spy->first().first().value<MagnetVideo>().videourl, QString());
}

void TestRequestCommonRequests::clientDestroyedWhileRequestInFlight()
{
    // Each request is held one second. The playlist reply is also malformed, so a handler still
    // running for the deleted client would log an Error line.
    QVERIFY(m_standin.setScenario("global/get_popups_client", QJsonObject{{"hang", 1}}));
    QVERIFY(m_standin.setScenario("cloud/get_video_url", QJsonObject{{"hang", 1}}));
    QVERIFY(m_standin.setScenario("cloud/get_files_h5", QJsonObject{{"garbage", true}, {"hang", 1}}));

    auto *doomed = new RequestCommon;
    QSignalSpy doomedAnswers(doomed, &RequestCommon::signal_MagnetVideo);
    doomed->get_popups_client(Token, Uid, "MOUI05_55", DownloadPopup);
    doomed->get_video_url_download(Token, Fid, Uid, Phone, false);
    doomed->get_playlist_all(Token, Uid, Fid, Path);
    QTRY_COMPARE_WITH_TIMEOUT(m_standin.requests().size(), 3, 15000);
    delete doomed;

    // A later request on another client, held up the same way, finishes after them.
    RequestCommon survivor;
    QSignalSpy spy(&survivor, &RequestCommon::signal_popups_client);
    survivor.get_popups_client(Token, Uid, "MOUI05_55", DownloadPopup);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 15000);
    // Runs any pending deferred deletions before the checks, so cleanup that could still trigger
    // handlers happens first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The spy outlives the client it watched and still reports zero answers.
    QCOMPARE(doomedAnswers.size(), 0);
    QVERIFY(!logged("get_playlist_all Error:"));
    QCOMPARE(spy.size(), 1);
}

QTEST_GUILESS_MAIN(TestRequestCommonRequests)
#include "tst_requestcommon_requests.moc"
