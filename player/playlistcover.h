#pragma once
// Cover pictures of the episode panel: the file the player writes per fid,
// the default picture in its place, and the rounded thumbnail a row draws.

#include <QPixmap>
#include <QSize>
#include <QString>

namespace PlaylistCover {

inline constexpr char DefaultPicture[] = ":/resource/playlist-default-img.png";

// Absolute path of the cover file of fid (cache location + "/videocut_cache").
QString filePath(const QString &fid);

// The fid's cover file, or the default picture when there is none or it does
// not load; null only when the default picture is missing too.
QPixmap loadOrDefault(const QString &fid);

// cover scaled to fill size (cropped evenly on the longer side) and clipped
// to a rectangle with rounded corners of radius, on a transparent canvas.
QPixmap rounded(const QPixmap &cover, const QSize &size, qreal radius);

} // namespace PlaylistCover
