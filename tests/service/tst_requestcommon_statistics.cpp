// The API client against the local stand-in service: the statistics reports,
// their bounds and their redirects.

#include "requestcommonfixture.h"

// Checks the statistics reports that RequestCommon posts to the access_data route: the player
// report and the shutdown report. The tests cover their exact bodies and headers, their time
// limits, the cap on reply size, and the refusal to follow redirects to another origin. Most tests
// read what reached the local service through m_standin.requests(). Others build their own
// QTcpServer to play a host that never answers or one that redirects. Tests that point
// global_stats_url or global_api_url elsewhere restore it themselves before their final checks.
class TestRequestCommonStatistics : public RequestCommonFixture
{
    Q_OBJECT

private slots:
    void playerReport_data();
    void playerReport();
    void shutDownReport_data();
    void shutDownReport();
    void shutDownReportGivesUp();
    void statisticsRepliesAreBounded();
    void redirectsOnlyOnTheSameOrigin_data();
    void redirectsOnlyOnTheSameOrigin();
};

void TestRequestCommonStatistics::playerReport_data()
{
    // status is the event name sent, fullRecord fills every optional field of video and info, and
    // success is the value the body must carry.
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("fullRecord");
    QTest::addColumn<int>("success");
    QTest::newRow("play_success") << "play_success" << true << 1;
    // Matching is case-sensitive: Play_success reports success 0.
    QTest::newRow("other case") << "Play_success" << true << 0;
    QTest::newRow("play_error") << "play_error" << true << 0;
    // With fullRecord false the optional fields keep their defaults, and the expected body below
    // is built from those same defaults.
    QTest::newRow("play_click_analyze, default records") << "play_click_analyze" << false << 0;
}

void TestRequestCommonStatistics::playerReport()
{
    QFETCH(QString, status);
    QFETCH(bool, fullRecord);
    QFETCH(int, success);

    // Token, Fid, Phone and btih are set on every row, so they appear in each expected body.
    MagnetVideo video;
    video.token = Token;
    video.fid = Fid;
    video.phone = Phone;
    video.btih = "ABCDEF";
    VideoReportInfo info;
    info.status = status;
    if (fullRecord) {
        video.videourl = "http://h/v.mp4";
        video.source = "src";
        video.idx = 3;
        video.is_enc = true;
        video.headers = QJsonArray{QJsonObject{{"key", "k"}, {"value", "v"}}};
        info.duration = 120;
        info.video_width = 1280;
        info.video_height = 720;
        info.video_bitrate = 800000;
        info.loading_time = 2;
        info.error_code1 = "loading failed";
    }

    RequestCommon client;
    // Seconds since epoch read before the call give a lower bound for the report's timestamp.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    client.video_player_report(video, info, "1700000000abcdef1234");
    // The log line names the status, so each row waits for its own report's answer.
    QVERIFY(waitForLog("video_player_report " + status + " Response Data:"));

    const QJsonArray all = m_standin.requests();
    // Exactly one request reached the service, marked kind stats at /access_data/.
    QCOMPARE(all.size(), 1);
    const QJsonObject entry = all.first().toObject();
    QCOMPARE(entry.value("kind").toString(), QStringLiteral("stats"));
    QCOMPARE(entry.value("path").toString(), QStringLiteral("/access_data/"));
    const QJsonObject headers = entry.value("headers").toObject();
    QCOMPARE(headerValue(headers, "Content-Type"), QStringLiteral("application/json"));
    // Statistics requests must carry no token and no Authorization header value.
    QCOMPARE(headerValue(headers, "token"), QString());
    QCOMPARE(headerValue(headers, "Authorization"), QString());

    const QJsonObject r = entry.value("body").toObject();
    const QString os = QSysInfo::productVersion();
    const qint64 ts = r.value("timestamp").toInteger();
    // timestamp must be a JSON number lying between before and the current time.
    QVERIFY(r.value("timestamp").isDouble() && ts >= before && ts <= QDateTime::currentSecsSinceEpoch());
    // raw_timestamp is the text of timestamp minus one: for 1700000005 it is "1700000004".
    // device_type is the OS version with ".0" appended, and device_id is derived from the first
    // running MAC address.
    const QJsonObject expected{
        {"data_type", "player"}, {"app_name", "quenlora_pc"}, {"app_version", "1.9.2"}, {"version_code", 1092},
        {"os_type", "Windows"}, {"os_version", os}, {"device_type", os + ".0"},
        {"device_id", RequestCommon::deviceIdFromMac(RequestCommon::firstRunningMacAddress())},
        {"channel", "webstore"}, {"timestamp", r.value("timestamp")}, {"raw_timestamp", QString::number(ts - 1)},
        {"raw_tendstamp", "588"}, {"token", Token}, {"phone", Phone}, {"unique_id", "1700000000abcdef1234"},
        {"status", status}, {"success", success}, {"error_code1", info.error_code1}, {"error_code2", ""},
        {"video_meta", QJsonObject{{"duration", info.duration}, {"video_width", info.video_width},
                                   {"video_height", info.video_height}, {"video_bitrate", info.video_bitrate}}},
        {"loading_time", info.loading_time}, {"low_url", ""}, {"video_url", video.videourl},
        {"source", video.source}, {"btih", "ABCDEF"}, {"idx", video.idx}, {"headers", video.headers},
        {"is_encrypted", video.is_enc}, {"player", "mpv-4.0.0"}};
    // Comparing keys first catches any extra or missing field; the loop then names the first key
    // whose value differs.
    QCOMPARE(r.keys(), expected.keys());
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QVERIFY2(r.value(it.key()) == it.value(), qPrintable(it.key()));
}

