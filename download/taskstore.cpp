#include "taskstore.h"

#include "globals.h"
#include "savename.h"
#include "transfervalidators.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

namespace {

const char InsertSql[] =
    "INSERT OR REPLACE INTO downdlist (id, fid, uid, phone, filename, savefile, filesize, "
    "currentSize, videourl, is_enc,is_magnet, headers,source, state) VALUES (:id, :fid, :uid, "
    ":phone, :filename, :savefile, :filesize, :currentSize, :videourl, :is_enc,:is_magnet, "
    ":headers,:source, :state)";

const char DeleteSql[] = "DELETE FROM downdlist WHERE id = :id";

const char UpdateSql[] =
    "UPDATE downdlist SET id = :id, fid = :fid, uid = :uid, phone = :phone, filename = :filename, "
    "savefile = :savefile, filesize = :filesize, currentSize = :currentSize, videourl = :videourl, "
    "is_enc = :is_enc, is_magnet = :is_magnet, headers = :headers, state = :state WHERE id = :id";

// Only these two words are stored by updates and saves.
QString storedState(const QString &state)
{
    return state == State_Finished ? State_Finished : State_Paused;
}

// The columns an insert and an update both write, all but source and state.
void bindTaskColumns(QSqlQuery &query, const DownloadInfo &info)
{
    query.bindValue(QStringLiteral(":id"), info.id);
    query.bindValue(QStringLiteral(":fid"), info.fid);
    query.bindValue(QStringLiteral(":uid"), info.uid);
    query.bindValue(QStringLiteral(":phone"), info.phone);
    query.bindValue(QStringLiteral(":filename"), info.filename);
    query.bindValue(QStringLiteral(":savefile"), info.savefile);
    query.bindValue(QStringLiteral(":filesize"), info.filesize);
    query.bindValue(QStringLiteral(":currentSize"), info.currentSize);
    query.bindValue(QStringLiteral(":videourl"), info.videourl);
    query.bindValue(QStringLiteral(":is_enc"), info.is_enc);
    query.bindValue(QStringLiteral(":is_magnet"), info.is_magnet);
    query.bindValue(QStringLiteral(":headers"), info.headers);
}

void bindForUpdate(QSqlQuery &query, const DownloadInfo &info)
{
    bindTaskColumns(query, info);
    query.bindValue(QStringLiteral(":state"), storedState(info.state));
}

} // namespace

TaskStore::TaskStore(QObject *parent)
    : QObject(parent)
{
}

TaskStore::~TaskStore()
{
    waitForRead();
}

void TaskStore::open()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir docDir(docs);
    if (!docDir.exists(QStringLiteral("Quenlora")))
        docDir.mkpath(QStringLiteral("Quenlora"));
    const QString path = docs + QStringLiteral("/Quenlora/pool.db");

    // One default connection serves both stores; adding it again would
    // break the other store's handle.
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    if (QSqlDatabase::contains(name)) {
        m_db = QSqlDatabase::database(name, false);
    } else {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    }
    if (!m_db.isOpen()) {
        if (m_db.databaseName().isEmpty())
            m_db.setDatabaseName(path);
        // A store locked by another program holds the GUI thread at most this long.
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
        if (!m_db.open()) {
            qDebug() << "DownloadManage Error opening database: " << m_db.lastError().text();
            noticeStoreProblem(QStringLiteral("download_store_unavailable"));
            return;
        }
    }
    qDebug() << "DownloadManage Database opened successfully";
    QSqlError error;
    if (createTable(&error)) {
        TransferValidators::useStore(m_db);
        return;
    }
    if (TaskRowReader::isDamage(error))
        setDamagedStoreAside();
}

void TaskStore::close()
{
    if (m_db.isOpen()) {
        m_db.close();
        qDebug() << "DownloadManage::~DownloadManage db.close();";
    }
}

