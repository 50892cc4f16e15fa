/*
 * Makes an outside name one safe path component: separators become underscores, control characters
 * are dropped, dot runs shrink to one dot, and a blank or dots-only result becomes the fallback
 * name.
 */
#include "plainfilename.h"

#include "savename.h"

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
    // This loops because one pass turns "..." into "..".
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("."));
    if (SaveName::hasNoNameOfItsOwn(out))
        return QLatin1String(SaveName::FallbackName);
    const QString trimmed = out.trimmed();
    // A blank before a leading dot stays: trimming must not hide the file.
    if (trimmed.startsWith(QLatin1Char('.')) && !out.startsWith(QLatin1Char('.')))
        return QLatin1Char(' ') + trimmed;
    return trimmed;
}
