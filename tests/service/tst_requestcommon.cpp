// The API client against the local stand-in service: what the service
// receives for every endpoint, and what each reply turns into.

#include "globals.h"
#include "logtext.h"
#include "records.h"
#include "replyfields.h"
#include "requestcommon.h"
#include "standinprocess.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Every debug line the client writes, for the lines the handlers promise.
QStringList g_log;
// Holds whatever handler was installed before captureMessage. Warnings and worse still reach it,
// and cleanupTestCase puts it back when the run ends.
QtMessageHandler g_previousHandler = nullptr;

// Keeps the text of every message, whatever its type, so tests can match debug lines the client
// writes. Only types other than debug and info go on to the previous handler, so the client's
// chatter stays out of the test output while warnings still show. With no previous handler,
// nothing is forwarded.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The log grows for the whole test function; init clears it before each function and each data
    // row, so a match never comes from an earlier row.
    g_log.append(message);
    // With no previous handler, nothing is forwarded.
    if (type != QtDebugMsg && type != QtInfoMsg && g_previousHandler)
        g_previousHandler(type, context, message);
}

// Matches by prefix against any line in any order. The start "get_pc_web Error:" therefore accepts
// "get_pc_web Error: request timed out" and every other error text after it.
bool logged(const QString &start)
{
    for (const QString &line : std::as_const(g_log))
        if (line.startsWith(start))
            return true;
    return false;
}

// qWaitFor runs the event loop between checks, so replies delivered on this thread are handled
// while the test waits. Returns false once the timeout, 15 s by default, passes without a matching
// line.
bool waitForLog(const QString &start, int timeoutMs = 15000)
{
    return QTest::qWaitFor([&] { return logged(start); }, timeoutMs);
}

// An invalid document from fromJson yields an empty object here rather than an error, so a bad
// reply shows up as missing fields in the comparisons.
QJsonObject parseObject(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// HTTP header names are case-insensitive, so the lookup ignores case and takes the first match.
// The "<absent>" text tells a missing header apart from one sent empty: an expected "" or
// QString() passes only when the header was sent with an empty value.
QString headerValue(const QJsonObject &headers, const QString &name)
{
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    return QStringLiteral("<absent>");
}

// The same fixed arguments go into each endpoint call and into the expected request fields, so the
// two must stay in step.
const QString Token = QStringLiteral("tok-123");
const QString Uid = QStringLiteral("u-9");
const QString Fid = QStringLiteral("f-42");
const QString Phone = QStringLiteral("13800000000");
// Holds non-ASCII text, so its round trip through the request body and the playlist items checks
// it arrives unchanged.
const QString Path = QStringLiteral("/电影/剧集");

// One asynchronous endpoint as a test drives it.
struct Endpoint
{
    QString requestType;
    // Calls the client method with fixed arguments; requestAsReceived_data spells out the fields
    // these arguments must produce.
    std::function<void(RequestCommon *)> call;
    // Stays null for endpoints whose replies are only logged; failedReplies then builds no spy and
    // expects zero answers.
    const char *signal = nullptr; // SIGNAL() of its answer, if any
};

// Maps a row name to its endpoint. Three names share "cloud/get_video_url" but differ in the play
// flag or in the method called. An unknown name aborts the whole run through qFatal instead of
// letting a misspelt row pass; the return after it only satisfies the compiler.
Endpoint endpoint(const QString &name)
{
    if (name == "video_play")
        return {"cloud/get_video_url",
                [](RequestCommon *r) { r->get_video_url(Token, Fid, Uid, Phone, true, "名字.mp4", 1234); },
                SIGNAL(signal_MagnetVideo(MagnetVideo))};
    // Same method as "video_play" with the play flag false; requestAsReceived expects the action
    // "download" for it.
    if (name == "video_play_download_action")
        return {"cloud/get_video_url",
                [](RequestCommon *r) { r->get_video_url(Token, Fid, Uid, Phone, false, "名字.mp4", 1234); },
                SIGNAL(signal_MagnetVideo(MagnetVideo))};
    // A separate method on the same request type; failedReplies expects it to answer exactly once
    // even when the request fails.
    if (name == "video_download")
        return {"cloud/get_video_url",
                [](RequestCommon *r) { r->get_video_url_download(Token, Fid, Uid, Phone, false); },
                SIGNAL(signal_MagnetVideo(MagnetVideo))};
    if (name == "activate")
        return {"global/activate_client", [](RequestCommon *r) { r->activate_client(); }};
    if (name == "at_start")
        return {"global/at_start_client", [](RequestCommon *r) { r->at_start_client(); },
                SIGNAL(signal_at_start_client(QString))};
    if (name == "pc_web")
        return {"global/get_pc_web", [](RequestCommon *r) { r->get_pc_web(); }};
    if (name == "open_url")
        return {"global/get_channel_url", [](RequestCommon *r) { r->get_open_url(); }};
    if (name == "user_status")
        return {"user/get_user_status_client", [](RequestCommon *r) { r->get_user_status_client(Token, Uid); },
                SIGNAL(signal_getUserStatus(QString))};
    // The popup type given here is the one the answer signal must carry back, as
    // popupCarriesWholeReplyAndType checks.
    if (name == "popups")
        return {"global/get_popups_client",
                [](RequestCommon *r) { r->get_popups_client(Token, Uid, "MOUI05_55", DownloadPopup); },
                SIGNAL(signal_popups_client(QString, PopupsType))};
    if (name == "download_complete")
        return {"cloud/download_complete_client",
                [](RequestCommon *r) { r->download_complete_client(Token, Fid, Uid, "magnet"); }};
    if (name == "playlist_all")
        return {"cloud/get_files_h5", [](RequestCommon *r) { r->get_playlist_all(Token, Uid, Fid, Path); },
                SIGNAL(signal_get_playlist_all(QString, QString, QList<PlaylistItem>))};
    if (name == "playlist_like")
        return {"cloud/files_recom_h5", [](RequestCommon *r) { r->get_playlist_like(Token, Uid, Fid, Path); },
                SIGNAL(signal_get_playlist_like(QString, QString, QList<PlaylistItem>))};
    if (name == "playlist_three")
        return {"cloud/get_files_play_h5", [](RequestCommon *r) { r->get_playlist_three(Token, Uid, Fid, Path); },
                SIGNAL(signal_get_playlist_three(QString, QString, QList<PlaylistItem>))};
    // qFatal does not return, so an unknown name ends the run here.
    qFatal("unknown endpoint %s", qPrintable(name));
    return {};
}

// Keeps the order and duplicates of the list, so comparisons catch reordering and entries that
// were dropped or repeated.
QStringList fidsOf(const QList<PlaylistItem> &items)
{
    QStringList out;
    for (const PlaylistItem &item : items)
        out << item.fid;
    return out;
}

// One character per item in list order. Three items where the first and third are current give
// "101", as in the row "all, two entries current".
QString currentFlagsOf(const QList<PlaylistItem> &items)
{
    QString out;
    for (const PlaylistItem &item : items)
        out += item.is_current ? '1' : '0';
    return out;
}

} // namespace

class TestRequestCommon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    // Must stay first: nothing may have built an envelope before it.
    void deviceIdIsZeroBeforeFirstEnvelope();
    // Checks the id against fixed addresses without touching the network interfaces.
    void deviceIdFromMac_data();
    void deviceIdFromMac();
    void envelopeAndDeviceId();
    void clipboardEventJson();

    void requestAsReceived_data();
    void requestAsReceived();
    void failedReplies_data();
    void failedReplies();

    void videoUrlForPlaying();
    void videoUrlReplies_data();
    void videoUrlReplies();
    void videoUrlDownloadPath_data();
    void videoUrlDownloadPath();

    void siteConfigServed();
    void siteConfigAskedAhead();
    void siteConfigReplies_data();
    void siteConfigReplies();
    void siteConfigFailures_data();
    void siteConfigFailures();

    void startUpInformation();
    void failedInstallAnnouncementDoesNotStopStartUp();
    void channelUrlIsOnlyLogged();
    void userStatus_data();
    void userStatus();
    void popupCarriesWholeReplyAndType();
    void downloadCompletionIsOnlyLogged();

    void playlistsServed();
    void playlistReplies_data();
    void playlistReplies();
    void playlistItemFields_data();
    void playlistItemFields();

    void playerReport_data();
    void playerReport();
    void shutDownReport_data();
    void shutDownReport();
    void shutDownReportGivesUp();
    void statisticsRepliesAreBounded();
    void redirectsOnlyOnTheSameOrigin_data();
    void redirectsOnlyOnTheSameOrigin();

    // Deletes a client while three of its requests are still pending.
    void clientDestroyedWhileRequestInFlight();

