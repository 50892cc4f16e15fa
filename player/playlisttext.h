#pragma once
// Texts of the episode panel: the wrapped file name of a row and the two
// size texts. Pure functions over font metrics, so tests can check them
// without building a row.

#include <QFontMetricsF>
#include <QString>
#include <QStringList>

namespace PlaylistText {

// Breaks name into lines no wider than avail pixels, at character (grapheme)
// boundaries. At most maxLines lines; when the name needs more, the last line
// is cut with a trailing ellipsis and the rest dropped. A character wider
// than avail on its own is left out.
QStringList wrapName(const QString &name, const QFontMetricsF &metrics, qreal avail, int maxLines);

// The panel's size text: B, KB, MB, GB, TB in 1024 steps, one decimal above B.
QString formatFileSize(qint64 bytes);

// A row's size line, "文件大小: " and B, KB, MB or GB (no TB step).
QString rowSizeText(qint64 bytes);

} // namespace PlaylistText
