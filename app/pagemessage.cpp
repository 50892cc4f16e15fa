/*
 * Reads one JSON message from the site's page into a PageMessage and builds the client's records
 * from its fields. parse picks the kind from "type": "user_status" stops after uid and token,
 * "magnet_file" reads its fields from the URL query held in the string "params", and any other
 * type is a file named by its address. The record builders only copy fields that parse already
 * filled, so they give empty values on a message that was never parsed.
 */
#include "pagemessage.h"

#include "globals.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

namespace {

QString stringMember(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

// 0 unless the member is a number without a fraction.
qint64 integerMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // toInteger gives the fallback for a value with a fraction, and the comparison then fails:
    // 1024 gives 1024, while 3.5 and "12" give 0.
    const qint64 i = value.toInteger(0);
    return double(i) == d ? i : 0;
}

} // namespace

bool PageMessage::isPlayAddress(const QString &text)
{
    return text.startsWith(QLatin1String("http"), Qt::CaseSensitive);
}

QString PageMessage::decodeQueryFileName(const QString &raw)
{
    QString text = raw;
    // Plus signs become %20 before decoding: "a+b%2Bc" gives "a b+c".
    text.replace(QLatin1Char('+'), QLatin1String("%20"));
    return QUrl::fromPercentEncoding(text.toUtf8());
}

QString PageMessage::playId(qint64 epochSeconds, const QString &btih, qint64 filesize)
{
    // playId(100, "AB", 7) gives "100ab7"; no separator stands between the parts.
    return QString::number(epochSeconds) + btih.toLower() + QString::number(filesize);
}

VideoReportInfo PageMessage::reportInfo(const QString &status)
{
    VideoReportInfo info;
    info.status = status;
    return info;
}

PageMessage PageMessage::parse(const QString &text)
{
    PageMessage message;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isNull() || !document.isObject())
        return message;
    const QJsonObject object = document.object();

    message.type = stringMember(object, QStringLiteral("type"));
    if (message.type == QLatin1String("user_status")) {
        message.kind = UserStatus;
        message.uid = stringMember(object, QStringLiteral("uid"));
        message.token = stringMember(object, QStringLiteral("token"));
        return message;
    }

    message.path = stringMember(object, QStringLiteral("path"));
    const QJsonValue isPlay = object.value(QStringLiteral("isPlay"));
    // Only a JSON true counts; the string "true" or the number 1 leaves it false.
    message.isPlay = isPlay.isBool() && isPlay.toBool();

    if (message.type != QLatin1String("magnet_file")) {
        message.kind = DirectFile;
        message.url = stringMember(object, QStringLiteral("url"));
        message.filename = stringMember(object, QStringLiteral("filename"));
        message.decodedName = QUrl::fromPercentEncoding(message.filename.toUtf8());
        // A missing or fractional fid becomes "0", not empty text.
        message.fid = QString::number(integerMember(object, QStringLiteral("fid")));
        message.filesize = integerMember(object, QStringLiteral("filesize"));
        return message;
    }

    const QJsonValue params = object.value(QStringLiteral("params"));
    if (!params.isString()) {
        message.kind = MagnetNoParams;
        return message;
    }
    message.kind = MagnetFile;
    // A member that is not a string gave MagnetNoParams above; here it is read as "key=value&..."
    // pairs.
    const QUrlQuery query(params.toString());
    // The pretty-decoded form keeps "%2F", "%2B" and the like encoded: a token
    // or id the page encoded would reach the service altered.
    const auto value = [&query](const char *key) {
        return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    message.token = value("token");
    message.fid = value("fid");
    message.phone = value("phone");
    message.uid = value("uid");
    // The name is decoded in a second step of its own ("+" is a blank there).
    message.filename = query.queryItemValue(QStringLiteral("filename"));
    message.btih = value("btih");
    message.decodedName = decodeQueryFileName(message.filename);
    bool ok = false;
    // A filesize that is missing or not a whole number gives 0.
    const qint64 size = value("filesize").toLongLong(&ok);
    message.filesize = ok ? size : 0;
    return message;
}

SimpleVideo PageMessage::simpleVideo() const
{
    SimpleVideo video;
    video.videourl = url;
    video.fid = fid;
    video.filesize = filesize;
    video.filename = decodedName;
    video.isPlay = isPlay;
    return video;
}

DownloadInfo PageMessage::downloadInfo(qint64 nowMs) const
{
    DownloadInfo info;
    // The given time as text: 1234 gives "1234".
    info.id = QString::number(nowMs);
    info.fid = fid;
    info.uid = uid;
    info.phone = phone;
    info.token = token;
    info.filename = decodedName;
    info.filesize = filesize;
    info.currentSize = 0;
    info.is_magnet = true;
    info.state = State_Start;
    info.is_default_path = false;
    return info;
}

MagnetVideo PageMessage::clickVideo() const
{
    MagnetVideo video;
    video.btih = btih;
    video.fid = fid;
    video.phone = phone;
    video.token = token;
    return video;
}
