/*
 * Keeps one resume position per fid and uid pair in table videoplaylast of pool.db. init opens the
 * file's default SQLite connection, or takes the one already added, and creates the table. It must
 * run first: the other two methods check that the handle is open, and otherwise they log and do
 * nothing or return 0. saveLastPlayTime counts the matching rows and then updates or inserts, and
 * getLastPlayTime reads the stored time back.
 */
#include "dbutils.h"

#include <QDebug>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

DBUtils::DBUtils() : QObject(nullptr) {}

// Only the handle goes; the shared connection stays for the other store.
DBUtils::~DBUtils() = default;

void DBUtils::init()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir documentsDir(documents);
    // SQLite cannot create pool.db in a folder that does not exist, so the folder is made first.
    if (!documentsDir.exists(QStringLiteral("Quenlora")))
        documentsDir.mkpath(QStringLiteral("Quenlora"));

    // Adding the default connection a second time would invalidate the handle
    // the download store already holds, so take the existing one when present.
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    if (QSqlDatabase::contains(name))
        m_db = QSqlDatabase::database(name, false);
    else
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    if (!m_db.isOpen()) {
        // A name the other store already set is kept; only an unnamed connection is pointed at
        // pool.db.
        if (m_db.databaseName().isEmpty())
            m_db.setDatabaseName(documents + QStringLiteral("/Quenlora/pool.db"));
        m_db.open();
    }

    if (!m_db.isOpen()) {
        qDebug() << "DBUtils::init" << m_db.lastError().text();
        return;
    }

    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS videoplaylast (fid TEXT,uid TEXT,lastPlayTime INTEGER,lastImagCut TEXT);")))
        qDebug() << "Error creating table: " << query.lastError().text();
    else
        qDebug() << "DBUtils::init table videoplaylast ready";
}

void DBUtils::saveLastPlayTime(QString fid, QString uid, qint64 lastPlayTime)
{
    if (!m_db.isOpen()) {
        qDebug() << "Database is not open!";
        return;
    }

    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM videoplaylast WHERE fid = :fid AND uid = :uid"));
    query.bindValue(QStringLiteral(":fid"), fid);
    query.bindValue(QStringLiteral(":uid"), uid);
    if (!query.exec()) {
        qDebug() << "Error checking existing data: " << query.lastError().text();
        return;
    }
    const int count = query.first() ? query.value(0).toInt() : 0;
    // Frees the SELECT's result before the same query object is prepared again for the write.
    query.finish();

    if (count > 0) {
        // If a pair has more than one row, every one of them gets the new time.
        query.prepare(QStringLiteral(
            "UPDATE videoplaylast SET lastPlayTime = :lastPlayTime WHERE fid = :fid AND uid = :uid"));
        query.bindValue(QStringLiteral(":lastPlayTime"), lastPlayTime);
        query.bindValue(QStringLiteral(":fid"), fid);
        query.bindValue(QStringLiteral(":uid"), uid);
        if (!query.exec())
            qDebug() << "Error updating data: " << query.lastError().text();
        else
            qDebug() << "Data updated successfully";
    } else {
        // lastImagCut stays NULL on a new row.
        query.prepare(QStringLiteral(
            "INSERT INTO videoplaylast (fid, uid, lastPlayTime) VALUES (:fid, :uid, :lastPlayTime)"));
        query.bindValue(QStringLiteral(":fid"), fid);
        query.bindValue(QStringLiteral(":uid"), uid);
        query.bindValue(QStringLiteral(":lastPlayTime"), lastPlayTime);
        if (!query.exec())
            qDebug() << "Error inserting data: " << query.lastError().text();
        else
            qDebug() << "Data inserted successfully";
    }
}

qint64 DBUtils::getLastPlayTime(QString fid, QString uid)
{
    if (!m_db.isOpen()) {
        qDebug() << "Database is not open!";
        return 0;
    }

    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT lastPlayTime FROM videoplaylast WHERE fid = :fid AND uid = :uid"));
    query.bindValue(QStringLiteral(":fid"), fid);
    query.bindValue(QStringLiteral(":uid"), uid);
    // A pair never saved also falls through, with an empty error text, so 0 means either no record
    // or a failure.
    if (query.exec() && query.first())
        return query.value(0).toLongLong();

    qDebug() << "Error fetching lastPlayTime: " << query.lastError().text();
    return 0;
}
