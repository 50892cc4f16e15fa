#include "savename.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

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
        const int step = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const int size = utf8Size(text.mid(i, step));
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += step;
    }
    return text.left(i);
}

// Halves of surrogate pairs (a script's string can carry them) become
// U+FFFD, so the name has one byte form and its size is what the file
// system is given.
QString wellFormed(const QString &text)
{
    QString out = text;
    for (int i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

} // namespace

bool SaveName::hasNoNameOfItsOwn(const QString &name)
{
    const QString text = name.trimmed();
    return text.count(QLatin1Char('.')) == text.size();
}

void SaveName::split(const QString &name, QString *base, QString *extension)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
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
    split(wellFormed(name), &base, &extension);
    const QString suffix = n > 0 ? QStringLiteral(" (%1)").arg(n) : QString();
    const int room = maxBytes - utf8Size(suffix) - utf8Size(extension);
    if (utf8Size(base) > room) {
        // A run of blanks goes before anything that can be seen; the front
        // is not trimmed, so a cut never brings a dot to the front.
        base.replace(QRegularExpression(QStringLiteral("\\s{2,}")), QStringLiteral(" "));
        base = cutToBytes(base, qMax(1, room));
        while (!base.isEmpty() && base.back().isSpace())
            base.chop(1);
        if (hasNoNameOfItsOwn(base))
            base = cutToBytes(QLatin1String(FallbackName), qMax(1, room));
    }
    return base + suffix + extension;
}

QString SaveName::firstFree(const QString &folder, const QString &name,
                            const std::function<bool(const QString &)> &isTaken)
{
    for (int n = 0;; ++n) {
        const QString path = pathIn(folder, numbered(name, n));
        if (!isTaken(path))
            return path;
    }
}

QString SaveName::pathIn(const QString &folder, const QString &name)
{
    // Joined as "./name": QDir takes a name that starts with ":" for one of
    // Qt's resources and would return it alone.
    return QDir::cleanPath(QDir(folder).filePath(QStringLiteral("./") + name));
}

QString SaveName::pathKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