void TestRequestCommonStatistics::shutDownReport_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");
    // The flag picks the status: false gives crush_success, true gives crush_error. message is
    // sent as error_msg.
    QTest::newRow("as the main window sends it") << false << "" << "crush_success";
    QTest::newRow("error flag") << true << "崩溃" << "crush_error";
}

void TestRequestCommonStatistics::shutDownReport()
{
    QFETCH(bool, error);
    QFETCH(QString, message);
    QFETCH(QString, status);

    // The report's phone field is taken from global_phone, since crush_report takes no phone
    // argument.
    global_phone = Phone;
    RequestCommon client;
    client.crush_report(error, message); // returns once answered
    // Because crush_report blocks, logged is enough here without waiting; the log line spells the
    // flag as true or false.
    QVERIFY(logged(QStringLiteral("crush_report ") + (error ? "true" : "false") + " Response Data:"));

    const QJsonArray all = m_standin.requests();
    QCOMPARE(all.size(), 1);
    const QJsonObject entry = all.first().toObject();
    QCOMPARE(entry.value("path").toString(), QStringLiteral("/access_data/"));
    QCOMPARE(headerValue(entry.value("headers").toObject(), "token"), QString());
    const QJsonObject r = entry.value("body").toObject();
    const QString os = QSysInfo::productVersion();
    const qint64 ts = r.value("timestamp").toInteger();
    // The body's token is empty, and error_time repeats raw_timestamp, the timestamp minus one as
    // text.
    const QJsonObject expected{
        {"data_type", "crash"}, {"app_name", "quenlora_pc"}, {"app_version", "1.9.2"}, {"version_code", 1092},
        {"os_type", "Windows"}, {"os_version", os}, {"device_type", os + ".0"},
        {"device_id", RequestCommon::deviceIdFromMac(RequestCommon::firstRunningMacAddress())},
        {"channel", "webstore"}, {"timestamp", r.value("timestamp")}, {"raw_timestamp", QString::number(ts - 1)},
        {"token", ""}, {"phone", Phone}, {"error_msg", message}, {"error_time", QString::number(ts - 1)},
        {"status", status}};
    QVERIFY(ts > 1000000000 && ts < 10000000000); // seconds, not milliseconds
    QCOMPARE(r.keys(), expected.keys());
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QVERIFY2(r.value(it.key()) == it.value(), qPrintable(it.key()));
}

void TestRequestCommonStatistics::shutDownReportGivesUp()
{
    // A statistics host that takes the connection and never answers.
    QTcpServer silent;
    // Port 0 lets the system choose a free port, read back through serverPort.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket *> held;
    // Accepted sockets are kept in held and never read or answered, so the client's request stays
    // open until its own limit ends it.
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = silent.nextPendingConnection())
            held << s;
    });
    global_stats_url = QStringLiteral("http://127.0.0.1:%1/access_data/").arg(silent.serverPort());

    RequestCommon client;
    // The defaults are 3000 ms for the shutdown report and 30000 ms for other requests.
    QCOMPARE(client.timeouts().shutdownReport, 3000);
    QCOMPARE(client.timeouts().request, 30000);
    RequestCommon::Timeouts limits;
    // Lowering the shutdown limit to 500 ms keeps the test short, since crush_report blocks until
    // the limit passes.
    limits.shutdownReport = 500;
    client.setTimeouts(limits);
    client.crush_report(false, QString());
    // Restored right after the blocking call, before any check can fail and leave the URL pointing
    // at the silent server.
    global_stats_url = m_standin.url("/access_data/");
    QVERIFY2(logged("crush_report Error: request timed out"), qPrintable(g_log.join('\n')));
    // One connection shows the report was sent once within the limit.
    QCOMPARE(held.size(), 1);
}

