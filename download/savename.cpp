/*
 * Builds file names that fit a UTF-8 byte budget and finds one not yet taken in a folder. A name
 * is split into base and extension, then the base is cut so that base, an optional " (n)" suffix
 * and the extension fit the budget. firstFree tries n = 0, 1, 2 and so on until the caller's
 * isTaken accepts a path.
 */
#include "savename.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Beyond this a tail after a dot is taken for part of the name.
constexpr int MaxExtensionBytes = 32;

int utf8Size(const QString &text)
{
    return int(text.toUtf8().size());
}

// text cut to at most maxBytes of UTF-8 without splitting a surrogate pair.
QString cutToBytes(const QString &text, int maxBytes)
{
    int bytes = 0;
    int i = 0;
    while (i < text.size()) {
        // A surrogate pair is measured and kept as one step; a high surrogate at the very end
        // counts alone.
        const int step = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const int size = utf8Size(text.mid(i, step));
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += step;
    }
    return text.left(i);
}

} // namespace

void SaveName::split(const QString &name, QString *base, QString *extension)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot (-1), or a leading dot as in ".profile", leaves the whole name as base.
    if (dot <= 0 || utf8Size(name.mid(dot)) > MaxExtensionBytes) {
        *base = name;
        extension->clear();
        return;
    }
    *base = name.left(dot);
    *extension = name.mid(dot);
}

QString SaveName::fit(const QString &name, int maxBytes)
{
    return numbered(name, 0, maxBytes);
}

QString SaveName::numbered(const QString &name, int n, int maxBytes)
{
    QString base, extension;
    split(name, &base, &extension);
    const QString suffix = n > 0 ? QStringLiteral(" (%1)").arg(n) : QString();
    const int room = maxBytes - utf8Size(suffix) - utf8Size(extension);
    if (utf8Size(base) > room)
        base = cutToBytes(base, qMax(1, room)).trimmed();
    return base + suffix + extension;
}

QString SaveName::firstFree(const QString &folder, const QString &name,
                            const std::function<bool(const QString &)> &isTaken)
{
    const QDir dir(folder);
    // No upper bound: the loop ends only when isTaken returns false.
    for (int n = 0;; ++n) {
        const QString path = QDir::cleanPath(dir.filePath(numbered(name, n)));
        if (!isTaken(path))
            return path;
    }
}

QString SaveName::pathKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
