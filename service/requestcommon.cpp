/*
 * Sends the client's requests to the service and to its statistics endpoint, and turns the answers
 * into signals. Each API request starts from buildCommonEnvelope, gets its own fields and its
 * request_type, is encrypted by AesUtils, and is posted by postOnce through a manager made for it
 * alone, bounded by a timer and by replylimit. sendAsync hands the finished reply to readReply,
 * which decrypts it and, as the route's line flags and handlers say, logs it and calls onReply or
 * onError; releaseWhenFinished then frees the reply and its manager. Two paths block: crush_report
 * waits for its own answer, and the site configuration is posted early by ask_pc_web and waited
 * for later by get_pc_web, while abortWait can end either half of that pair.
 */
#include "requestcommon.h"

#include "aesutils.h"
#include "globals.h"
#include "logtext.h"
#include "replyfields.h"
#include "replylimit.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

#include <array>

namespace {

// postOnce's timer sets this on a reply it aborts, so errorText can tell a time-out apart from the
// bare "operation cancelled" that an abort leaves behind.
const char TimedOutProperty[] = "quenlora_timed_out";

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Every request in this file, API or statistics, is labelled as JSON and carries the same token in
// both the token and the Authorization header.
QNetworkRequest prepareRequest(const QString &url, const QString &headerToken)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A null value would drop the header; the service expects both, empty or not.
    QByteArray value = headerToken.toUtf8();
    if (value.isNull())
        value = QByteArray("");
    request.setRawHeader(QByteArrayLiteral("token"), value);
    request.setRawHeader(QByteArrayLiteral("Authorization"), value);
    // A redirect elsewhere would carry the body, token included, to that host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

// Posts through a manager made for this one request. The reply finishes at
// the latest timeoutMs later, or once its body passes maxBytes (aborted, so
// it reads as a network error).
QNetworkReply *postOnce(const QNetworkRequest &request, const QByteArray &body, int timeoutMs, qint64 maxBytes)
{
    // The manager has no parent. It lives until release() deletes it, together with its reply,
    // after the reply is done.
    auto *manager = new QNetworkAccessManager;
    QNetworkReply *reply = manager->post(request, body);
    replylimit::apply(reply, maxBytes);
    // The timer's context is the reply, so Qt drops the timer when the reply is deleted first. If
    // the reply has already finished, isRunning is false and nothing is aborted.
    QTimer::singleShot(timeoutMs, reply, [reply] {
        if (reply->isRunning()) {
            reply->setProperty(TimedOutProperty, true);
            reply->abort();
        }
    });
    return reply;
}

void release(QNetworkReply *reply)
{
    // Deleted later, not at once, because a caller may still be inside one of the reply's signals,
    // as releaseWhenFinished's handler is.
    reply->manager()->deleteLater();
    reply->deleteLater();
}

// Whatever the handler does, and even when the client that asked is gone,
// the reply and its manager are released once it finishes.
void releaseWhenFinished(QNetworkReply *reply)
{
    // sendAsync connects its reading handler before this one. Qt calls slots in the order they
    // were connected, and deleteLater waits for the event loop anyway, so the reading handler
    // still finds the reply whole.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] { release(reply); });
}

QString errorText(const QNetworkReply *reply)
{
    // These are tested before errorString because a reply aborted by the timer or by the size
    // limit reports only a cancelled operation, which tells less than these texts.
    if (reply->property(TimedOutProperty).toBool())
        return QStringLiteral("request timed out");
    if (replylimit::exceeded(reply))
        return QStringLiteral("reply too large");
    return reply->errorString();
}

void waitForReply(QNetworkReply *reply)
{
    // A local loop: the caller blocks, while this thread's timers, network work and, with
    // AllEvents, user input go on. A reply that has already finished is not waited for.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::AllEvents);
}

// The service's tier words and the badge image global each one sets.
struct TierBadge
{
    const char *tag;
    const char *name;
    QString *global;
};

// Built once, on the first call. The stored pointers point at globals, whose addresses never
// change.
const std::array<TierBadge, 4> &tierBadges()
{
    static const std::array<TierBadge, 4> badges{{
        {"free", "global_playlist_free", &global_playlist_free},
        {"member", "global_playlist_vip", &global_playlist_vip},
        {"eternal", "global_playlist_eternal", &global_playlist_eternal},
        {"supreme", "global_playlist_svip", &global_playlist_svip},
    }};
    return badges;
}

// The values both statistics reports carry in place of the envelope.
QJsonObject reportBase(const QString &dataType)
{
    // device_type is the OS version with ".0" added, so "10" becomes "10.0". raw_timestamp is the
    // text of one second earlier, so a timestamp of 1000 gives "999".
    const QString osVersion = QSysInfo::productVersion();
    const qint64 timestamp = nowSeconds();
    return QJsonObject{
        {"data_type", dataType},
        {"app_name", "quenlora_pc"},
        {"app_version", global_app_version},
        {"version_code", Version_Code},
        {"os_type", "Windows"},
        {"os_version", osVersion},
        {"device_type", osVersion + ".0"},
        {"device_id", RequestCommon::deviceIdFromMac(RequestCommon::firstRunningMacAddress())},
        {"channel", "webstore"},
        {"timestamp", timestamp},
        {"raw_timestamp", QString::number(timestamp - 1)},
    };
}

} // namespace

