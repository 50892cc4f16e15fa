#pragma once
// Reads one user's task rows from the task store, newest first. A list can
// hold thousands of tasks, so the reading can be done on a worker thread,
// over a connection of its own that lives only as long as the read.

#include "records.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

class QSqlError;

class TaskRowReader
{
public:
    struct Result
    {
        QList<DownloadInfo> rows;
        // The file turned out damaged while it was read: rows holds only
        // what came before the damage.
        bool damaged = false;
        // Another program held the store (or the disk failed for a moment):
        // nothing was read, and a later read may succeed.
        bool refusedForNow = false;
    };

    // Over a connection of its own to the store file at storePath.
    static Result readStore(const QString &storePath, const QString &uid);

private:
    static Result read(const QSqlDatabase &db, const QString &uid);
    // The read failed with error: the result says why.
    static Result failed(const QSqlError &error, Result result);
};
