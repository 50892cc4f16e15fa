/*
 * Makes a name usable as one file name: separators become underscores, control characters are
 * dropped, dot runs collapse, and an empty or lone-dot result becomes "download".
 */
#include "plainfilename.h"

QString plainFileName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            out.append(QLatin1Char('_'));
        else if (c.category() == QChar::Other_Control)
            continue;
        else
            out.append(c);
    }
    // Repeated because one pass can leave a new pair: "..." becomes "..".
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("."));
    out = out.trimmed();
    if (out.isEmpty() || out == QLatin1String("."))
        out = QStringLiteral("download");
    return out;
}