void TaskStore::setDamagedStoreAside()
{
    // The file is kept aside for the user (with its journal, which must not
    // be played back into the fresh file) and a fresh one is made.
    const QString file = m_db.databaseName();
    const QString aside = file + QStringLiteral(".damaged-")
                          + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    m_db.close();
    if (!QFile::rename(file, aside)) {
        qWarning() << "DownloadManage could not move the damaged store aside:" << file;
        noticeStoreProblem(QStringLiteral("download_store_unavailable"));
        return;
    }
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QString companion = file + QLatin1String(suffix);
        if (QFile::exists(companion))
            QFile::rename(companion, aside + QLatin1String(suffix));
    }
    qWarning() << "DownloadManage the task store was damaged; moved to" << aside << "and started afresh";
    noticeStoreProblem(QStringLiteral("download_store_reset"));
    if (!m_db.open()) {
        qDebug() << "DownloadManage Error opening database: " << m_db.lastError().text();
        return;
    }
    createTable();
    TransferValidators::useStore(m_db);
    emit storeReset();
}

bool TaskStore::createTable(QSqlError *error)
{
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS downdlist (id TEXT PRIMARY KEY, fid TEXT NOT NULL, uid TEXT, "
            "phone TEXT, filename TEXT NOT NULL, savefile TEXT NOT NULL, filesize INTEGER, "
            "currentSize INTEGER, videourl TEXT , is_enc INTEGER, is_magnet INTEGER, headers TEXT, "
            "source TEXT, state TEXT)")))
        return true;
    qDebug() << "DownloadManage Error creating table: " << query.lastError().text();
    if (error)
        *error = query.lastError();
    return false;
}

// Said to the page once per kind. The page hears nothing before it has
// joined the channel, so what comes earlier waits for it; and the notice
// leaves from the event loop, not from the middle of the caller's work.
void TaskStore::noticeStoreProblem(const QString &message)
{
    if (m_storeNotices.contains(message))
        return;
    m_storeNotices.insert(message);
    m_heldNotices.append(message);
    if (m_pageJoined)
        QTimer::singleShot(0, this, &TaskStore::releaseNotices);
}

void TaskStore::pageJoined()
{
    if (m_pageJoined)
        return;
    m_pageJoined = true;
    if (!m_heldNotices.isEmpty())
        QTimer::singleShot(0, this, &TaskStore::releaseNotices);
}

void TaskStore::releaseNotices()
{
    const QStringList notices = std::exchange(m_heldNotices, QStringList());
    for (const QString &message : notices)
        emit notice(message);
}

bool TaskStore::startRead(const QString &uid)
{
    if (!m_db.isOpen()) {
        qDebug() << "DownloadManage Error executing database query: the task store is not open";
        return false;
    }
    // A long list is read on a worker thread while the page goes on; the
    // first use of the list before it is read waits for it.
    const QString store = m_db.databaseName();
    m_readUid = uid;
    m_pendingRows = std::async(std::launch::async, [this, store, uid] {
        TaskRowReader::Result rows = TaskRowReader::readStore(store, uid);
        QMetaObject::invokeMethod(this, [this] { emit rowsRead(); }, Qt::QueuedConnection);
        return rows;
    });
    return true;
}

void TaskStore::waitForRead()
{
    if (m_pendingRows.valid())
        m_pendingRows.wait();
}

std::optional<QList<DownloadInfo>> TaskStore::finishRead()
{
    if (!m_pendingRows.valid())
        return std::nullopt;
    TaskRowReader::Result stored = m_pendingRows.get();
    if (stored.damaged) {
        // Part of a list is not the list: the file is handled as one found
        // damaged when it was opened.
        qWarning().noquote() << QStringLiteral("DownloadManage::loadDB the task store is damaged; %1 tasks of uid %2 "
                                               "were read before the damage")
                                    .arg(stored.rows.size())
                                    .arg(m_readUid);
        setDamagedStoreAside();
        return std::nullopt;
    }
    return std::move(stored.rows);
}

// While earlier writes are owed, a new one joins them: an update of a row
// whose insert failed would change nothing.
bool TaskStore::joinOwedWrites(const DownloadInfo &info)
{
    if (m_unstored.isEmpty() && m_undeleted.isEmpty())
        return false;
    m_unstored.insert(info.id, info);
    retryUnstored();
    return true;
}

