/*
 * Finds, loads and shapes the cover pictures of episode rows. filePath joins the fid with the
 * cache folder, and loadOrDefault reads that file and falls back to the bundled default picture.
 * rounded turns any pixmap into the clipped thumbnail that the rows display.
 */
#include "playlistcover.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

namespace PlaylistCover {

QString filePath(const QString &fid)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                        + QStringLiteral("/videocut_cache");
    // The fid is joined to the folder without being checked.
    return QFileInfo(QDir(dir), fid + QStringLiteral(".png")).absoluteFilePath();
}

QPixmap loadOrDefault(const QString &fid)
{
    const QString path = filePath(fid);
    if (QFileInfo::exists(path)) {
        QPixmap cover(path);
        // A file that exists but is not a readable image gives a null pixmap and falls through to
        // the default.
        if (!cover.isNull())
            return cover;
    }
    return QPixmap(QString::fromLatin1(DefaultPicture));
}

QPixmap rounded(const QPixmap &cover, const QSize &size, qreal radius)
{
    QPixmap canvas(size);
    canvas.fill(Qt::transparent);
    // The canvas is returned transparent, not null, so callers can always set it.
    if (cover.isNull() || size.isEmpty())
        return canvas;

    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size.width(), size.height()), radius, radius);
    painter.setClipPath(clip);
    // Expanding picks the larger scale factor, so both sides cover the canvas. The negative offset
    // then crops evenly: a 200 x 100 cover for 100 x 75 scales by 0.75 to 150 x 75 and is drawn at
    // x = -25.
    const QPixmap scaled = cover.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawPixmap((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
    painter.end();
    return canvas;
}

} // namespace PlaylistCover
