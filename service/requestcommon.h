#pragma once
// Client of the service's JSON API. Each endpoint is one builder that posts
// one encrypted request and one handler that turns the answer into a signal
// or a stored value. Several owners each make their own instance.

#include "records.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

class RequestCommon : public QObject
{
    Q_OBJECT

public:
    // Upper bounds (ms) after which a request is abandoned and handled as a
    // network error. Tests shorten them.
    struct Timeouts
    {
        int request = 30000;        // every asynchronous request and playback report
        int siteConfig = 15000;     // get_pc_web, which the main window waits for
        int shutdownReport = 3000;  // crush_report, which the program's exit waits for
    };

    explicit RequestCommon(QObject *parent = nullptr);
    ~RequestCommon() override;

    void setTimeouts(const Timeouts &timeouts) { m_timeouts = timeouts; }
    Timeouts timeouts() const { return m_timeouts; }

    // The envelope that opens every API request; also stores the device id
    // into global_device_id.
    static QJsonObject buildCommonEnvelope();
    static QString firstRunningMacAddress();
    static QString deviceIdFromMac(const QString &mac);
    static QString clipboard_event_json(const QString &value);

    // "cloud/get_video_url"
    void get_video_url(QString token, QString fid, QString uid, QString phone, bool isPlay,
                       QString filename, qint64 filesize);
    void get_video_url_download(QString token, QString fid, QString uid, QString phone, bool isPlay);

    // Statistics endpoint, plain JSON.
    void video_player_report(MagnetVideo video, VideoReportInfo info, QString unique_id);
    void crush_report(bool error, QString error_msg);

    // "global/activate_client", "global/at_start_client"
    void activate_client();
    void at_start_client();

    // "global/get_pc_web": ask_pc_web() sends the request and returns once
    // it has gone out; get_pc_web() waits for its answer (and asks first when
    // nothing was asked), so a caller can work while the answer is on its way.
    void ask_pc_web();
    QString get_pc_web();
    // Ends the site configuration's request, asked or waited for, at once,
    // as a failed request; for a quit requested meanwhile.
    void abortWait();
    // "global/get_channel_url"
    void get_open_url();

    // "user/get_user_status_client", "global/get_popups_client",
    // "cloud/download_complete_client"
    void get_user_status_client(QString token, QString uid);
    void get_popups_client(QString token, QString uid, QString popup_tag, PopupsType type);
    void download_complete_client(QString token, QString fid, QString uid, QString source);

    // "cloud/get_files_h5", "cloud/files_recom_h5", "cloud/get_files_play_h5"
    void get_playlist_all(QString token, QString uid, QString fid, QString path);
    void get_playlist_like(QString token, QString uid, QString fid, QString path);
    void get_playlist_three(QString token, QString uid, QString fid, QString path);

signals:
    void requestCompleted(VideoPlay_Struct data);
    void signal_is_playing(bool isplay);
    void signal_MagnetVideo(MagnetVideo data);
    void signal_SimpleVideo(SimpleVideo data);
    void signal_UserInfo(QString token, QString uid);
    void signal_getUserStatus(QString usertag);
    void signal_popups_client(QString popdata, PopupsType type);
    void signal_at_start_client(QString result);
    void signal_get_open_url(QString url);
    void signal_get_video_url_error(QString fid, QString code);
    void signal_get_playlist_all(QString fid, QString path, QList<PlaylistItem> items);
    void signal_get_playlist_like(QString fid, QString path, QList<PlaylistItem> items);
    void signal_get_playlist_three(QString fid, QString path, QList<PlaylistItem> items);

public slots:
    void onHttpReply(QNetworkReply *reply);

private:
    // How one endpoint reads its reply (the shared receiving steps).
    struct ReplyRoute
    {
        enum Line : unsigned {
            LabelError = 1u << 0,      // "<label> Error:" rather than "Error:"
            RawBodyLine = 1u << 1,     // "Response Data:" with the wire text
            ResponseLine = 1u << 2,    // "Response:" with the compact object
            LabelResponse = 1u << 3,
            SuccessLine = 1u << 4,     // "<label> SUCCESS:"
            CheckCode = 1u << 5,       // run the "code" test; otherwise onReply gets every object
            LabelNoCode = 1u << 6,
        };
        static constexpr unsigned Standard = LabelError | ResponseLine | LabelResponse | SuccessLine
                                             | CheckCode | LabelNoCode;

        QString label;
        unsigned lines = Standard;
        std::function<void()> onError;                      // network error, time-out, unreadable body
        std::function<void(const QJsonObject &)> onReply;   // "SUCCESS", or every object without CheckCode
    };

    QNetworkReply *sendApi(const QString &requestType, const QJsonObject &fields,
                           const QString &headerToken, const QString &sendLine, int timeoutMs);
    void sendAsync(const QString &requestType, const QJsonObject &fields, const QString &headerToken,
                   const QString &sendLine, const ReplyRoute &route);
    static void readReply(QNetworkReply *reply, const ReplyRoute &route);
    void requestVideoUrl(const QString &token, const QString &fid, const QString &uid,
                         const QString &phone, bool isPlay, const ReplyRoute &route);
    struct PlaylistKind;
    void requestPlaylist(const PlaylistKind &kind, const QJsonObject &extraFields, const QString &token,
                         const QString &uid, const QString &fid, const QString &path);

    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_waitingReply;
    bool m_siteConfigAsked = false;            // asked, not yet waited for
    QPointer<QNetworkReply> m_siteConfigReply; // its request (none if it could not be sent)
    QString m_token;
    QString m_fid;
    QString m_phone;
    QString m_uid;
    Timeouts m_timeouts;
};