// Holds what differs between the three episode-list requests: the request type, the log label, the
// filetype to keep, how the count is logged, and the signal that receives the list.
struct RequestCommon::PlaylistKind
{
    const char *requestType;
    const char *label;
    const char *filetype;
    bool firstOnly;
    bool emitWithoutFiles;       // an answer without a "files" array still gives an empty list
    const char *countBefore;     // count line: countBefore N countAfter
    const char *countAfter;
    // A pointer to one of this class's signals. requestPlaylist calls it on this object with fid,
    // path and the list.
    void (RequestCommon::*signal)(QString, QString, QList<PlaylistItem>);
};

// onHttpReply finishes off the replies of m_manager. The requests in this file go through
// postOnce's own managers instead.
RequestCommon::RequestCommon(QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    connect(m_manager, &QNetworkAccessManager::finished, this, &RequestCommon::onHttpReply);
}

RequestCommon::~RequestCommon() = default;

// A successful body is read and thrown away. Every reply that reaches here is deleted later,
// whatever its outcome.
void RequestCommon::onHttpReply(QNetworkReply *reply)
{
    if (!reply)
        return;
    if (reply->error() == QNetworkReply::NoError)
        reply->readAll();
    reply->deleteLater();
}

// ---------------------------------------------------------------------------
// Envelope and device identity

QJsonObject RequestCommon::buildCommonEnvelope()
{
    // The id is worked out again on every call and stored in global_device_id as a side effect, so
    // that global follows the interface chosen at the latest request. The envelope's timestamp is
    // cut to int seconds, while reportBase sends the full qint64.
    const QString osVersion = QSysInfo::productVersion();
    const QString deviceId = deviceIdFromMac(firstRunningMacAddress());
    global_device_id = deviceId;
    return QJsonObject{
        {"app_name", "quenlora_pc"},
        {"app_version", global_app_version},
        {"version_code", Version_Code},
        {"os_type", "Windows"},
        {"os_version", osVersion},
        {"channel", "webstore"},
        {"device_id", deviceId},
        {"device_type", osVersion + ".0"},
        {"timestamp", int(nowSeconds())},
    };
}

QString RequestCommon::firstRunningMacAddress()
{
    // The first interface in Qt's list that is running and is not loopback wins. When there is
    // none, the fixed all-zero address is used, so every such machine gets the same device id.
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsLoopBack) && flags.testFlag(QNetworkInterface::IsRunning))
            return iface.hardwareAddress();
    }
    return QStringLiteral("00:00:00:00:00:00");
}

QString RequestCommon::deviceIdFromMac(const QString &mac)
{
    // The 40 hex digits of the SHA-1 of the address text are cut into groups of 8-4-4-4-12, and
    // the last 8 digits are dropped, which gives a 36-character id. The text is hashed exactly as
    // given, so letter case and separators change the id.
    const QString hex = QString::fromLatin1(
        QCryptographicHash::hash(mac.toUtf8(), QCryptographicHash::Sha1).toHex());
    return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-'
           + hex.mid(20, 12);
}

