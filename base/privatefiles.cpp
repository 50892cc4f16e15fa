/*
 * Makes missing folders and files, then narrows their modes to the owner with
 * QFile::setPermissions. makeFile and tightenFilesIn both go through tightenFile, so a missing
 * path is skipped quietly and a failed mode change only logs a warning.
 */
#include "privatefiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace PrivateFiles {

bool makeFolder(const QString &path)
{
    // An existing folder skips mkpath; only a failed make returns false, and a failed mode change
    // still returns true.
    if (!QFileInfo::exists(path) && !QDir().mkpath(path))
        return false;
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        qWarning() << "PrivateFiles the folder could not be made private:" << path;
    return true;
}

void tightenFile(const QString &path)
{
    if (!QFileInfo::exists(path))
        return;
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
        qWarning() << "PrivateFiles the file could not be made private:" << path;
}

void makeFile(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        // The owner-only mode applies only when open creates the file; Append leaves a file that
        // appeared meanwhile untouched.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append, QFile::ReadOwner | QFile::WriteOwner))
            qWarning() << "PrivateFiles the file could not be made:" << path;
    }
    tightenFile(path);
}

void tightenFilesIn(const QString &folder)
{
    const QDir dir(folder);
    // Hidden and System entries are tightened too; subfolders are not entered.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        tightenFile(dir.filePath(name));
}

} // namespace PrivateFiles
