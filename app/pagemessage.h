#pragma once
// One message of the site's page to the client, read without side effects.
// The main window decides what each kind starts; this only reads the fields.

#include "records.h"

#include <QString>

class PageMessage
{
public:
    enum Kind {
        Invalid,         // not JSON, or not an object
        UserStatus,      // "user_status": the signed-in user
        MagnetNoParams,  // "magnet_file" without a string "params"
        MagnetFile,      // "magnet_file": a file of the user's cloud space
        DirectFile       // any other type: a file named by its address
    };

    // A play address is handed to the player as it is, outside the spacing.
    static bool isPlayAddress(const QString &text);
    static PageMessage parse(const QString &text);

    // "+" stands for a blank in the page's query; the rest is percent-encoded UTF-8.
    static QString decodeQueryFileName(const QString &raw);
    // Seconds since the epoch, the lower-case info-hash and the size, joined.
    static QString playId(qint64 epochSeconds, const QString &btih, qint64 filesize);
    // A report record with every measurement zero.
    static VideoReportInfo reportInfo(const QString &status);

    // The records built from the message.
    SimpleVideo simpleVideo() const;
    DownloadInfo downloadInfo(qint64 nowMs) const;
    MagnetVideo clickVideo() const;

    Kind kind = Invalid;
    QString type;
    QString path;
    bool isPlay = false;

    // "user_status", and the "params" of "magnet_file".
    QString uid;
    QString token;
    QString fid;
    QString phone;
    QString btih;
    QString filename;       // as read, before decoding
    QString decodedName;
    qint64 filesize = 0;

    // A directly named file.
    QString url;
};