private:
    // Puts back the five globals captured in initTestCase. get_pc_web overwrites them, and later
    // rows compare against the defaults, so a change must not leak into the next row.
    void restoreGlobals();

    // Started once in initTestCase and reset in init; every request URL the client uses points at
    // it unless a test redirects one for a while.
    StandinProcess m_standin;
    // The order of the five entries matches the "clip", "free", "vip", "eternal" and "svip"
    // columns that siteConfigReplies walks by index.
    QString m_defaults[5]; // clip sign and the four badges as the program starts
};

void TestRequestCommon::initTestCase()
{
    registerRecordTypes();
    // Keeps the old handler so captureMessage can forward to it and cleanupTestCase can restore
    // it.
    g_previousHandler = qInstallMessageHandler(captureMessage);
    QVERIFY(m_standin.start());
    global_api_url = m_standin.url("/web_api/");
    global_stats_url = m_standin.url("/access_data/");
    // Captured before any get_pc_web call can overwrite them; restoreGlobals and the "=" columns
    // compare against these values.
    m_defaults[0] = global_clip_sign;
    m_defaults[1] = global_playlist_free;
    m_defaults[2] = global_playlist_vip;
    m_defaults[3] = global_playlist_eternal;
    m_defaults[4] = global_playlist_svip;
}

// QtTest calls this before each test function and each data row. A failed reset stops the row at
// once, since scenarios or recorded requests left from an earlier row would skew every count.
void TestRequestCommon::init()
{
    QVERIFY(m_standin.reset());
    g_log.clear();
    restoreGlobals();
}

// Undoes the handler installed in initTestCase.
void TestRequestCommon::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
}

// The order must match m_defaults.
void TestRequestCommon::restoreGlobals()
{
    global_clip_sign = m_defaults[0];
    global_playlist_free = m_defaults[1];
    global_playlist_vip = m_defaults[2];
    global_playlist_eternal = m_defaults[3];
    global_playlist_svip = m_defaults[4];
}

// ---------------------------------------------------------------------------
// Envelope and device id

void TestRequestCommon::deviceIdIsZeroBeforeFirstEnvelope()
{
    // Only the first envelope built sets the global device id, so this check depends on no earlier
    // test having built one; QtTest runs slots in declaration order.
    QCOMPARE(global_device_id, QStringLiteral("00000000-0000-0000-0000-000000000000"));
    // Building the envelope is what stores the id in the global; afterwards the global and the
    // envelope's device_id must agree.
    const QJsonObject envelope = RequestCommon::buildCommonEnvelope();
    QCOMPARE(global_device_id, envelope.value("device_id").toString());
    QVERIFY(global_device_id != QStringLiteral("00000000-0000-0000-0000-000000000000"));
}

void TestRequestCommon::deviceIdFromMac_data()
{
    // The id is derived from the address text exactly as given. The upper- and lower-case rows for
    // one address expect different ids, so the function must not normalise case.
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("id");
    // Expected values from an independent SHA-1 (Python's hashlib).
    QTest::newRow("no interface") << "00:00:00:00:00:00" << "85cce830-32eb-6bd3-9dde-a68e0be917e4";
    QTest::newRow("empty address") << "" << "da39a3ee-5e6b-4b0d-3255-bfef95601890";
    QTest::newRow("qemu nic") << "52:54:00:12:34:56" << "2bd5ac73-a129-9461-decd-4503ed1eec89";
    QTest::newRow("upper case") << "AA:BB:CC:DD:EE:FF" << "9ee9a721-a064-98df-89a7-488c1434594c";
    QTest::newRow("lower case differs") << "aa:bb:cc:dd:ee:ff" << "317060aa-70a5-a9e8-4602-61106ff8bc05";
}

// A static call that needs no client and no network interface.
void TestRequestCommon::deviceIdFromMac()
{
    QFETCH(QString, mac);
    QFETCH(QString, id);
    QCOMPARE(RequestCommon::deviceIdFromMac(mac), id);
}

void TestRequestCommon::envelopeAndDeviceId()
{
    // Mirrors the rule the client is expected to follow: the first interface in allInterfaces
    // order that is running and not loopback. When there is none, it falls back to the same text
    // as the "no interface" row above.
    QString expectedMac = QStringLiteral("00:00:00:00:00:00");
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        if (!iface.flags().testFlag(QNetworkInterface::IsLoopBack) && iface.flags().testFlag(QNetworkInterface::IsRunning)) {
            expectedMac = iface.hardwareAddress();
            break;
        }
    }
    // Any difference in order or filter between the client and the loop above shows up here, not
    // as a wrong device id later.
    QCOMPARE(RequestCommon::firstRunningMacAddress(), expectedMac);

    // Bracketing the build with two readings in whole seconds lets the timestamp be checked
    // without a fixed clock. A millisecond value would lie far above after and fail.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QJsonObject e = RequestCommon::buildCommonEnvelope();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const QString os = QSysInfo::productVersion();
    // device_type is the OS product version with ".0" appended; for example, a product version
    // "11" gives "11.0".
    const QJsonObject fixed{{"app_name", "quenlora_pc"}, {"app_version", "1.9.2"}, {"version_code", 1092},
                            {"os_type", "Windows"},      {"os_version", os},        {"channel", "webstore"},
                            {"device_type", os + ".0"},
                            {"device_id", RequestCommon::deviceIdFromMac(expectedMac)}};
    for (auto it = fixed.begin(); it != fixed.end(); ++it)
        QCOMPARE(e.value(it.key()), it.value());
    // Exactly one key beyond the fixed ones, the timestamp, so any extra field in the envelope
    // fails here.
    QCOMPARE(e.size(), fixed.size() + 1);
    QVERIFY(e.value("timestamp").isDouble());
    // The timestamp travels as a JSON number, which QJsonValue holds as a double; toInteger reads
    // it back as seconds.
    QVERIFY(e.value("timestamp").toInteger() >= before && e.value("timestamp").toInteger() <= after);
    QCOMPARE(global_device_id, e.value("device_id").toString());
    // Lowercase hex in 8-4-4-4-12 groups; upper case or other lengths fail.
    QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                .match(global_device_id).hasMatch());
}

void TestRequestCommon::clipboardEventJson()
{
    // The exact text is compared, so the output must be compact, with no spaces or line breaks.
    QCOMPARE(RequestCommon::clipboard_event_json("abcdef0123"), QStringLiteral(R"({"event":"clipboard","value":"abcdef0123"})"));
    // A quote and a newline in the value must be escaped: the text keeps no raw newline, and
    // parsing it gives back the original value.
    const QString text = RequestCommon::clipboard_event_json("引号\"和\n换行");
    QVERIFY(!text.contains('\n'));
    QCOMPARE(parseObject(text.toUtf8()).value("value").toString(), QStringLiteral("引号\"和\n换行"));
}

// ---------------------------------------------------------------------------
// What the service receives

