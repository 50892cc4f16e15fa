/*
 * Builds MagnetVideo and PlaylistItem records from reply objects that are already decrypted, one
 * field at a time, so that a missing member or one of the wrong type ends up as Qt's JSON default.
 * playlistFromFiles walks the "files" array, keeps the entries of one filetype, and hands each
 * kept entry to playlistItemFromEntry. That function also marks the entry whose fid matches the
 * fid the caller asked about.
 */
#include "replyfields.h"

#include <QJsonValue>

namespace ReplyFields {

MagnetVideo magnetVideoFromReply(const QJsonObject &reply)
{
    MagnetVideo video;
    video.videourl = reply.value(QLatin1String("video_url")).toString();
    video.is_enc = reply.value(QLatin1String("is_encrypted")).toBool(false);
    video.headers = reply.value(QLatin1String("headers")).toArray();
    video.source = reply.value(QLatin1String("source")).toString();
    video.btih = reply.value(QLatin1String("btih")).toString();
    video.idx = reply.value(QLatin1String("idx")).toInteger(0);
    return video;
}

PlaylistItem playlistItemFromEntry(const QJsonObject &entry, const QString &requestedFid)
{
    PlaylistItem item;
    const QJsonValue fid = entry.value(QLatin1String("fid"));
    // The fid may arrive as text or as a number. The number 1234 becomes "1234". A fraction such
    // as 12.5, or a number beyond 32 bits, becomes "0". Any other type leaves fid empty.
    if (fid.isString())
        item.fid = fid.toString();
    else if (fid.isDouble())
        item.fid = QString::number(fid.toInt(0)); // 0 unless a whole 32-bit number

    const QJsonValue size = entry.value(QLatin1String("filesize"));
    if (size.isString())
        item.filesize = size.toString().toLongLong(nullptr, 10); // 0 when it does not parse
    else if (size.isDouble())
        item.filesize = size.toInteger(0);

    item.filename = entry.value(QLatin1String("filename")).toString();
    item.path = entry.value(QLatin1String("path")).toString();
    // An entry without a usable fid has an empty fid, so it is marked current only when
    // requestedFid is empty as well.
    item.is_current = item.fid == requestedFid;
    return item;
}

QList<PlaylistItem> playlistFromFiles(const QJsonArray &files, const QString &filetype,
                                      bool firstOnly, const QString &requestedFid)
{
    QList<PlaylistItem> items;
    for (const QJsonValue &value : files) {
        if (!value.isObject())
            continue;
        const QJsonObject entry = value.toObject();
        if (entry.value(QLatin1String("filetype")).toString() != filetype)
            continue;
        items.append(playlistItemFromEntry(entry, requestedFid));
        if (firstOnly)
            break;
    }
    return items;
}

} // namespace ReplyFields
