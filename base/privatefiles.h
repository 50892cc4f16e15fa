#pragma once
// The program's own folder holds the task store (paths, addresses and
// tokens of every download) and the log: only their owner may read them.
// Folders are made 0700 and files 0600, and ones made before, with looser
// modes, are tightened.

#include <QString>

namespace PrivateFiles {

// Makes the folder (and its parents) if need be; the folder itself is for
// its owner only. False when it could not be made.
bool makeFolder(const QString &path);
// The file, when it exists, is for its owner only.
void tightenFile(const QString &path);
// The file is made empty when missing; either way it is for its owner only.
// Writers that replace a file keep its mode (QSaveFile, QSettings).
void makeFile(const QString &path);
// Every file directly in the folder is for its owner only.
void tightenFilesIn(const QString &folder);

} // namespace PrivateFiles
