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
    };

    // Over a connection of its own to the store file at storePath.
    static Result readStore(const QString &storePath, const QString &uid);

    // The store file is not a database, or its pages are broken (as opposed
    // to locked, read-only or missing).
    static bool isDamage(const QSqlError &error);

private:
    static Result read(const QSqlDatabase &db, const QString &uid);
};