void TestRequestCommon::requestAsReceived_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("headerToken");

    // The two user fields that most endpoints send; `with` copies its first argument and adds or
    // overwrites the keys of the second.
    const QJsonObject user{{"token", Token}, {"uid", Uid}};
    auto with = [](QJsonObject o, const QJsonObject &more) {
        for (auto it = more.begin(); it != more.end(); ++it)
            o.insert(it.key(), it.value());
        return o;
    };
    const QJsonObject video = with(user, {{"fid", Fid}, {"phone", Phone}});
    QTest::newRow("video url, play") << "video_play" << with(video, {{"action", "playvideo"}}) << Token;
    QTest::newRow("video url, page download") << "video_play_download_action" << with(video, {{"action", "download"}}) << Token;
    QTest::newRow("video url, transfer") << "video_download" << with(video, {{"action", "download"}}) << Token;
    // The signature carries the global_channel set in requestAsReceived. The empty headerToken
    // means the token and Authorization headers must be sent with empty values, not left out.
    QTest::newRow("activate") << "activate" << QJsonObject{{"token", ""}, {"signature", "chan-7"}} << "";
    QTest::newRow("start-up information") << "at_start" << QJsonObject{{"token", ""}} << "";
    QTest::newRow("site configuration") << "pc_web" << QJsonObject{{"token", ""}} << "";
    QTest::newRow("channel url") << "open_url" << QJsonObject{{"token", ""}, {"str", "248"}} << "";
    // Sends the token and uid in the body only; the headers stay empty, unlike the video and
    // playlist rows.
    QTest::newRow("user status") << "user_status" << user << "";
    QTest::newRow("pop-up") << "popups" << with(user, {{"popup_tag", "MOUI05_55"}}) << "";
    QTest::newRow("download complete") << "download_complete" << with(user, {{"fid", Fid}, {"source", "magnet"}}) << "";
    // The list request always asks for the first 500 entries sorted by filename, ascending, with
    // empty filters.
    QTest::newRow("playlist all") << "playlist_all"
                                  << with(user, {{"path", Path}, {"order_by", "filename"}, {"order_mode", "asc"},
                                                 {"filter", ""}, {"offset", 0}, {"limit", 500}, {"name_filter", ""}})
                                  << Token;
    QTest::newRow("playlist like") << "playlist_like" << with(user, {{"path", Path}, {"fid", Fid}}) << Token;
    QTest::newRow("playlist three") << "playlist_three" << with(user, {{"path", Path}, {"fid", Fid}}) << Token;
}

void TestRequestCommon::requestAsReceived()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, fields);
    QFETCH(QString, headerToken);

    // Feeds only the activate row's signature. The body's channel field is compared to a freshly
    // built envelope, not to this value.
    global_channel = QStringLiteral("chan-7");
    const Endpoint ep = endpoint(name);
    RequestCommon client;
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ep.call(&client);
    QTRY_COMPARE_WITH_TIMEOUT(m_standin.apiRequests(ep.requestType).size(), 1, 15000);
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    const QJsonArray all = m_standin.requests();
    // A single recorded request rules out retries and any extra call the endpoint might make.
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
    // QJsonObject::keys() returns sorted keys, so the expected list is the union of the envelope
    // keys, the row's fields and request_type, without duplicates and sorted, and must match the
    // body exactly.
    QStringList expectedKeys = envelope.keys() + fields.keys();
    expectedKeys << "request_type";
    expectedKeys.removeDuplicates();
    expectedKeys.sort();
    QCOMPARE(body.keys(), expectedKeys);
    QCOMPARE(body.value("request_type").toString(), ep.requestType);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        QVERIFY2(body.value(it.key()) == it.value(), qPrintable(it.key()));
    // The timestamp is left out because a fresh envelope has its own; it is checked against the
    // before and after readings instead.
    for (const char *key : {"app_name", "app_version", "version_code", "os_type", "os_version", "channel",
                               "device_id", "device_type"})
        QCOMPARE(body.value(key), envelope.value(key));
    QVERIFY(body.value("timestamp").isDouble());
    const qint64 seconds = body.value("timestamp").toInteger();
    QVERIFY2(seconds >= before && seconds <= after, qPrintable(QString::number(seconds)));
}

// Scenario rows: the endpoint, the stand-in's behaviour, the line that ends
// the handler's work and how many answers the caller gets.
void TestRequestCommon::failedReplies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("answers");

    const QJsonObject fail{{"code", "FAIL"}}, noCode{{"drop_field", "code"}}, garbage{{"garbage", true}},
        http500{{"http_status", 500}}, drop{{"drop", true}}, hang{{"hang", 4}}, endless{{"endless", true}};

    // The row name is the Endpoint key; the label is the prefix of the handler's log lines. For
    // example, "at_start" logs as "at_start_client".
    struct Labelled { const char *name; const char *label; };
    // Handlers with the standard lines.
    for (const Labelled &e : {Labelled{"at_start", "at_start_client"}, Labelled{"popups", "get_popups_client"},
                              Labelled{"activate", "activate_client"},
                              Labelled{"download_complete", "download_complete_client"},
                              Labelled{"playlist_all", "get_playlist_all"},
                              Labelled{"playlist_like", "get_playlist_like"},
                              Labelled{"playlist_three", "get_playlist_three"}}) {
        const QString l = QString::fromLatin1(e.label);
        // Names each row "label, case", for example "get_popups_client, HTTP 500". It returns the
        // row so the columns can be chained.
        auto row = [&](const char *what) -> QTestData & { return QTest::newRow(qPrintable(l + ", " + what)); };
        row("code FAIL") << e.name << fail << l + " failed: code=FAIL" << 0;
        row("no code") << e.name << noCode << l + " JSON does not contain 'code' field." << 0;
        row("not the wire form") << e.name << garbage << l + " Error:" << 0;
        row("HTTP 500") << e.name << http500 << l + " Error:" << 0;
        row("dropped connection") << e.name << drop << l + " Error:" << 0;
        // This line only appears because failedReplies lowers the request limit whenever the
        // scenario holds "hang".
        row("no answer") << e.name << hang << l + " Error: request timed out" << 0;
        // The endless body ends with its own line, so the size bound and not the time limit stops
        // it.
        row("endless body") << e.name << endless << l + " Error: reply too large" << 0;
    }
    // The user status lines carry no label except the failure line.
    QTest::newRow("user status, code FAIL") << "user_status" << fail << "get_user_status_client failed: code=FAIL" << 0;
    // The "no code" line has no label at all, and the next rows match on a bare "Error:" prefix.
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
    // The channel URL has no answer signal, so only the labelled error line is expected.
    QTest::newRow("channel url, not the wire form") << "open_url" << garbage << "get_open_url Error:" << 0;
}

// Drives one endpoint into one failure and checks both the line that ends the handler's work and
// the number of answers the caller got by then.
void TestRequestCommon::failedReplies()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, line);
    QFETCH(int, answers);

    const Endpoint ep = endpoint(name);
    QVERIFY(m_standin.setScenario(ep.requestType, scenario));
    RequestCommon client;
    // Only the request limit changes; the other Timeouts fields keep their defaults. The short
    // limit applies only to "hang" rows, so every other failure must come before the default
    // limit.
    RequestCommon::Timeouts shortLimits;
    shortLimits.request = 600;
    if (scenario.contains("hang"))
        client.setTimeouts(shortLimits);
    // Endpoints without a signal get no spy, and their expected answer count must be 0.
    std::unique_ptr<QSignalSpy> spy;
    if (ep.signal)
        spy = std::make_unique<QSignalSpy>(&client, ep.signal);

    // A player waiting for the address hears of every failure: no answer
    // ends its start as a refusal does.
    QSignalSpy playErrors(&client, &RequestCommon::signal_get_video_url_error);
    ep.call(&client);
    // On failure the whole captured log is printed to show which line came instead.
    QVERIFY2(waitForLog(line), qPrintable(g_log.join('\n')));
    // Counted as soon as the closing line is logged, so each answer must be emitted before or with
    // that line, and a second one would already be counted.
    QCOMPARE(spy ? int(spy->size()) : 0, answers);
    // For playing, exactly one error when no answer came and none when one did. QTRY allows the
    // error signal to follow the log line.
    if (name == "video_play")
        QTRY_COMPARE_WITH_TIMEOUT(int(playErrors.size()), answers == 0 ? 1 : 0, 5000);
    // Only for the download rows whose failure lies outside the reply's content (a bad body, HTTP
    // 500, a drop, a hang or an endless body); the single record must then carry no URL.
    if (name == "video_download" && answers == 1 && !scenario.contains("code") && !scenario.contains("drop_field"))
        QCOMPARE(spy->first().first().value<MagnetVideo>().videourl, QString());
}