// Produces one compact line. QJsonObject sorts its keys, so the text reads
// {"event":"clipboard","value":...}.
QString RequestCommon::clipboard_event_json(const QString &value)
{
    return compact(QJsonObject{{"event", "clipboard"}, {"value", value}});
}

// ---------------------------------------------------------------------------
// Shared sending and receiving steps

QNetworkReply *RequestCommon::sendApi(const QString &requestType, const QJsonObject &fields,
                                      const QString &headerToken, const QString &sendLine, int timeoutMs)
{
    // A field replaces an envelope member of the same name. request_type is inserted last, so no
    // field can replace it.
    QJsonObject body = buildCommonEnvelope();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        body.insert(it.key(), it.value());
    body.insert(QStringLiteral("request_type"), requestType);
    // Only the logged copy goes through logtext's masking and cutting; the body that is sent does
    // not. An empty sendLine logs nothing.
    if (!sendLine.isEmpty())
        qDebug().noquote() << sendLine << logtext::cut(compact(logtext::masked(body)));

    QByteArray wire;
    // When encryption fails, no request goes out at all. The caller gets nullptr and must give its
    // own answer for the failure.
    try {
        wire = AesUtils::encryptJson(body);
    } catch (const AesUtils::DecryptionException &e) {
        qDebug().noquote() << requestType << "Error:" << e.message();
        return nullptr;
    }
    // Every API request goes to global_api_url under the API reply bound, with the timeout the
    // caller passes.
    return postOnce(prepareRequest(global_api_url, headerToken), wire, timeoutMs, replylimit::ApiReplyBytes);
}

void RequestCommon::sendAsync(const QString &requestType, const QJsonObject &fields,
                              const QString &headerToken, const QString &sendLine, const ReplyRoute &route)
{
    // Asynchronous API requests all use the common m_timeouts.request.
    QNetworkReply *reply = sendApi(requestType, fields, headerToken, sendLine, m_timeouts.request);
    if (!reply) {
        // Nothing went out; answer as a failed request, but not inside the caller's call.
        if (route.onError)
            QTimer::singleShot(0, this, route.onError);
        return;
    }
    // This object is the context: a client destroyed mid-flight is never touched.
    connect(reply, &QNetworkReply::finished, this, [reply, route] { readReply(reply, route); });
    releaseWhenFinished(reply);
}

// A network error or a body that cannot be decrypted calls onError. With CheckCode set, a reply
// that has no code, or whose code is not SUCCESS, calls neither handler and is only logged.
void RequestCommon::readReply(QNetworkReply *reply, const ReplyRoute &route)
{
    // route.lines is a set of bit flags. Each flag adds one log line, except CheckCode, which adds
    // the code test.
    const auto has = [&route](unsigned line) { return (route.lines & line) != 0; };
    // When the matching Label flag is set and the label is not empty, the label goes in front, as
    // in "get_pc_web Error:". Otherwise the text stands alone.
    const auto prefixed = [&route](bool labelled, const char *text) {
        return labelled && !route.label.isEmpty() ? route.label + ' ' + QLatin1String(text)
                                                  : QString::fromLatin1(text);
    };

    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << prefixed(has(ReplyRoute::LabelError), "Error:") << errorText(reply);
        if (route.onError)
            route.onError();
        return;
    }

    const QByteArray body = reply->readAll();
    if (has(ReplyRoute::RawBodyLine))
        qDebug().noquote() << "Response Data:" << QString::fromUtf8(body);

    QJsonObject object;
    try {
        object = AesUtils::decryptJson(body);
    } catch (const AesUtils::DecryptionException &e) {
        // An error page or a damaged body: a failed reply, not the end of the program.
        qDebug().noquote() << route.label + QStringLiteral(" Error:") << e.message();
        if (route.onError)
            route.onError();
        return;
    }
    if (has(ReplyRoute::ResponseLine))
        qDebug().noquote() << prefixed(has(ReplyRoute::LabelResponse), "Response:")
                           << compact(logtext::masked(object));

    if (!has(ReplyRoute::CheckCode)) {
        if (route.onReply)
            route.onReply(object);
        return;
    }
    if (!object.contains(QLatin1String("code"))) {
        qDebug().noquote() << prefixed(has(ReplyRoute::LabelNoCode), "JSON does not contain 'code' field.");
        return;
    }
    // A code that is a number or another non-text value reads as an empty text here, so it counts
    // as a failure.
    const QString code = object.value(QLatin1String("code")).toString();
    if (code != QLatin1String("SUCCESS")) {
        qDebug().noquote() << route.label + QStringLiteral(" failed: code=") + code;
        return;
    }
    if (has(ReplyRoute::SuccessLine))
        qDebug().noquote() << route.label + QStringLiteral(" SUCCESS:");
    if (route.onReply)
        route.onReply(object);
}