// The statistics host answers with a body that never ends: both reports give
// up as failed requests, well before their time limits.
void TestRequestCommonStatistics::statisticsRepliesAreBounded()
{
    // endless makes the service stream a body with no end, so only a size cap can stop the read.
    QVERIFY(m_standin.setScenario("access_data", QJsonObject{{"endless", true}}));
    RequestCommon client;
    QElapsedTimer clock;
    clock.start();
    client.crush_report(true, QStringLiteral("boom"));
    QVERIFY2(logged("crush_report Error: reply too large"), qPrintable(g_log.join('\n')));
    // Failing inside the shutdown limit shows that the size cap ended the request, not the
    // timeout.
    QVERIFY(clock.elapsed() < client.timeouts().shutdownReport);

    MagnetVideo video;
    VideoReportInfo info;
    // Only the status is set; video and info otherwise keep their defaults.
    info.status = Event_play_success;
    client.video_player_report(video, info, "id");
    // The player report does not block, so waitForLog waits for its error line.
    QVERIFY2(waitForLog("video_player_report Error: reply too large"), qPrintable(g_log.join('\n')));
}

// Answers every request with 307 to target: a server that sends the
// request's body on to another host.
class Redirector : public QTcpServer
{
public:
    // Holds the redirect target; each accepted socket gets one answer, sent once a complete header
    // block has arrived.
    explicit Redirector(const QString &target) : m_target(target)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Bytes are gathered until the blank line that ends the HTTP headers has been
                    // seen.
                    m_seen += socket->readAll();
                    if (!m_seen.contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    // The answered property stops a later readyRead, such as one carrying body
                    // bytes, from writing a second response.
                    socket->setProperty("answered", true);
                    // 307 keeps the method and body, so a client that followed it would send the
                    // report's body on to the target.
                    socket->write("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + m_target.toUtf8()
                                  + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                // deleteLater on disconnect frees each socket once the exchange is over.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QString m_target;
    QByteArray m_seen;
};

void TestRequestCommonStatistics::redirectsOnlyOnTheSameOrigin_data()
{
    // statistics chooses which global URL is pointed at the redirector: the statistics URL or the
    // API URL.
    QTest::addColumn<bool>("statistics");
    QTest::newRow("API") << false;
    QTest::newRow("statistics") << true;
}

void TestRequestCommonStatistics::redirectsOnlyOnTheSameOrigin()
{
    QFETCH(bool, statistics);
    // The stand-in listens on another port: another origin.
    Redirector redirector(m_standin.url(statistics ? "/access_data/" : "/web_api/"));
    // listen with no port given takes a free one.
    QVERIFY(redirector.listen(QHostAddress::LocalHost));
    const QString hop = QStringLiteral("http://127.0.0.1:%1/").arg(redirector.serverPort());
    // Both globals are saved so that whichever one is overwritten below can be put back.
    const QString api = global_api_url;
    const QString stats = global_stats_url;
    (statistics ? global_stats_url : global_api_url) = hop + (statistics ? "access_data/" : "web_api/");

    RequestCommon client;
    if (statistics) {
        // On the statistics row, the refused redirect must show as an error line for crush_report.
        client.crush_report(true, QStringLiteral("boom"));
        QVERIFY2(logged("crush_report Error:"), qPrintable(g_log.join('\n')));
    } else {
        // On the API row, get_pc_web must return an empty text when the redirect is not followed.
        QCOMPARE(client.get_pc_web(), QString());
    }
    // Restored before the final check, which requires the service on the other port to have
    // received no request at all.
    global_api_url = api;
    global_stats_url = stats;
    // Nothing, the token and the body least of all, reached the other host.
    QCOMPARE(m_standin.requests(), QJsonArray());
}

QTEST_GUILESS_MAIN(TestRequestCommonStatistics)
#include "tst_requestcommon_statistics.moc"