// ---------------------------------------------------------------------------
// cloud/get_video_url

void TestRequestCommon::videoUrlForPlaying()
{
    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_MagnetVideo);
    QSignalSpy errors(&client, &RequestCommon::signal_get_video_url_error);
    // Two requests are in flight on one client: "enc77" with size 0 and Fid with 1234. Answers may
    // come in either order, so they are keyed by fid below.
    client.get_video_url(Token, "enc77", Uid, Phone, true, "名字.mp4", 0);
    client.get_video_url(Token, Fid, Uid, Phone, true, "名字.mp4", 1234);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 15000);
    QCOMPARE(errors.size(), 0);

    QMap<QString, MagnetVideo> byFid;
    for (const QList<QVariant> &args : spy) {
        const MagnetVideo v = args.first().value<MagnetVideo>();
        byFid.insert(v.fid, v);
    }
    const MagnetVideo plain = byFid.value(Fid);
    QCOMPARE(plain.videourl, m_standin.url("/media/sample.mp4"));
    QCOMPARE(plain.is_enc, false);
    QCOMPARE(plain.headers, (QJsonArray{QJsonObject{{"key", "X-Standin-Fid"}, {"value", Fid}}}));
    QCOMPARE(plain.token, Token);
    QCOMPARE(plain.uid, Uid);
    QCOMPARE(plain.phone, Phone);
    QCOMPARE(plain.filename, QStringLiteral("名字.mp4"));
    QCOMPARE(plain.filesize, qint64(1234));
    QCOMPARE(plain.is_playing, true);
    QCOMPARE(plain.source, QStringLiteral("standin"));
    // The btih must be 40 characters long.
    QCOMPARE(plain.btih.size(), 40);
    QCOMPARE(plain.idx, qint64(1));

    const MagnetVideo scrambled = byFid.value("enc77");
    QCOMPARE(scrambled.videourl, m_standin.url("/media-x/sample.mp4"));
    QCOMPARE(scrambled.is_enc, true);
    QCOMPARE(scrambled.filesize, qint64(0)); // an episode switch knows no size
    // The successful reply also leaves a "Response Data:" line.
    QVERIFY(logged("Response Data:"));
}

void TestRequestCommon::videoUrlReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("isPlay");
    QTest::addColumn<bool>("answered");      // signal_MagnetVideo
    QTest::addColumn<QString>("errorCode");  // signal_get_video_url_error, or "-" for none
    QTest::addColumn<QString>("videourl");
    QTest::addColumn<bool>("is_enc");
    QTest::addColumn<int>("headerCount");
    QTest::addColumn<qint64>("idx");

    // The code field does not matter once a URL is present. Missing headers give an empty list,
    // and a missing idx gives 0.
    QTest::newRow("bare url") << QByteArray(R"({"code":"SUCCESS","video_url":"http://h/v.mp4"})") << true << true
                              << "-" << "http://h/v.mp4" << false << 0 << qint64(0);
    QTest::newRow("full answer") << QByteArray(R"({"video_url":"u","is_encrypted":true,"idx":12,"btih":"B","source":"s",)"
                                               R"("headers":[{"key":"a","value":"b"},{"key":"c","value":"d"}]})")
                                 << true << true << "-" << "u" << true << 2 << qint64(12);
    // Headers sent as text are dropped rather than parsed, and an idx sent as the text "7" reads
    // as 0, not 7.
    QTest::newRow("headers not an array") << QByteArray(R"({"video_url":"u","headers":"x-a: b","idx":"7"})")
                                          << true << true << "-" << "u" << false << 0 << qint64(0);
    // A video_url that is a number still counts as an answer, with an empty URL: the field's
    // presence decides, not its type.
    QTest::newRow("url not a text") << QByteArray(R"({"video_url":42})") << true << true << "-" << "" << false << 0 << qint64(0);
    // An empty URL is still an answer, here on the download branch of get_video_url.
    QTest::newRow("empty url") << QByteArray(R"({"video_url":""})") << false << true << "-" << "" << false << 0 << qint64(0);
    // With no URL, a playing request reports the reply's code through the error signal; the same
    // reply for a download (next row) reports nothing.
    QTest::newRow("code, playing") << QByteArray(R"({"code":"E_NOT_FOUND"})") << true << false << "E_NOT_FOUND"
                                   << "" << false << 0 << qint64(0);
    QTest::newRow("code, downloading") << QByteArray(R"({"code":"E_NOT_FOUND"})") << false << false << "-"
                                       << "" << false << 0 << qint64(0);
    // A playing request whose reply has neither field still gets an error signal, with an empty
    // code.
    QTest::newRow("neither url nor code") << QByteArray(R"({"msg":"x"})") << true << false << "" << "" << false << 0 << qint64(0);
}

void TestRequestCommon::videoUrlReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, isPlay);
    QFETCH(bool, answered);
    QFETCH(QString, errorCode);
    QFETCH(QString, videourl);
    QFETCH(bool, is_enc);
    QFETCH(int, headerCount);
    QFETCH(qint64, idx);

    QVERIFY(m_standin.setScenario("cloud/get_video_url", QJsonObject{{"reply", parseObject(reply)}}));
    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_MagnetVideo);
    QSignalSpy errors(&client, &RequestCommon::signal_get_video_url_error);
    client.get_video_url(Token, Fid, Uid, Phone, isPlay, "n.mp4", 99);
    // Waits for whichever line ends this branch, then counts both signals.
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
    if (errorCode == "-") {
        QCOMPARE(errors.size(), 0);
    } else {
        QCOMPARE(errors.size(), 1);
        // The error signal carries the fid first and the code second.
        QCOMPARE(errors.first().at(0).toString(), Fid);
        QCOMPARE(errors.first().at(1).toString(), errorCode);
    }
}

void TestRequestCommon::videoUrlDownloadPath_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("videourl"); // "<standin>" for the stand-in's own answer

    QTest::newRow("good answer") << QJsonObject() << "<standin>";
    // The reply holds every field of a playing record, yet this path must keep only the transfer
    // fields, as checked at the end.
    QTest::newRow("answer with every field") << QJsonObject{{"reply", QJsonObject{{"video_url", "http://h/v"}, {"is_encrypted", true},
                                                            {"headers", QJsonArray{QJsonObject{{"key", "k"}, {"value", "v"}}}},
                                                            {"source", "s"}, {"btih", "B"}, {"idx", 5}, {"fid", "other"},
                                                            {"token", "t"}, {"uid", "u"}, {"phone", "p"}, {"filename", "f"}}}}
                                             << "http://h/v";
    // Without the field, the one record still comes, with an empty URL.
    QTest::newRow("no video_url") << QJsonObject{{"drop_field", "video_url"}} << "";
    QTest::newRow("not a JSON object") << QJsonObject{{"garbage", true}} << "";
}

void TestRequestCommon::videoUrlDownloadPath()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, videourl);
    if (!scenario.isEmpty())
        QVERIFY(m_standin.setScenario("cloud/get_video_url", scenario));

    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_MagnetVideo);
    client.get_video_url_download(Token, Fid, Uid, Phone, false);
    // First waits for the single record, then for the handler's closing line, then counts again.
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 15000);
    // The handler's last line; a second record would have come before it.
    QVERIFY(QTest::qWaitFor([] { return logged("Video URL:") || logged("JSON does not contain 'video_url' field.")
                                        || logged("get_video_url_download Error:"); }, 15000));
    QCOMPARE(spy.size(), 1);

    const MagnetVideo v = spy.first().first().value<MagnetVideo>();
    QCOMPARE(v.videourl, videourl == "<standin>" ? m_standin.url("/media/sample.mp4") : videourl);
    if (!videourl.isEmpty()) {
        QCOMPARE(v.headers.size(), 1);
        QVERIFY(!v.source.isEmpty());
    }
    // Only what a transfer needs travels on this path.
    QVERIFY(v.fid.isEmpty() && v.token.isEmpty() && v.uid.isEmpty() && v.phone.isEmpty());
    QVERIFY(v.filename.isEmpty() && v.btih.isEmpty());
    QCOMPARE(v.idx, qint64(0));
    QCOMPARE(v.filesize, qint64(0));
    QCOMPARE(v.is_playing, false);
}

