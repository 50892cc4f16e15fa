#pragma once
// Reads one user's task rows from the task store, newest first. A list can
// hold thousands of tasks, so the reading can be done on a worker thread,
// over a connection of its own that lives only as long as the read.

#include "records.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

class TaskRowReader
{
public:
    // Over a connection of its own to the store file at storePath.
    static QList<DownloadInfo> readStore(const QString &storePath, const QString &uid);

private:
    static QList<DownloadInfo> read(const QSqlDatabase &db, const QString &uid);
};