void TaskStore::insert(const DownloadInfo &info)
{
    if (joinOwedWrites(info))
        return;
    QSqlQuery query(m_db);
    query.prepare(QLatin1String(InsertSql));
    bindTaskColumns(query, info);
    query.bindValue(QStringLiteral(":source"), info.source);
    query.bindValue(QStringLiteral(":state"), info.state);
    if (query.exec()) {
        qDebug() << "DownloadManage Data added or updated successfully";
    } else {
        qDebug() << "DownloadManage Error adding or updating data: " << query.lastError().text();
        keepUnstored(info, query.lastError());
    }
}

void TaskStore::update(const DownloadInfo &info)
{
    if (joinOwedWrites(info))
        return;
    QSqlQuery query(m_db);
    query.prepare(QLatin1String(UpdateSql));
    bindForUpdate(query, info);
    if (query.exec())
        qDebug() << "DownloadManage updateDB  successfully fid=" << info.fid;
    else
        keepUnstored(info, query.lastError());
}

void TaskStore::remove(const QString &id)
{
    m_unstored.remove(id);
    QSqlQuery query(m_db);
    query.prepare(QLatin1String(DeleteSql));
    query.bindValue(QStringLiteral(":id"), id);
    TransferValidators::forget(id);
    if (query.exec()) {
        qDebug() << "DownloadManage Data deleted successfully";
        retryUnstored();
    } else {
        qDebug() << "DownloadManage Error deleting data: " << query.lastError().text();
        m_undeleted.insert(id);
        noticeStoreProblem(QStringLiteral("download_store_unavailable"));
    }
}

void TaskStore::saveAll(const QList<DownloadInfo> &changed)
{
    QSqlQuery query(m_db);
    bool failed = false;
    for (const DownloadInfo &info : changed) {
        // Once the store has refused a write, the rest wait with it instead
        // of each holding the GUI thread for the busy time-out.
        if (failed || m_unstored.contains(info.id)) {
            m_unstored.insert(info.id, info);
            continue;
        }
        query.prepare(QLatin1String(UpdateSql));
        bindForUpdate(query, info);
        if (query.exec()) {
            qDebug() << "DownloadManage updateDB  successfully fid=" << info.fid;
        } else {
            qDebug() << "DownloadManage Error updating database: " << query.lastError().text();
            keepUnstored(info, query.lastError());
            failed = true;
        }
    }
    if (!failed)
        retryUnstored();
}

void TaskStore::keepUnstored(const DownloadInfo &info, const QSqlError &error)
{
    qWarning() << "DownloadManage the row of task" << info.id << "could not be written:" << error.text()
               << "; it is written with the next change or at quit";
    m_unstored.insert(info.id, info);
    noticeStoreProblem(QStringLiteral("download_store_unavailable"));
}

// Stops at the first refusal: a locked store holds the GUI thread once per
// attempt, not once per row.
void TaskStore::retryUnstored()
{
    if (m_unstored.isEmpty() && m_undeleted.isEmpty())
        return;
    QSqlQuery query(m_db);
    for (auto it = m_undeleted.begin(); it != m_undeleted.end();) {
        query.prepare(QLatin1String(DeleteSql));
        query.bindValue(QStringLiteral(":id"), *it);
        if (!query.exec()) {
            qDebug() << "DownloadManage Error deleting data: " << query.lastError().text();
            return;
        }
        it = m_undeleted.erase(it);
    }
    int written = 0;
    for (auto it = m_unstored.begin(); it != m_unstored.end();) {
        query.prepare(QLatin1String(InsertSql));
        bindForUpdate(query, it.value());
        query.bindValue(QStringLiteral(":source"), it.value().source);
        if (!query.exec()) {
            qDebug() << "DownloadManage Error adding or updating data: " << query.lastError().text();
            return;
        }
        it = m_unstored.erase(it);
        ++written;
    }
    qWarning() << "DownloadManage" << written << "rows that could not be written before are stored now";
}

QSet<QString> TaskStore::storedSavePaths()
{
    QSet<QString> paths;
    for (const DownloadInfo &info : std::as_const(m_unstored))
        paths.insert(SaveName::pathKey(info.savefile));
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT savefile FROM downdlist"))) {
        qWarning() << "DownloadManage the save paths of the stored tasks could not be read:" << query.lastError().text();
        return paths;
    }
    while (query.next())
        paths.insert(SaveName::pathKey(query.value(0).toString()));
    return paths;
}