// ---------------------------------------------------------------------------
// global/get_pc_web

void TestRequestCommon::siteConfigServed()
{
    RequestCommon client;
    // get_pc_web returns only after the answer, so its result and the globals can be checked at
    // once. The returned URL ends in "/" (see "slash appended").
    const QString url = client.get_pc_web();
    QCOMPARE(url, m_standin.baseUrl());
    // Besides returning the URL, the call overwrites the clip sign and the four badge globals from
    // the reply.
    QCOMPARE(global_clip_sign, QStringLiteral("quenlora-jump"));
    QCOMPARE(global_playlist_free, m_standin.url("/img/badge_free.png?w=48&h=20"));
    QCOMPARE(global_playlist_vip, m_standin.url("/img/badge_member.png?w=48&h=20"));
    QCOMPARE(global_playlist_eternal, m_standin.url("/img/badge_eternal.png?w=48&h=20"));
    QCOMPARE(global_playlist_svip, m_standin.url("/img/badge_supreme.png?w=48&h=20"));
    QVERIFY(logged("Found diamond banner:"));
    // One request, so the call did not retry or ask twice.
    QCOMPARE(m_standin.apiRequests("global/get_pc_web").size(), 1);

    // The badge images are served.
    int status = 0;
    const QByteArray png = m_standin.httpGet("/img/badge_free.png?w=48&h=20", &status);
    QCOMPARE(status, 200);
    QVERIFY(png.startsWith("\x89PNG"));
}

// Asked ahead, the request has gone out when the call returns, though the
// thread then stays busy (the main window builds the browser engine); the
// wait takes the answer that came meanwhile, and nothing is asked twice.
void TestRequestCommon::siteConfigAskedAhead()
{
    QVERIFY(m_standin.setScenario("global/get_pc_web", QJsonObject{{"hang", 1}}));
    RequestCommon client;
    // A second ask while the first is still pending must not send another request; one request and
    // one send line are checked below.
    client.ask_pc_web();
    client.ask_pc_web();
    // Sleeping blocks this thread's event loop, like the busy main window. Only a request sent
    // before the ask returned could be answered meanwhile.
    QThread::msleep(2000);
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(client.get_pc_web(), m_standin.baseUrl());
    // Had it gone out only at the wait, the answer would take the stand-in's second.
    QVERIFY2(waited.elapsed() < 1000, qPrintable(QString::number(waited.elapsed())));
    // Cleared first so the counts below are not affected by the delay.
    QVERIFY(m_standin.clearScenario("global/get_pc_web"));
    QCOMPARE(m_standin.apiRequests("global/get_pc_web").size(), 1);
    int sent = 0;
    for (const QString &line : std::as_const(g_log))
        sent += line.startsWith(QStringLiteral("get_pc_web jsonSendString:")) ? 1 : 0;
    QCOMPARE(sent, 1);

    // A quit before the wait ends the asked request; a later wait asks anew.
    QVERIFY(m_standin.setScenario("global/get_pc_web", QJsonObject{{"hang", 60}}));
    client.ask_pc_web();
    // Ending the wait drops the pending request. The scenario is then cleared, so the next
    // get_pc_web, which sends a new request, is answered at once.
    client.abortWait();
    QVERIFY(m_standin.clearScenario("global/get_pc_web"));
    QCOMPARE(client.get_pc_web(), m_standin.baseUrl());
}

// Columns hold the expected values; "=" means the built-in default stays.
void TestRequestCommon::siteConfigReplies_data()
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
    // An empty client_url stays empty and gets no "/" appended.
    QTest::newRow("empty url is no url") << QByteArray(R"({"features":{"client_url":""}})")
                                         << "" << "=" << "=" << "=" << "=" << "=";
    // A client_url that is not text gives no URL, but the keyword from the same features object is
    // still taken.
    QTest::newRow("url not a text") << QByteArray(R"({"features":{"client_url":7,"cipher_sigh":"k"}})")
                                    << "" << "k" << "=" << "=" << "=" << "=";
    // Both an empty keyword and a non-text keyword replace the default with an empty value instead
    // of leaving the default.
    QTest::newRow("empty keyword") << QByteArray(R"({"features":{"cipher_sigh":""}})")
                                   << "" << "" << "=" << "=" << "=" << "=";
    QTest::newRow("keyword not a text") << QByteArray(R"({"features":{"cipher_sigh":{"a":1}}})")
                                        << "" << "" << "=" << "=" << "=" << "=";
    // A FAIL code does not stop the reply from being used: the URL, keyword and four badges are
    // all taken.
    QTest::newRow("code FAIL is still used")
        << QByteArray(R"({"code":"FAIL","features":{"client_url":"http://a","cipher_sigh":"kw"},)"
                      R"("tags_banner":[{"user_tag":"free","banner_img":"F"},{"user_tag":"member","banner_img":"M"},)"
                      R"({"user_tag":"eternal","banner_img":"E"},{"user_tag":"supreme","banner_img":"S"}]})")
        << "http://a/" << "kw" << "F" << "M" << "E" << "S";
    // Tags must match case exactly ("Free" is ignored) and "diamond" fills no global. For repeated
    // tags the last entry wins: F1, then F2, leaves F2.
    QTest::newRow("later entry wins, diamond and other case ignored")
        << QByteArray(R"({"tags_banner":[{"user_tag":"free","banner_img":"F1"},{"user_tag":"diamond","banner_img":"D"},)"
                      R"({"user_tag":"Free","banner_img":"X"},{"user_tag":"free","banner_img":"F2"}]})")
        << "" << "=" << "F2" << "=" << "=" << "=";
    // Entries that are not objects or lack a field change nothing. A supreme entry with an image
    // that is not text empties that global instead of keeping the default.
    QTest::newRow("image not a text, incomplete and non-object entries")
        << QByteArray(R"({"tags_banner":["free",{"user_tag":"member"},{"banner_img":"B"},{"user_tag":"supreme","banner_img":3}]})")
        << "" << "=" << "=" << "=" << "=" << "";
    // With features that are not an object and banners that are not an array, every global keeps
    // its default.
    QTest::newRow("features not an object, banners not an array")
        << QByteArray(R"({"features":"http://a/","tags_banner":{"user_tag":"free","banner_img":"F"}})")
        << "" << "=" << "=" << "=" << "=" << "=";
}

// Only the reply and url columns are fetched by name; the five global columns are read in a loop
// by index.
void TestRequestCommon::siteConfigReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, url);
    QVERIFY(m_standin.setScenario("global/get_pc_web", QJsonObject{{"reply", parseObject(reply)}}));

    RequestCommon client;
    QCOMPARE(client.get_pc_web(), url);
    const QString *globals[] = {&global_clip_sign, &global_playlist_free, &global_playlist_vip,
                                &global_playlist_eternal, &global_playlist_svip};
    const char *columns[] = {"clip", "free", "vip", "eternal", "svip"};
    for (int i = 0; i < 5; ++i) {
        // QTest::qData returns the current row's value for a named column as an untyped pointer,
        // cast back to the QString the column was declared with.
        const QString expected = *static_cast<const QString *>(QTest::qData(columns[i], qMetaTypeId<QString>()));
        // "=" in a column stands for the value captured at start-up.
        QCOMPARE(*globals[i], expected == "=" ? m_defaults[i] : expected);
    }
}

void TestRequestCommon::siteConfigFailures_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("line");
    QTest::newRow("not the wire form") << QJsonObject{{"garbage", true}} << "get_pc_web Error:";
    QTest::newRow("HTTP 500") << QJsonObject{{"http_status", 500}} << "get_pc_web Error:";
    QTest::newRow("dropped connection") << QJsonObject{{"drop", true}} << "get_pc_web Error:";
    QTest::newRow("no answer") << QJsonObject{{"hang", 4}} << "get_pc_web Error: request timed out";
    QTest::newRow("endless body") << QJsonObject{{"endless", true}} << "get_pc_web Error: reply too large";
}

