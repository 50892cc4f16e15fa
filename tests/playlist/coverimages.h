#pragma once
// Cover pictures for the playlist tests: stored covers of one colour, and the
// colour a shown picture has at its centre.

#include "playlistcover.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QtTest>

inline QColor centreColour(const QImage &image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Stores a plain cover of that colour where the playlist looks for fid's.
inline void writeCover(const QString &fid, const QColor &colour)
{
    const QString path = PlaylistCover::filePath(fid);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(path, "PNG"));
}
