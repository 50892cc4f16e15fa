// The API client against the local stand-in service: start-up, channel, user
// status, pop-ups, download completion.

#include "requestcommonfixture.h"

// Drives RequestCommon against the local test service through its start-up, channel URL, user
// status, pop-up and download-completion calls. Each test builds a fresh client and checks the
// outcome in one of two ways: a QSignalSpy on one of the client's signals, or the captured log
// lines. Before a call, m_standin.setScenario can replace a route's answer with a whole reply, a
// dropped field or a hang. m_standin.apiRequests shows what actually reached the service.
// QTRY_COMPARE_WITH_TIMEOUT waits up to 15000 ms for signals, while logged only looks at lines
// already captured.
class TestRequestCommonStartUp : public RequestCommonFixture
{
    Q_OBJECT

private slots:
    void startUpInformation();
    void failedInstallAnnouncementDoesNotStopStartUp();
    void channelUrlIsOnlyLogged();
    void userStatus_data();
    void userStatus();
    void popupCarriesWholeReplyAndType();
    void downloadCompletionIsOnlyLogged();
};

void TestRequestCommonStartUp::startUpInformation()
{
    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_at_start_client);
    client.at_start_client();
    // Waits for the single emission; its one argument is the reply as text.
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 15000);
    const QString text = spy.first().first().toString();
    // No newline means the reply is passed on as compact JSON rather than indented.
    QVERIFY(!text.contains('\n'));
    const QJsonObject result = parseObject(text.toUtf8());
    QCOMPARE(result.value("code").toString(), QStringLiteral("SUCCESS"));
    QCOMPARE(result.value("last_version").toObject().value("version_code").toInt(), 1092);
    QVERIFY(result.value("features").toObject().contains("web_url"));

    // Passed on whole even when it holds nothing the tray menu reads.
    QVERIFY(m_standin.setScenario("global/at_start_client", QJsonObject{{"reply", QJsonObject{{"code", "SUCCESS"}, {"x", 1}}}}));
    // The same client and spy are reused, so the count goes from 1 to 2 and spy.at(1) holds this
    // second reply.
    client.at_start_client();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 15000);
    // The exact text shows the served object is forwarded whole and compact, including the key x
    // that nothing else reads.
    QCOMPARE(spy.at(1).first().toString(), QStringLiteral(R"({"code":"SUCCESS","x":1})"));
}

void TestRequestCommonStartUp::failedInstallAnnouncementDoesNotStopStartUp()
{
    // The service is told to hang on activate_client, so that announcement stays open while
    // start-up goes on.
    QVERIFY(m_standin.setScenario("global/activate_client", QJsonObject{{"hang", 60}}));
    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_at_start_client);
    // global_channel is cleared before the announcement; its body is then expected to carry an
    // empty signature.
    global_channel.clear();
    client.activate_client();
    // at_start_client is sent while activate_client is still pending; its signal arriving shows
    // the pending request does not hold it back.
    client.at_start_client();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 15000);
    // No response or error line for activate_client yet, so start-up finished before the
    // announcement resolved.
    QVERIFY(!logged("activate_client Response:") && !logged("activate_client Error:")); // still unanswered
    const QJsonArray announced = m_standin.apiRequests("global/activate_client");
    // Exactly one announcement reached the service.
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.first().toObject().value("body").toObject().value("signature"), QJsonValue(""));
}

void TestRequestCommonStartUp::channelUrlIsOnlyLogged()
{
    RequestCommon client;
    client.get_open_url();
    // The result is checked only through the log: waitForLog blocks until the line appears, then
    // logged matches the full URL built on the service's address.
    QVERIFY(waitForLog("get_open_url E_OPEN_URL str:"));
    QVERIFY(logged("get_open_url E_OPEN_URL str: " + m_standin.url("/qt170/?channel=248")));
}

void TestRequestCommonStartUp::userStatus_data()
{
    // Each row gives a scenario to install (empty means the default reply) and the usertag that
    // signal_getUserStatus must carry.
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("usertag");
    QTest::newRow("served") << QJsonObject() << "member";
    // A missing user_tag and a numeric user_tag both give an empty text rather than a failure.
    QTest::newRow("no user_tag") << QJsonObject{{"drop_field", "user_tag"}} << "";
    QTest::newRow("user_tag not a text") << QJsonObject{{"reply", QJsonObject{{"code", "SUCCESS"}, {"user_tag", 3}}}} << "";
}

void TestRequestCommonStartUp::userStatus()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, usertag);
    // An empty scenario skips setScenario, so the served row gets the default reply, whose tag is
    // member.
    if (!scenario.isEmpty())
        QVERIFY(m_standin.setScenario("user/get_user_status_client", scenario));
    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_getUserStatus);
    client.get_user_status_client(Token, Uid);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 15000);
    QCOMPARE(spy.first().first().toString(), usertag);
    // Every captured line is checked: this call must log neither its response nor its request
    // body, and qPrintable shows the offending line.
    for (const QString &line : std::as_const(g_log))
        QVERIFY2(!line.contains("Response:") && !line.contains("jsonSendString:"), qPrintable(line));
}

void TestRequestCommonStartUp::popupCarriesWholeReplyAndType()
{
    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_popups_client);
    // The type travels back as it was given, whatever the tag.
    client.get_popups_client(Token, Uid, "MOUI05_55", DownloadPopup);
    // Same tag, two PopupsType values; each must come back once with its own reply.
    client.get_popups_client(Token, Uid, "MOUI05_55", DragPopup);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 15000);
    QList<int> types;
    // Replies may arrive in either order, so the types are collected and sorted before comparing.
    for (const QList<QVariant> &args : spy) {
        const QString popdata = args.at(0).toString();
        QVERIFY(!popdata.contains('\n') && !popdata.contains("  "));
        const QJsonObject reply = parseObject(popdata.toUtf8());
        QCOMPARE(reply.value("code").toString(), QStringLiteral("SUCCESS"));
        QCOMPARE(reply.value("popup").toObject().value("popup_tag").toString(), QStringLiteral("MOUI05_55"));
        // Re-serialising the parsed reply compactly must reproduce popdata exactly, so the whole
        // reply is passed on in compact form.
        QCOMPARE(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)), popdata);
        // Logged as the log rule shows it (its image addresses without their query).
        QVERIFY(logged("get_popups_client Response: "
                       + QString::fromUtf8(QJsonDocument(logtext::masked(reply)).toJson(QJsonDocument::Compact))));
        // The second signal argument carries the PopupsType, cast to int so it can be sorted.
        types << int(args.at(1).value<PopupsType>());
    }
    std::sort(types.begin(), types.end());
    QCOMPARE(types, (QList<int>{1, 2}));
    QVERIFY(logged("get_popups_client SUCCESS:"));
}

void TestRequestCommonStartUp::downloadCompletionIsOnlyLogged()
{
    RequestCommon client;
    // The spy is attached before the call, so any emission of signal_MagnetVideo from download
    // completion would be counted.
    QSignalSpy any(&client, &RequestCommon::signal_MagnetVideo);
    client.download_complete_client(Token, Fid, Uid, "magnet");
    QVERIFY(waitForLog("download_complete_client SUCCESS:"));
    QVERIFY(logged("download_complete_client Response:"));
    // Checked only after the SUCCESS line, once the reply has been handled.
    QCOMPARE(any.size(), 0);
}

QTEST_GUILESS_MAIN(TestRequestCommonStartUp)
#include "tst_requestcommon_startup.moc"