void TestRequestCommon::siteConfigFailures()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, line);
    QVERIFY(m_standin.setScenario("global/get_pc_web", scenario));

    RequestCommon client;
    RequestCommon::Timeouts limits;
    // The default site-configuration limit is 15 s. Lowering it to 600 ms lets the held-back
    // answer time out within the test.
    QCOMPARE(limits.siteConfig, 15000);
    limits.siteConfig = 600;
    client.setTimeouts(limits);
    // Every failure returns an empty URL and leaves the globals as they were.
    QCOMPARE(client.get_pc_web(), QString());
    QVERIFY2(logged(line), qPrintable(g_log.join('\n')));
    QCOMPARE(global_clip_sign, m_defaults[0]);
    QCOMPARE(global_playlist_free, m_defaults[1]);
    QCOMPARE(global_playlist_svip, m_defaults[4]);
}

// ---------------------------------------------------------------------------
// Start-up, channel, user status, pop-ups, download completion

void TestRequestCommon::startUpInformation()
{
    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_at_start_client);
    client.at_start_client();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 15000);
    const QString text = spy.first().first().toString();
    // The reply is passed on as a single line of compact JSON.
    QVERIFY(!text.contains('\n'));
    const QJsonObject result = parseObject(text.toUtf8());
    QCOMPARE(result.value("code").toString(), QStringLiteral("SUCCESS"));
    QCOMPARE(result.value("last_version").toObject().value("version_code").toInt(), 1092);
    QVERIFY(result.value("features").toObject().contains("web_url"));

    // Passed on whole even when it holds nothing the tray menu reads.
    QVERIFY(m_standin.setScenario("global/at_start_client", QJsonObject{{"reply", QJsonObject{{"code", "SUCCESS"}, {"x", 1}}}}));
    client.at_start_client();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 15000);
    QCOMPARE(spy.at(1).first().toString(), QStringLiteral(R"({"code":"SUCCESS","x":1})"));
}

void TestRequestCommon::failedInstallAnnouncementDoesNotStopStartUp()
{
    // The install announcement gets no answer for a minute, while the start-up answer must arrive
    // within 15 s.
    QVERIFY(m_standin.setScenario("global/activate_client", QJsonObject{{"hang", 60}}));
    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_at_start_client);
    // With no channel set, the signature goes out empty, as checked below.
    global_channel.clear();
    client.activate_client();
    client.at_start_client();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 15000);
    QVERIFY(!logged("activate_client Response:") && !logged("activate_client Error:")); // still unanswered
    const QJsonArray announced = m_standin.apiRequests("global/activate_client");
    QCOMPARE(announced.size(), 1);
    // The announcement was sent, with an empty signature because the channel was cleared.
    QCOMPARE(announced.first().toObject().value("body").toObject().value("signature"), QJsonValue(""));
}

void TestRequestCommon::channelUrlIsOnlyLogged()
{
    RequestCommon client;
    // This endpoint has no answer signal; only its log line carries the URL.
    client.get_open_url();
    QVERIFY(waitForLog("get_open_url E_OPEN_URL str:"));
    QVERIFY(logged("get_open_url E_OPEN_URL str: " + m_standin.url("/qt170/?channel=248")));
}

void TestRequestCommon::userStatus_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("usertag");
    QTest::newRow("served") << QJsonObject() << "member";
    QTest::newRow("no user_tag") << QJsonObject{{"drop_field", "user_tag"}} << "";
    QTest::newRow("user_tag not a text") << QJsonObject{{"reply", QJsonObject{{"code", "SUCCESS"}, {"user_tag", 3}}}} << "";
}

void TestRequestCommon::userStatus()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, usertag);
    if (!scenario.isEmpty())
        QVERIFY(m_standin.setScenario("user/get_user_status_client", scenario));
    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_getUserStatus);
    client.get_user_status_client(Token, Uid);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 15000);
    QCOMPARE(spy.first().first().toString(), usertag);
    // This endpoint must write neither the outgoing request nor the reply to the log.
    for (const QString &line : std::as_const(g_log))
        QVERIFY2(!line.contains("Response:") && !line.contains("jsonSendString:"), qPrintable(line));
}

void TestRequestCommon::popupCarriesWholeReplyAndType()
{
    RequestCommon client;
    QSignalSpy spy(&client, &RequestCommon::signal_popups_client);
    // The type travels back as it was given, whatever the tag.
    client.get_popups_client(Token, Uid, "MOUI05_55", DownloadPopup);
    // Same tag, two types: each answer must carry back the type it was asked with.
    client.get_popups_client(Token, Uid, "MOUI05_55", DragPopup);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 15000);
    QList<int> types;
    for (const QList<QVariant> &args : spy) {
        const QString popdata = args.at(0).toString();
        // Compact form, with no line breaks or indentation.
        QVERIFY(!popdata.contains('\n') && !popdata.contains("  "));
        const QJsonObject reply = parseObject(popdata.toUtf8());
        QCOMPARE(reply.value("code").toString(), QStringLiteral("SUCCESS"));
        QCOMPARE(reply.value("popup").toObject().value("popup_tag").toString(), QStringLiteral("MOUI05_55"));
        // The signal text must equal the compact serialization of its own parse, so nothing is
        // reformatted or added.
        QCOMPARE(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)), popdata);
        // Logged as the log rule shows it (its image addresses without their query).
        QVERIFY(logged("get_popups_client Response: "
                       + QString::fromUtf8(QJsonDocument(logtext::masked(reply)).toJson(QJsonDocument::Compact))));
        // The two requests may be answered in either order, so the types are sorted. The two enum
        // values must convert to 1 and 2.
        types << int(args.at(1).value<PopupsType>());
    }
    std::sort(types.begin(), types.end());
    QCOMPARE(types, (QList<int>{1, 2}));
    // Besides the masked response line, a SUCCESS line must be logged.
    QVERIFY(logged("get_popups_client SUCCESS:"));
}

void TestRequestCommon::downloadCompletionIsOnlyLogged()
{
    RequestCommon client;
    // Completion produces no record; this spy must stay empty.
    QSignalSpy any(&client, &RequestCommon::signal_MagnetVideo);
    client.download_complete_client(Token, Fid, Uid, "magnet");
    // Waits for the SUCCESS line; the response line must also be there.
    QVERIFY(waitForLog("download_complete_client SUCCESS:"));
    QVERIFY(logged("download_complete_client Response:"));
    QCOMPARE(any.size(), 0);
}

// ---------------------------------------------------------------------------
// Episode lists

void TestRequestCommon::playlistsServed()
{
    RequestCommon client;
    QSignalSpy all(&client, &RequestCommon::signal_get_playlist_all);
    QSignalSpy like(&client, &RequestCommon::signal_get_playlist_like);
    QSignalSpy three(&client, &RequestCommon::signal_get_playlist_three);
    client.get_playlist_all(Token, Uid, "1003", Path);
    client.get_playlist_like(Token, Uid, "1003", Path);
    client.get_playlist_three(Token, Uid, "m-1", Path);
    QTRY_VERIFY_WITH_TIMEOUT(all.size() == 1 && like.size() == 1 && three.size() == 1, 15000);

    // The answer carries back the requested fid and path ahead of the list.
    QCOMPARE(all.first().at(0).toString(), QStringLiteral("1003"));
    QCOMPARE(all.first().at(1).toString(), Path);
    const auto allItems = all.first().at(2).value<QList<PlaylistItem>>();
    QCOMPARE(allItems.size(), 25); // folders dropped
    QCOMPARE(allItems.first().fid, QStringLiteral("1001"));
    QCOMPARE(allItems.first().filename, QStringLiteral("Episode 01.mp4"));
    QCOMPARE(allItems.first().filesize, qint64(1048576));
    QCOMPARE(allItems.first().path, Path);
    // Exactly one item, the third, matches the requested fid and is marked current.
    QCOMPARE(currentFlagsOf(allItems), QStringLiteral("0010000000000000000000000"));
    QVERIFY(logged("Parsed 25 playlist items"));

    const auto likeItems = like.first().at(2).value<QList<PlaylistItem>>();
    QCOMPARE(fidsOf(likeItems), QStringList{"2001"});
    // The like list keeps one regular file, and the log line gives that count.
    QVERIFY(logged("get_playlist_like: Found 1 regular files"));

    const auto threeItems = three.first().at(2).value<QList<PlaylistItem>>();
    QCOMPARE(threeItems.size(), 24);
    // In the three list the first episode is the current one.
    QVERIFY(threeItems.first().is_current);
    QCOMPARE(threeItems.first().filename, QStringLiteral("第01集.mp4"));
    QVERIFY(logged("get_playlist_three: Found 24"));
}