// ---------------------------------------------------------------------------
// cloud/get_video_url

void RequestCommon::requestVideoUrl(const QString &token, const QString &fid, const QString &uid,
                                    const QString &phone, bool isPlay, const ReplyRoute &route)
{
    // isPlay chooses the action: "playvideo" for playback, "download" otherwise. The token goes
    // both into the body and into the headers.
    const QJsonObject fields{
        {"token", token},
        {"fid", fid},
        {"phone", phone},
        {"uid", uid},
        {"action", isPlay ? "playvideo" : "download"},
    };
    // The envelope's "timestamp" already holds the time in seconds the request sets.
    sendAsync(QStringLiteral("cloud/get_video_url"), fields, token, QStringLiteral("jsonSendString:"), route);
}

void RequestCommon::get_video_url(QString token, QString fid, QString uid, QString phone, bool isPlay,
                                  QString filename, qint64 filesize)
{
    // There is no CheckCode flag, so every decrypted reply reaches onReply, and only the presence
    // of video_url decides whether it succeeded.
    ReplyRoute route;
    route.label = QStringLiteral("get_video_url");
    route.lines = ReplyRoute::RawBodyLine | ReplyRoute::ResponseLine;
    // The arguments are captured by value, so they outlive this call. The reply fills in the
    // address fields, and the request's own values fill in the rest.
    route.onReply = [=](const QJsonObject &reply) {
        if (reply.contains(QLatin1String("video_url"))) {
            MagnetVideo video = ReplyFields::magnetVideoFromReply(reply);
            video.token = token;
            video.fid = fid;
            video.uid = uid;
            video.phone = phone;
            video.filename = filename;
            video.filesize = filesize;
            video.is_playing = isPlay;
            emit signal_MagnetVideo(video);
            qDebug().noquote() << "Video URL:" << logtext::address(video.videourl) << " is_enc=" << video.is_enc;
            return;
        }
        qDebug().noquote() << "JSON does not contain 'video_url' field.";
        // Only playback reports a refusal, together with the reply's code, which may be empty. A
        // download request without video_url only logs.
        if (isPlay)
            emit signal_get_video_url_error(fid, reply.value(QLatin1String("code")).toString());
    };
    // No answer at all (service away, time-out, unreadable body): the player
    // waiting for this address ends its start as for a refusal.
    route.onError = [=] {
        if (isPlay)
            emit signal_get_video_url_error(fid, QString());
    };
    requestVideoUrl(token, fid, uid, phone, isPlay, route);
}

void RequestCommon::get_video_url_download(QString token, QString fid, QString uid, QString phone, bool isPlay)
{
    // A transfer waits for exactly one record per request; an empty URL means none was obtained.
    ReplyRoute route;
    route.label = QStringLiteral("get_video_url_download");
    route.lines = ReplyRoute::RawBodyLine | ReplyRoute::ResponseLine;
    // Every outcome emits exactly one record. A failure, like a reply without video_url, gives a
    // default record with an empty URL.
    route.onError = [this] { emit signal_MagnetVideo(MagnetVideo()); };
    route.onReply = [this](const QJsonObject &reply) {
        MagnetVideo video;
        // Only the address fields are copied from the reply. token, fid, filename and the other
        // request fields stay at their defaults.
        if (reply.contains(QLatin1String("video_url"))) {
            const MagnetVideo read = ReplyFields::magnetVideoFromReply(reply);
            video.videourl = read.videourl;
            video.is_enc = read.is_enc;
            video.headers = read.headers;
            video.source = read.source;
            emit signal_MagnetVideo(video);
            qDebug().noquote() << "Video URL:" << logtext::address(video.videourl) << " is_enc=" << video.is_enc;
            return;
        }
        qDebug().noquote() << "JSON does not contain 'video_url' field.";
        emit signal_MagnetVideo(video);
    };
    requestVideoUrl(token, fid, uid, phone, isPlay, route);
}

