#pragma once
// Plain value records carried between the service client, the main window,
// the player and the download manager. Each is a meta-type so queued signals
// (also across threads) can carry it by value; call registerRecordTypes()
// once after the application object exists.

#include <QJsonArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// A playable video as the service returns it for "cloud/get_video_url".
struct MagnetVideo
{
    QString videourl;
    bool is_enc = false;        // bytes at videourl are XOR 0x01 scrambled
    QJsonArray headers;         // [{"key": name, "value": value}, ...]
    QString token;
    QString fid;
    QString uid;
    QString phone;
    qint64 filesize = 0;
    QString source;
    QString filename;
    bool is_playing = false;    // asked for playing (true) or downloading
    QString btih;
    qint64 idx = 0;
};

// A video named directly by address or local path.
struct SimpleVideo
{
    QString videourl;
    QString fid;
    qint64 filesize = 0;
    QString filename;
    QString source;             // carried along, never filled today
    bool isPlay = false;
};

// One download task. Fields 1 to 14 are stored in the task table.
struct DownloadInfo
{
    QString id;                 // creation time in ms, decimal text
    QString fid;
    QString uid;
    QString phone;
    QString filename;
    QString savefile;
    qint64 filesize = 0;
    qint64 currentSize = 0;
    QString videourl;
    bool is_enc = false;
    bool is_magnet = false;
    QString headers;            // compact JSON array text
    QString state;
    QString source;
    QString token;
    bool is_default_path = false;
};

// One entry of an episode list.
struct PlaylistItem
{
    PlaylistItem() = default;
    PlaylistItem(const QString &fid, const QString &filename, qint64 filesize,
                 const QString &path, bool is_current)
        : fid(fid), filename(filename), filesize(filesize), path(path), is_current(is_current)
    {
    }

    QString fid;
    QString filename;
    qint64 filesize = 0;
    QString path;
    bool is_current = false;
};

// The measurements of one playback, sent with a statistics report.
struct VideoReportInfo
{
    qint64 duration = 0;
    qint64 video_width = 0;
    qint64 video_height = 0;
    qint64 video_bitrate = 0;
    qint64 loading_time = 0;
    QString error_code1;
    QString status;             // the statistics event name
};

// Record of RequestCommon::requestCompleted (declared for listeners, never sent).
struct VideoPlay_Struct
{
    QString url;
    bool flag = false;
    QJsonArray headers;
    QStringList list;
};

// Kind of a server pop-up; tells the receiver where it belongs.
enum PopupsType : qint32 {
    PlayPopup = 0,          // player window, while playing
    DragPopup = 1,          // player window, on seeking
    DownloadPopup = 2,      // download page, tag "MOUI05_55"
    DownloadSecondPopup = 3 // download page, tag "MOUI05_56"
};

Q_DECLARE_METATYPE(MagnetVideo)
Q_DECLARE_METATYPE(SimpleVideo)
Q_DECLARE_METATYPE(DownloadInfo)
Q_DECLARE_METATYPE(PlaylistItem)
Q_DECLARE_METATYPE(VideoReportInfo)
Q_DECLARE_METATYPE(VideoPlay_Struct)
Q_DECLARE_METATYPE(PopupsType)

// Registers every record (and QList<PlaylistItem>) with the meta-type system.
void registerRecordTypes();