void TestRequestCommon::playlistReplies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("fid");
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<QStringList>("fids");
    QTest::addColumn<QString>("current");

    const QByteArray ok = R"({"code":"SUCCESS",)";
    // For each of the three endpoints, an empty files array still produces an answer with an empty
    // list.
    for (const char *name : {"playlist_all", "playlist_like", "playlist_three"})
        QTest::newRow(qPrintable(QString(name) + ", empty files")) << name << ok + R"("files":[]})" << Fid << true << QStringList() << "";
    // For the full list, a reply without a files array produces no answer at all; the like and
    // three lists answer with an empty list instead.
    QTest::newRow("all, no files") << "playlist_all" << QByteArray(R"({"code":"SUCCESS"})") << Fid << false << QStringList() << "";
    QTest::newRow("all, files not an array") << "playlist_all" << ok + R"("files":{"fid":"1"}})" << Fid << false << QStringList() << "";
    QTest::newRow("like, no files") << "playlist_like" << QByteArray(R"({"code":"SUCCESS"})") << Fid << true << QStringList() << "";
    QTest::newRow("three, no files") << "playlist_three" << QByteArray(R"({"code":"SUCCESS"})") << Fid << true << QStringList() << "";
    // filetype is compared case-sensitively: "Regular" is dropped and only "regular" is kept.
    QTest::newRow("all, type is case-sensitive")
        << "playlist_all" << ok + R"("files":[{"fid":"1","filetype":"Regular"},{"fid":"2","filetype":"regular"}]})"
        << Fid << true << QStringList{"2"} << "0";
    // Entries that are not objects are skipped, and the others keep their reply order; the
    // requested "a" is second, giving "01".
    QTest::newRow("all, non-objects skipped, order kept")
        << "playlist_all" << ok + R"("files":[3,{"fid":"b","filetype":"regular"},null,{"fid":"a","filetype":"regular"}]})"
        << "a" << true << QStringList{"b", "a"} << "01";
    // The like list keeps only the first regular entry and drops the magnet entry before it.
    QTest::newRow("like, first regular only")
        << "playlist_like"
        << ok + R"("files":[{"fid":"m","filetype":"magnet"},{"fid":"r1","filetype":"regular"},{"fid":"r2","filetype":"regular"}]})"
        << Fid << true << QStringList{"r1"} << "0";
    // The three list drops regular files entirely.
    QTest::newRow("three, regular files are not episodes")
        << "playlist_three" << ok + R"("files":[{"fid":"r1","filetype":"regular"},{"fid":"r2","filetype":"regular"}]})"
        << Fid << true << QStringList() << "";
    // A fid that appears twice marks both entries current, giving "101".
    QTest::newRow("all, two entries current")
        << "playlist_all"
        << ok + R"("files":[{"fid":"x","filetype":"regular"},{"fid":"y","filetype":"regular"},{"fid":"x","filetype":"regular"}]})"
        << "x" << true << QStringList{"x", "y", "x"} << "101";
    // A missing fid reads as empty and matches the empty request. The number 5.5 reads as "0", as
    // in the fractional row of playlistItemFields, so it does not match.
    QTest::newRow("all, empty fid matches a missing fid only")
        << "playlist_all" << ok + R"("files":[{"filetype":"regular"},{"fid":"y","filetype":"regular"},{"fid":5.5,"filetype":"regular"}]})"
        << "" << true << QStringList{"", "y", "0"} << "100";
}

void TestRequestCommon::playlistReplies()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, reply);
    QFETCH(QString, fid);
    QFETCH(bool, emitted);
    QFETCH(QStringList, fids);
    QFETCH(QString, current);

    const Endpoint ep = endpoint(name);
    QVERIFY(m_standin.setScenario(ep.requestType, QJsonObject{{"reply", parseObject(reply)}}));
    RequestCommon client;
    QSignalSpy spy(&client, ep.signal);
    if (name == "playlist_all")
        client.get_playlist_all(Token, Uid, fid, Path);
    else if (name == "playlist_like")
        client.get_playlist_like(Token, Uid, fid, Path);
    else
        client.get_playlist_three(Token, Uid, fid, Path);
    const QString label = name == "playlist_all" ? "get_playlist_all" : name == "playlist_like" ? "get_playlist_like" : "get_playlist_three";
    // Every case, answered or not, logs the response line, so it marks the point at which to count
    // answers.
    QVERIFY(waitForLog(label + " Response:"));
    QCOMPARE(spy.size(), emitted ? 1 : 0);
    if (!emitted)
        return;
    QCOMPARE(spy.first().at(0).toString(), fid);
    QCOMPARE(spy.first().at(1).toString(), Path);
    const auto items = spy.first().at(2).value<QList<PlaylistItem>>();
    QCOMPARE(fidsOf(items), fids);
    QCOMPARE(currentFlagsOf(items), current);
}

void TestRequestCommon::playlistItemFields_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("fid");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<qint64>("filesize");
    QTest::addColumn<QString>("path");

    // A size sent as text is read as a number.
    QTest::newRow("all texts") << QByteArray(R"({"fid":"0042","filename":"a.mp4","filesize":"1048576","path":"/p"})")
                               << "0042" << "a.mp4" << qint64(1048576) << "/p";
    // A numeric fid becomes its decimal text, and a size beyond 32 bits is kept whole.
    QTest::newRow("numeric fid") << QByteArray(R"({"fid":1234,"filesize":5000000000})") << "1234" << "" << qint64(5000000000) << "";
    QTest::newRow("negative fid") << QByteArray(R"({"fid":-5})") << "-5" << "" << qint64(0) << "";
    // A fractional fid or one beyond the 32-bit range reads as "0", not as a rounded or wrapped
    // value.
    QTest::newRow("fractional fid") << QByteArray(R"({"fid":12.5})") << "0" << "" << qint64(0) << "";
    QTest::newRow("fid beyond 32 bits") << QByteArray(R"({"fid":2147483648})") << "0" << "" << qint64(0) << "";
    // Values of other types read as empty text or 0.
    QTest::newRow("fid of another type") << QByteArray(R"({"fid":true,"filename":7,"path":[]})") << "" << "" << qint64(0) << "";
    QTest::newRow("size not a number") << QByteArray(R"({"filesize":"abc"})") << "" << "" << qint64(0) << "";
    QTest::newRow("size of another type") << QByteArray(R"({"filesize":null})") << "" << "" << qint64(0) << "";
}

void TestRequestCommon::playlistItemFields()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, fid);
    QFETCH(QString, filename);
    QFETCH(qint64, filesize);
    QFETCH(QString, path);
    // The second argument is the fid to match. Passing the expected fid makes every row's item
    // current, checked last.
    const PlaylistItem item = ReplyFields::playlistItemFromEntry(parseObject(entry), fid);
    QCOMPARE(item.fid, fid);
    QCOMPARE(item.filename, filename);
    QCOMPARE(item.filesize, filesize);
    QCOMPARE(item.path, path);
    QVERIFY(item.is_current);
}

// ---------------------------------------------------------------------------
// Statistics

void TestRequestCommon::playerReport_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("fullRecord");
    QTest::addColumn<int>("success");
    // success is 1 only for exactly "play_success"; any other case or status gives 0.
    QTest::newRow("play_success") << "play_success" << true << 1;
    QTest::newRow("other case") << "Play_success" << true << 0;
    QTest::newRow("play_error") << "play_error" << true << 0;
    // The default record carries only the token, fid, phone and btih, and the info only the
    // status, so the expected fields show what empty values read as.
    QTest::newRow("play_click_analyze, default records") << "play_click_analyze" << false << 0;
}

