/*
 * Supports the RequestCommon tests: a message handler copies every logged message into g_log so
 * tests can check for a line or wait for one, endpoint maps a short name to an API path, the call
 * that sends that request and the signal it answers with, and the fixture starts the local server
 * held in m_standin and points the global API and stats URLs at it. initTestCase saves five
 * globals and must run before init, because init restores them through restoreGlobals.
 */
#include "requestcommonfixture.h"

// Holds the messages captured since the last init, which clears it so each test sees only its own
// output.
QStringList g_log;

namespace {

QtMessageHandler g_previousHandler = nullptr;

// Every message is recorded, but only warnings and worse reach the previous handler, and only when
// one exists, which keeps debug and info output quiet.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log.append(message);
    if (type != QtDebugMsg && type != QtInfoMsg && g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

// Matches by prefix, so a caller can pass just the fixed start of a message.
bool logged(const QString &start)
{
    for (const QString &line : std::as_const(g_log))
        if (line.startsWith(start))
            return true;
    return false;
}

bool waitForLog(const QString &start, int timeoutMs)
{
    // qWaitFor keeps the event loop running, so replies and the messages they log can arrive while
    // waiting. It returns false on timeout.
    return QTest::qWaitFor([&] { return logged(start); }, timeoutMs);
}

QJsonObject parseObject(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QString headerValue(const QJsonObject &headers, const QString &name)
{
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    // The name is compared without regard to case, and the placeholder text tells a missing header
    // apart from one whose value is empty.
    return QStringLiteral("<absent>");
}

// Each entry gives the path under the API base, a call that makes RequestCommon send the request
// with the shared Token, Fid, Uid, Phone and Path values, and, where the request reports back, the
// signal's signature. Three names share cloud/get_video_url and differ only in the method and
// flags they pass.
Endpoint endpoint(const QString &name)
{
    if (name == "video_play")
        return {"cloud/get_video_url",
                [](RequestCommon *r) { r->get_video_url(Token, Fid, Uid, Phone, true, "名字.mp4", 1234); },
                SIGNAL(signal_MagnetVideo(MagnetVideo))};
    if (name == "video_play_download_action")
        return {"cloud/get_video_url",
                [](RequestCommon *r) { r->get_video_url(Token, Fid, Uid, Phone, false, "名字.mp4", 1234); },
                SIGNAL(signal_MagnetVideo(MagnetVideo))};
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
    // An unknown name aborts the run, so a mistyped row cannot pass silently, and the return after
    // it is never reached.
    qFatal("unknown endpoint %s", qPrintable(name));
    return {};
}

QStringList fidsOf(const QList<PlaylistItem> &items)
{
    QStringList out;
    for (const PlaylistItem &item : items)
        out << item.fid;
    return out;
}

QString currentFlagsOf(const QList<PlaylistItem> &items)
{
    QString out;
    for (const PlaylistItem &item : items)
        out += item.is_current ? '1' : '0';
    return out;
}

void RequestCommonFixture::initTestCase()
{
    registerRecordTypes();
    // The previous handler is kept so captureMessage can pass messages on to it and
    // cleanupTestCase can put it back.
    g_previousHandler = qInstallMessageHandler(captureMessage);
    QVERIFY(m_standin.start());
    global_api_url = m_standin.url("/web_api/");
    global_stats_url = m_standin.url("/access_data/");
    // The defaults are saved once, before any test changes them, and restoreGlobals writes them
    // back using the same slot order.
    m_defaults[0] = global_clip_sign;
    m_defaults[1] = global_playlist_free;
    m_defaults[2] = global_playlist_vip;
    m_defaults[3] = global_playlist_eternal;
    m_defaults[4] = global_playlist_svip;
}

void RequestCommonFixture::init()
{
    // Resetting the server and the log and restoring the globals before each test keeps one test's
    // requests, messages and global changes out of the next.
    QVERIFY(m_standin.reset());
    g_log.clear();
    restoreGlobals();
}

void RequestCommonFixture::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
}

void RequestCommonFixture::restoreGlobals()
{
    global_clip_sign = m_defaults[0];
    global_playlist_free = m_defaults[1];
    global_playlist_vip = m_defaults[2];
    global_playlist_eternal = m_defaults[3];
    global_playlist_svip = m_defaults[4];
}