// ---------------------------------------------------------------------------
// Statistics

void RequestCommon::video_player_report(MagnetVideo video, VideoReportInfo info, QString unique_id)
{
    // raw_tendstamp and player are fixed texts. success is 1 only when the status is
    // Event_play_success.
    QJsonObject report = reportBase(QStringLiteral("player"));
    report.insert("raw_tendstamp", "588");
    report.insert("token", video.token);
    report.insert("phone", video.phone);
    report.insert("unique_id", unique_id);
    report.insert("status", info.status);
    report.insert("success", info.status == Event_play_success ? 1 : 0);
    report.insert("error_code1", info.error_code1);
    report.insert("error_code2", "");
    report.insert("video_meta", QJsonObject{
                                    {"duration", info.duration},
                                    {"video_width", info.video_width},
                                    {"video_height", info.video_height},
                                    {"video_bitrate", info.video_bitrate},
                                });
    report.insert("loading_time", info.loading_time);
    report.insert("low_url", "");
    report.insert("video_url", video.videourl);
    report.insert("source", video.source);
    report.insert("btih", video.btih);
    report.insert("idx", video.idx);
    report.insert("headers", video.headers);
    report.insert("is_encrypted", video.is_enc);
    report.insert("player", "mpv-4.0.0");

    const QString text = compact(report);
    qDebug().noquote() << "video_player_report" << info.status << " jsonSendString:"
                       << logtext::cut(compact(logtext::masked(report)));
    // The report goes to global_stats_url as plain JSON, without encryption, and with m_token
    // rather than the video's own token.
    QNetworkReply *reply = postOnce(prepareRequest(global_stats_url, m_token), text.toUtf8(), m_timeouts.request,
                                    replylimit::StatsReplyBytes);
    // status is copied out because the handler outlives this call. The handler's context is the
    // reply, so it still runs and releases the reply even after this object is gone.
    const QString status = info.status;
    connect(reply, &QNetworkReply::finished, reply, [reply, status] {
        if (reply->error() != QNetworkReply::NoError)
            qDebug().noquote() << "video_player_report Error:" << errorText(reply);
        else
            qDebug().noquote() << "video_player_report" << status << "Response Data:"
                               << QString::fromUtf8(reply->readAll());
        release(reply);
    });
}

void RequestCommon::crush_report(bool error, QString error_msg)
{
    // Unlike the player report, this one blocks the caller until the report is answered, aborted,
    // or timed out after m_timeouts.shutdownReport.
    QJsonObject report = reportBase(QStringLiteral("crash"));
    report.insert("token", "");
    report.insert("phone", global_phone);
    report.insert("error_msg", error_msg);
    // error_time repeats raw_timestamp's text, one second before the report's timestamp.
    report.insert("error_time", report.value("raw_timestamp"));
    report.insert("status", error ? Event_crush_error : Event_crush_success);

    const QString text = compact(report);
    const char *flag = error ? "true" : "false";
    qDebug().noquote() << "crush_report" << flag << " jsonSendString:" << logtext::cut(compact(logtext::masked(report)));
    QNetworkReply *reply = postOnce(prepareRequest(global_stats_url, m_token), text.toUtf8(),
                                    m_timeouts.shutdownReport, replylimit::StatsReplyBytes);
    waitForReply(reply);
    if (reply->error() != QNetworkReply::NoError)
        qDebug().noquote() << "crush_report Error:" << errorText(reply);
    else
        qDebug().noquote() << "crush_report" << flag << "Response Data:" << QString::fromUtf8(reply->readAll());
    release(reply);
}

// ---------------------------------------------------------------------------
// Start-up requests