void TestRequestCommon::playerReport()
{
    QFETCH(QString, status);
    QFETCH(bool, fullRecord);
    QFETCH(int, success);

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
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // The unique id is sent as given in unique_id.
    client.video_player_report(video, info, "1700000000abcdef1234");
    QVERIFY(waitForLog("video_player_report " + status + " Response Data:"));

    const QJsonArray all = m_standin.requests();
    QCOMPARE(all.size(), 1);
    const QJsonObject entry = all.first().toObject();
    // The report goes to the statistics path, not the API.
    QCOMPARE(entry.value("kind").toString(), QStringLiteral("stats"));
    QCOMPARE(entry.value("path").toString(), QStringLiteral("/access_data/"));
    const QJsonObject headers = entry.value("headers").toObject();
    QCOMPARE(headerValue(headers, "Content-Type"), QStringLiteral("application/json"));
    // QString() equals "" here, so both headers must be sent with empty values; a missing header
    // reads as "<absent>" and fails.
    QCOMPARE(headerValue(headers, "token"), QString());
    QCOMPARE(headerValue(headers, "Authorization"), QString());

    const QJsonObject r = entry.value("body").toObject();
    const QString os = QSysInfo::productVersion();
    // raw_timestamp is the report's timestamp minus one, as text: 1700000100 gives "1700000099".
    const qint64 ts = r.value("timestamp").toInteger();
    QVERIFY(r.value("timestamp").isDouble() && ts >= before && ts <= QDateTime::currentSecsSinceEpoch());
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
    // Equal key sets mean no field may be added or missing; fid, for one, is not sent.
    QCOMPARE(r.keys(), expected.keys());
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QVERIFY2(r.value(it.key()) == it.value(), qPrintable(it.key()));
}

void TestRequestCommon::shutDownReport_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");
    QTest::newRow("as the main window sends it") << false << "" << "crush_success";
    QTest::newRow("error flag") << true << "崩溃" << "crush_error";
}

void TestRequestCommon::shutDownReport()
{
    QFETCH(bool, error);
    QFETCH(QString, message);
    QFETCH(QString, status);

    // The phone field of the crash report comes from this global, while the token field is sent
    // empty.
    global_phone = Phone;
    RequestCommon client;
    client.crush_report(error, message); // returns once answered
    // crush_report returns only after the answer, so the line can be checked without waiting.
    QVERIFY(logged(QStringLiteral("crush_report ") + (error ? "true" : "false") + " Response Data:"));

    const QJsonArray all = m_standin.requests();
    QCOMPARE(all.size(), 1);
    const QJsonObject entry = all.first().toObject();
    QCOMPARE(entry.value("path").toString(), QStringLiteral("/access_data/"));
    QCOMPARE(headerValue(entry.value("headers").toObject(), "token"), QString());
    const QJsonObject r = entry.value("body").toObject();
    const QString os = QSysInfo::productVersion();
    const qint64 ts = r.value("timestamp").toInteger();
    // error_time carries the same text as raw_timestamp. The status follows the error flag:
    // crush_success or crush_error.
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

void TestRequestCommon::shutDownReportGivesUp()
{
    // A statistics host that takes the connection and never answers.
    QTcpServer silent;
    // Port 0 picks any free port on the loopback interface.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket *> held;
    // Accepted sockets are kept open, so the connection stays up and nothing ever answers. The
    // server lives on this thread, so this handler runs while crush_report waits.
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = silent.nextPendingConnection())
            held << s;
    });
    global_stats_url = QStringLiteral("http://127.0.0.1:%1/access_data/").arg(silent.serverPort());

    RequestCommon client;
    // Default limits: 3 s for the shutdown report and 30 s for other requests.
    QCOMPARE(client.timeouts().shutdownReport, 3000);
    QCOMPARE(client.timeouts().request, 30000);
    RequestCommon::Timeouts limits;
    // Only the shutdown report's limit is lowered, so the blocking call gives up after half a
    // second.
    limits.shutdownReport = 500;
    client.setTimeouts(limits);
    client.crush_report(false, QString());
    global_stats_url = m_standin.url("/access_data/");
    QVERIFY2(logged("crush_report Error: request timed out"), qPrintable(g_log.join('\n')));
    // A single connection: the report was not retried after timing out.
    QCOMPARE(held.size(), 1);
}

// The statistics host answers with a body that never ends: both reports give
// up as failed requests, well before their time limits.
void TestRequestCommon::statisticsRepliesAreBounded()
{
    // The statistics endpoint's scenario answers with a body that never ends.
    QVERIFY(m_standin.setScenario("access_data", QJsonObject{{"endless", true}}));
    RequestCommon client;
    QElapsedTimer clock;
    clock.start();
    client.crush_report(true, QStringLiteral("boom"));
    QVERIFY2(logged("crush_report Error: reply too large"), qPrintable(g_log.join('\n')));
    // Failing under the shutdown limit shows that the size bound, not the timer, ended the report.
    QVERIFY(clock.elapsed() < client.timeouts().shutdownReport);

    MagnetVideo video;
    VideoReportInfo info;
    info.status = Event_play_success;
    // The player report must fail the same way, with its own line.
    client.video_player_report(video, info, "id");
    QVERIFY2(waitForLog("video_player_report Error: reply too large"), qPrintable(g_log.join('\n')));
}

// Answers every request with 307 to target: a server that sends the
// request's body on to another host.
class Redirector : public QTcpServer
{
public:
    // Answers each connection once, after the request headers have fully arrived, then closes. A
    // 307 keeps the method and body, so a client that followed it would send the same POST to the
    // target.
    explicit Redirector(const QString &target) : m_target(target)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_seen += socket->readAll();
                    // The blank line ends the headers. The "answered" property makes sure each
                    // socket is answered only once, however many more bytes arrive.
                    if (!m_seen.contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    socket->write("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + m_target.toUtf8()
                                  + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                // Each socket is deleted once its peer disconnects.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QString m_target;
    // Collects the bytes read from all connections together.
    QByteArray m_seen;
};

void TestRequestCommon::redirectsOnlyOnTheSameOrigin_data()
{
    QTest::addColumn<bool>("statistics");
    QTest::newRow("API") << false;
    QTest::newRow("statistics") << true;
}

void TestRequestCommon::redirectsOnlyOnTheSameOrigin()
{
    QFETCH(bool, statistics);
    // The stand-in listens on another port: another origin.
    Redirector redirector(m_standin.url(statistics ? "/access_data/" : "/web_api/"));
    QVERIFY(redirector.listen(QHostAddress::LocalHost));
    const QString hop = QStringLiteral("http://127.0.0.1:%1/").arg(redirector.serverPort());
    // Both URLs are saved and only one is pointed at the redirector; both are restored after the
    // call.
    const QString api = global_api_url;
    const QString stats = global_stats_url;
    (statistics ? global_stats_url : global_api_url) = hop + (statistics ? "access_data/" : "web_api/");

    RequestCommon client;
    if (statistics) {
        client.crush_report(true, QStringLiteral("boom"));
        QVERIFY2(logged("crush_report Error:"), qPrintable(g_log.join('\n')));
    } else {
        // The redirect is not followed, so the call fails and returns no URL.
        QCOMPARE(client.get_pc_web(), QString());
    }
    global_api_url = api;
    global_stats_url = stats;
    // Nothing, the token and the body least of all, reached the other host.
    QCOMPARE(m_standin.requests(), QJsonArray());
}

// ---------------------------------------------------------------------------

void TestRequestCommon::clientDestroyedWhileRequestInFlight()
{
    // All three endpoints hold their answers back. The list answer is also not JSON, so a handler
    // still running would log an error for it.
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
    // Runs pending deferred deletions before the checks, so any that remain do their work now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The deleted client delivered no record, and its list handler logged no error.
    QCOMPARE(doomedAnswers.size(), 0);
    QVERIFY(!logged("get_playlist_all Error:"));
    QCOMPARE(spy.size(), 1);
}

QTEST_GUILESS_MAIN(TestRequestCommon)
#include "tst_requestcommon.moc"
