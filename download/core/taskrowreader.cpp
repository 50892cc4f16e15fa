#include "taskrowreader.h"

#include "globals.h"
#include "storeerror.h"

#include <QAtomicInt>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

TaskRowReader::Result TaskRowReader::failed(const QSqlError &error, Result result)
{
    const StoreError::Kind kind = StoreError::classify(error);
    result.damaged = kind == StoreError::Kind::Damage;
    // Part of a list is not the list either: read again, all of it.
    result.refusedForNow = kind == StoreError::Kind::Wait;
    if (result.refusedForNow)
        result.rows.clear();
    else
        qDebug() << "DownloadManage Error executing database query: " << error.text();
    return result;
}

TaskRowReader::Result TaskRowReader::read(const QSqlDatabase &db, const QString &uid)
{
    Result result;
    QList<DownloadInfo> &rows = result.rows;
    QSqlQuery query(db);
    // Read once, front to back: no copy of every row kept by the driver.
    query.setForwardOnly(true);
    // Preparing reads the schema: another program's lock can refuse it.
    if (!query.prepare(QStringLiteral("SELECT * FROM downdlist WHERE uid = :uid ORDER BY id DESC")))
        return failed(query.lastError(), {});
    query.bindValue(QStringLiteral(":uid"), uid);
    if (!query.exec())
        return failed(query.lastError(), {});
    // Columns by name once, not once per row.
    const QSqlRecord columns = query.record();
    const int idColumn = columns.indexOf(QStringLiteral("id"));
    const int fidColumn = columns.indexOf(QStringLiteral("fid"));
    const int uidColumn = columns.indexOf(QStringLiteral("uid"));
    const int phoneColumn = columns.indexOf(QStringLiteral("phone"));
    const int filenameColumn = columns.indexOf(QStringLiteral("filename"));
    const int savefileColumn = columns.indexOf(QStringLiteral("savefile"));
    const int filesizeColumn = columns.indexOf(QStringLiteral("filesize"));
    const int currentSizeColumn = columns.indexOf(QStringLiteral("currentSize"));
    const int isEncColumn = columns.indexOf(QStringLiteral("is_enc"));
    const int isMagnetColumn = columns.indexOf(QStringLiteral("is_magnet"));
    const int headersColumn = columns.indexOf(QStringLiteral("headers"));
    const int sourceColumn = columns.indexOf(QStringLiteral("source"));
    const int stateColumn = columns.indexOf(QStringLiteral("state"));
    const int videourlColumn = columns.indexOf(QStringLiteral("videourl"));
    while (query.next()) {
        DownloadInfo info;
        info.id = query.value(idColumn).toString();
        info.fid = query.value(fidColumn).toString();
        info.uid = query.value(uidColumn).toString();
        info.phone = query.value(phoneColumn).toString();
        info.filename = query.value(filenameColumn).toString();
        info.savefile = query.value(savefileColumn).toString();
        bool sizeOk = false;
        bool currentOk = false;
        info.filesize = query.value(filesizeColumn).toLongLong(&sizeOk);
        info.currentSize = query.value(currentSizeColumn).toLongLong(&currentOk);
        info.is_enc = query.value(isEncColumn).toBool();
        info.is_magnet = query.value(isMagnetColumn).toBool();
        info.headers = query.value(headersColumn).toString();
        info.source = query.value(sourceColumn).toString();
        // A magnet task asks the service for a fresh address when it starts;
        // any other task has no one to ask, so it keeps the stored one.
        if (!info.is_magnet)
            info.videourl = query.value(videourlColumn).toString();
        // The shared constants, not one copy of the word per row: the
        // per-second passes over the list then read one string, not 10,000.
        info.state = query.value(stateColumn).toString() == State_Finished ? State_Finished : State_Paused;
        // Sizes no file can have (negative, beyond 2^53, unreadable): the
        // task is kept, as failed, and starts again from its file on disk.
        constexpr qint64 MaxSize = qint64(1) << 53;
        if (!sizeOk || !currentOk || info.filesize < 0 || info.filesize > MaxSize || info.currentSize < 0
            || info.currentSize > MaxSize) {
            qWarning() << "DownloadManage::loadDB impossible sizes in row" << info.id << info.filesize
                       << info.currentSize << "; loaded as failed";
            info.filesize = 0;
            info.currentSize = 0;
            info.state = State_Failed;
        }
        rows.append(info);
    }
    // The rows end early, with an error, where a page of the file is broken.
    if (query.lastError().isValid()) {
        qWarning() << "DownloadManage::loadDB reading stopped after" << rows.size()
                   << "rows:" << query.lastError().text();
        return failed(query.lastError(), std::move(result));
    }
    return result;
}

TaskRowReader::Result TaskRowReader::readStore(const QString &storePath, const QString &uid)
{
    static QAtomicInt serial;
    const QString name = QStringLiteral("quenlora-task-reader-%1").arg(serial.fetchAndAddRelaxed(1));
    Result result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(storePath);
        // Read only, and as patient with a lock as the main connection.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        if (db.open()) {
            result = read(db, uid);
        } else {
            qDebug() << "DownloadManage Error opening database: " << db.lastError().text();
            result = failed(db.lastError(), {});
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}
