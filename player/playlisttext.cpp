#include "playlisttext.h"

#include <QTextBoundaryFinder>

namespace PlaylistText {

namespace {

// elidedText may come out a pixel wider than asked with some fonts (the
// ellipsis is measured apart from the text); such a line would be wrapped
// again by the label, so ask for less until the result fits.
QString elideToFit(const QString &text, const QFontMetricsF &metrics, qreal avail)
{
    QString elided = metrics.elidedText(text, Qt::ElideRight, avail);
    for (qreal room = avail - 1; room > 0 && metrics.horizontalAdvance(elided) > avail; room -= 1)
        elided = metrics.elidedText(text, Qt::ElideRight, room);
    return elided;
}

} // namespace

QStringList wrapName(const QString &name, const QFontMetricsF &metrics, qreal avail, int maxLines)
{
    QStringList lines;
    QString current;

    // Whole graphemes only: splitting a surrogate pair or a base letter from
    // its combining marks would draw broken glyphs at the line ends.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    int start = 0;
    bool stopped = false;
    while (!stopped && start < name.size()) {
        int end = finder.toNextBoundary();
        if (end <= start)
            end = name.size();
        const QString ch = name.mid(start, end - start);
        start = end;

        if (metrics.horizontalAdvance(current + ch) <= avail) {
            current += ch;
            continue;
        }
        if (current.isEmpty())
            continue;   // wider than a whole line on its own

        lines.append(current);
        current = ch;
        if (lines.size() < maxLines)
            continue;
        if (lines.size() == maxLines)
            lines.last() = elideToFit(lines.last() + current, metrics, avail);
        current.clear();
        stopped = true;
    }
    if (!current.isEmpty() && lines.size() < maxLines)
        lines.append(current);
    return lines;
}

QString formatFileSize(qint64 bytes)
{
    if (bytes >= 1099511627776LL)
        return QStringLiteral("%1 TB").arg(QString::number(bytes / 1099511627776.0, 'f', 1));
    if (bytes >= 1073741824LL)
        return QStringLiteral("%1 GB").arg(QString::number(bytes / 1073741824.0, 'f', 1));
    if (bytes >= 1048576LL)
        return QStringLiteral("%1 MB").arg(QString::number(bytes / 1048576.0, 'f', 1));
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    return QStringLiteral("%1 KB").arg(QString::number(bytes / 1024.0, 'f', 1));
}

QString rowSizeText(qint64 bytes)
{
    if (bytes >= 1073741824LL)
        return QStringLiteral("文件大小: %1 GB").arg(QString::number(bytes / 1073741824.0, 'f', 1));
    if (bytes >= 1048576LL)
        return QStringLiteral("文件大小: %1 MB").arg(QString::number(bytes / 1048576.0, 'f', 1));
    if (bytes >= 1024)
        return QStringLiteral("文件大小: %1 KB").arg(QString::number(bytes / 1024.0, 'f', 1));
    return QStringLiteral("文件大小: %1 B").arg(bytes);
}

} // namespace PlaylistText
