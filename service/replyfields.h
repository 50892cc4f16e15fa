#pragma once
// Readers that turn decrypted service replies into records. Kept apart from
// the transport so they can be checked without a network.

#include "records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace ReplyFields {

// Reads "video_url", "is_encrypted", "headers", "source", "btih" and "idx"
// of a "cloud/get_video_url" reply; every other field stays at its default.
MagnetVideo magnetVideoFromReply(const QJsonObject &reply);

// One "files" entry; is_current is set when its fid equals requestedFid.
PlaylistItem playlistItemFromEntry(const QJsonObject &entry, const QString &requestedFid);

// The entries of "files" whose "filetype" equals filetype exactly, in reply
// order; firstOnly stops at the first one kept.
QList<PlaylistItem> playlistFromFiles(const QJsonArray &files, const QString &filetype,
                                      bool firstOnly, const QString &requestedFid);

} // namespace ReplyFields