void RequestCommon::activate_client()
{
    // The route has no handlers: the answer is read and logged as the route's lines say, and
    // nothing is emitted.
    ReplyRoute route;
    route.label = QStringLiteral("activate_client");
    sendAsync(QStringLiteral("global/activate_client"), QJsonObject{{"token", ""}, {"signature", global_channel}},
              m_token, QStringLiteral("activate_client jsonSendString:"), route);
}

void RequestCommon::at_start_client()
{
    ReplyRoute route;
    route.label = QStringLiteral("at_start_client");
    // The whole decrypted reply goes out as compact JSON text, without any code check.
    route.onReply = [this](const QJsonObject &reply) { emit signal_at_start_client(compact(reply)); };
    sendAsync(QStringLiteral("global/at_start_client"), QJsonObject{{"token", ""}}, m_token,
              QStringLiteral("at_start_client jsonSendString:"), route);
}

QString RequestCommon::get_pc_web()
{
    // result is captured by reference. This works only because readReply is called below, inside
    // this call, before result is returned.
    QString result;
    ReplyRoute route;
    route.label = QStringLiteral("get_pc_web");
    route.lines = ReplyRoute::LabelError | ReplyRoute::ResponseLine | ReplyRoute::LabelResponse;
    route.onReply = [&result](const QJsonObject &reply) {
        const QJsonObject features = reply.value(QLatin1String("features")).toObject();
        // An empty or non-text address is no address: "/" would send the browser nowhere.
        const QString clientUrl = features.value(QLatin1String("client_url")).toString();
        if (!clientUrl.isEmpty()) {
            result = clientUrl;
            qDebug().noquote() << "get_pc_web client_url:" << result;
            // A missing trailing slash is added, so "a/b" becomes "a/b/".
            if (!result.endsWith('/'))
                result += '/';
            qDebug().noquote() << "Final client_url:" << result;
        }
        // cipher_sigh is stored whenever the member is present, even when it is empty or not text,
        // which reads as an empty text.
        if (features.contains(QLatin1String("cipher_sigh"))) {
            const QString sign = features.value(QLatin1String("cipher_sigh")).toString();
            qDebug().noquote() << "get_pc_web cipher_sigh:" << sign;
            global_clip_sign = sign;
            qDebug().noquote() << "global_clip_sign:" << global_clip_sign;
        }

        const QJsonValue banners = reply.value(QLatin1String("tags_banner"));
        if (!banners.isArray())
            return;
        // Entries that lack either member are skipped. A diamond banner is only logged, and any
        // other tag missing from tierBadges is dropped without a word.
        for (const QJsonValue &value : banners.toArray()) {
            const QJsonObject entry = value.toObject();
            if (!entry.contains(QLatin1String("user_tag")) || !entry.contains(QLatin1String("banner_img")))
                continue;
            const QString tag = entry.value(QLatin1String("user_tag")).toString();
            const QString image = entry.value(QLatin1String("banner_img")).toString();
            if (tag == QLatin1String("diamond")) {
                qDebug().noquote() << "Found diamond banner:" << image;
                continue;
            }
            // The matching tier's global is replaced, so when the same tag appears twice, the
            // later image stays.
            for (const TierBadge &badge : tierBadges()) {
                if (tag == QLatin1String(badge.tag)) {
                    *badge.global = image;
                    qDebug().noquote() << QStringLiteral("Set %1:").arg(QLatin1String(badge.name)) << image;
                    break;
                }
            }
        }
        qDebug().noquote() << "All banner URLs after update:";
        for (const TierBadge &badge : tierBadges())
            qDebug().noquote() << QStringLiteral("%1:").arg(QLatin1String(badge.name)) << *badge.global;
    };

    // When ask_pc_web was not called earlier, it is called now. It returns once the body has gone
    // out, and the wait below covers the rest of the reply.
    if (!m_siteConfigAsked)
        ask_pc_web();
    // The flag and the stored reply are cleared before the wait, so a later ask_pc_web starts a
    // new request, and abortWait can reach this reply only through m_waitingReply.
    m_siteConfigAsked = false;
    QNetworkReply *reply = m_siteConfigReply;
    m_siteConfigReply = nullptr;
    // The reply is null when the envelope could not be encrypted or when abortWait already dropped
    // the reply; the result is then empty.
    if (!reply)
        return result;
    // m_waitingReply lets abortWait end this wait. The aborted reply takes readReply's error path,
    // which here only logs, so the result stays empty.
    m_waitingReply = reply;
    waitForReply(reply);
    m_waitingReply = nullptr;
    readReply(reply, route);
    // Released here because this reply was never passed to releaseWhenFinished.
    release(reply);
    return result;
}

void RequestCommon::ask_pc_web()
{
    // Asking twice before get_pc_web or abortWait collects the answer sends only one request.
    if (m_siteConfigAsked)
        return;
    m_siteConfigAsked = true;
    // The site configuration uses its own timeout, m_timeouts.siteConfig, instead of the common
    // one.
    QNetworkReply *reply = sendApi(QStringLiteral("global/get_pc_web"), QJsonObject{{"token", ""}}, m_token,
                                   QStringLiteral("get_pc_web jsonSendString:"), m_timeouts.siteConfig);
    m_siteConfigReply = reply;
    if (!reply)
        return;
    // Qt's network thread takes a request's body through this thread's event
    // loop, and the caller is about to keep this thread busy: the request
    // goes out first (or ends, or is aborted).
    QEventLoop loop;
    // When the total is 0 or unknown, this never quits the loop; finished ends it instead.
    connect(reply, &QNetworkReply::uploadProgress, &loop, [&loop](qint64 sent, qint64 total) {
        if (total > 0 && sent >= total)
            loop.quit();
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // User input waits during this loop, so no click can re-enter this object while the body is
    // sent.
    if (reply->isRunning())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void RequestCommon::abortWait()
{
    // Aborting finishes the reply, which ends get_pc_web's loop in waitForReply.
    if (m_waitingReply && m_waitingReply->isRunning())
        m_waitingReply->abort();
    // Asked and never to be waited for: it goes now.
    m_siteConfigAsked = false;
    if (QNetworkReply *asked = m_siteConfigReply) {
        m_siteConfigReply = nullptr;
        // Aborted, then released at once, because nothing will ever read it.
        asked->abort();
        release(asked);
    }
}

void RequestCommon::get_open_url()
{
    ReplyRoute route;
    route.label = QStringLiteral("get_open_url");
    route.lines = ReplyRoute::LabelError | ReplyRoute::ResponseLine | ReplyRoute::LabelResponse;
    // There is no CheckCode flag: the handler looks only for E_OPEN_URL, and any other code passes
    // without a word.
    route.onReply = [](const QJsonObject &reply) {
        if (reply.value(QLatin1String("code")).toString() == QLatin1String("E_OPEN_URL"))
            qDebug().noquote() << "get_open_url E_OPEN_URL str:" << reply.value(QLatin1String("str")).toString();
    };
    sendAsync(QStringLiteral("global/get_channel_url"), QJsonObject{{"token", ""}, {"str", "248"}}, m_token,
              QStringLiteral("get_open_url jsonSendString:"), route);
}

// ---------------------------------------------------------------------------
// User status, pop-ups, download completion

void RequestCommon::get_user_status_client(QString token, QString uid)
{
    ReplyRoute route;
    route.label = QStringLiteral("get_user_status_client");
    // Only CheckCode is set, so the signal is emitted only when the code is SUCCESS. With an empty
    // sendLine, no send line is logged either.
    route.lines = ReplyRoute::CheckCode;
    route.onReply = [this](const QJsonObject &reply) {
        // A missing or non-text user_tag is emitted as an empty text.
        emit signal_getUserStatus(reply.value(QLatin1String("user_tag")).toString());
    };
    sendAsync(QStringLiteral("user/get_user_status_client"), QJsonObject{{"token", token}, {"uid", uid}}, m_token,
              QString(), route);
}

void RequestCommon::get_popups_client(QString token, QString uid, QString popup_tag, PopupsType type)
{
    ReplyRoute route;
    route.label = QStringLiteral("get_popups_client");
    // type is copied into the handler, so the emitted signal carries the type that was asked for.
    route.onReply = [this, type](const QJsonObject &reply) { emit signal_popups_client(compact(reply), type); };
    sendAsync(QStringLiteral("global/get_popups_client"),
              QJsonObject{{"token", token}, {"uid", uid}, {"popup_tag", popup_tag}}, m_token,
              QStringLiteral("get_popups_client jsonSendString:"), route);
}

void RequestCommon::download_complete_client(QString token, QString fid, QString uid, QString source)
{
    ReplyRoute route;
    route.label = QStringLiteral("download_complete_client");
    // There are no handlers; the answer is only logged as the route's lines say.
    sendAsync(QStringLiteral("cloud/download_complete_client"),
              QJsonObject{{"token", token}, {"uid", uid}, {"fid", fid}, {"source", source}}, m_token,
              QStringLiteral("download_complete_client jsonSendString:"), route);
}

// ---------------------------------------------------------------------------
// Episode lists

void RequestCommon::requestPlaylist(const PlaylistKind &kind, const QJsonObject &extraFields, const QString &token,
                                    const QString &uid, const QString &fid, const QString &path)
{
    QJsonObject fields = extraFields;
    fields.insert("token", token);
    fields.insert("uid", uid);
    // path is sent with the request and is kept, together with fid, to tag the list that is
    // emitted.
    fields.insert("path", path);

    ReplyRoute route;
    route.label = QString::fromLatin1(kind.label);
    route.lines = ReplyRoute::Standard & ~ReplyRoute::SuccessLine;
    // kind is copied into the handler. Its text members point at string literals, which live as
    // long as the program.
    route.onReply = [this, kind, fid, path](const QJsonObject &reply) {
        const QJsonValue files = reply.value(QLatin1String("files"));
        // When there is no files array, a kind with emitWithoutFiles still emits an empty list;
        // get_playlist_all emits nothing in that case.
        if (!files.isArray()) {
            if (kind.emitWithoutFiles)
                emit(this->*kind.signal)(fid, path, QList<PlaylistItem>());
            return;
        }
        const QList<PlaylistItem> items = ReplyFields::playlistFromFiles(
            files.toArray(), QString::fromLatin1(kind.filetype), kind.firstOnly, fid);
        // An empty countAfter, as for get_playlist_three, leaves the count line without a tail,
        // giving for example "get_playlist_three: Found 3".
        if (kind.countAfter[0])
            qDebug().noquote() << kind.countBefore << items.size() << kind.countAfter;
        else
            qDebug().noquote() << kind.countBefore << items.size();
        emit(this->*kind.signal)(fid, path, items);
    };
    // Unlike the start-up requests, the list requests send the caller's token as the header token
    // instead of m_token.
    sendAsync(QString::fromLatin1(kind.requestType), fields, token,
              route.label + QStringLiteral(" jsonSendString:"), route);
}

void RequestCommon::get_playlist_all(QString token, QString uid, QString fid, QString path)
{
    // Keeps every regular file among the up to 500 entries the request asks for, sorted by
    // filename.
    static const PlaylistKind kind{"cloud/get_files_h5", "get_playlist_all", "regular", false, false,
                                   "Parsed", "playlist items", &RequestCommon::signal_get_playlist_all};
    requestPlaylist(kind,
                    QJsonObject{{"order_by", "filename"},
                                {"order_mode", "asc"},
                                {"filter", ""},
                                {"offset", 0},
                                {"limit", 500},
                                {"name_filter", ""}},
                    token, uid, fid, path);
}

void RequestCommon::get_playlist_like(QString token, QString uid, QString fid, QString path)
{
    // firstOnly keeps at most one regular file, the first one in reply order.
    static const PlaylistKind kind{"cloud/files_recom_h5", "get_playlist_like", "regular", true, true,
                                   "get_playlist_like: Found", "regular files",
                                   &RequestCommon::signal_get_playlist_like};
    requestPlaylist(kind, QJsonObject{{"fid", fid}}, token, uid, fid, path);
}

void RequestCommon::get_playlist_three(QString token, QString uid, QString fid, QString path)
{
    // Keeps every entry whose filetype is magnet, in reply order.
    static const PlaylistKind kind{"cloud/get_files_play_h5", "get_playlist_three", "magnet", false, true,
                                   "get_playlist_three: Found", "", &RequestCommon::signal_get_playlist_three};
    requestPlaylist(kind, QJsonObject{{"fid", fid}}, token, uid, fid, path);
}
