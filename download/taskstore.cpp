#include "taskstore.h"

#include "globals.h"
#include "owedwrites.h"
#include "privatefiles.h"
#include "savename.h"
#include "storeerror.h"
#include "transfervalidators.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <chrono>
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

enum class RowForm {
    Insert,
    Update,
    // Inserted or replaced with every column, as an update stores them: the
    // form of a row change that had to wait.
    Whole,
};

QSqlError writeTaskRow(const QSqlDatabase &db, const DownloadInfo &info, RowForm form)
{
    QSqlQuery query(db);
    if (!query.prepare(QLatin1String(form == RowForm::Update ? UpdateSql : InsertSql)))
        return query.lastError();
    bindTaskColumns(query, info);
    if (form != RowForm::Update)
        query.bindValue(QStringLiteral(":source"), info.source);
    query.bindValue(QStringLiteral(":state"), form == RowForm::Insert ? info.state : storedState(info.state));
    return query.exec() ? QSqlError() : query.lastError();
}

QSqlError makeTaskTable(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS downdlist (id TEXT PRIMARY KEY, fid TEXT NOT NULL, uid TEXT, "
            "phone TEXT, filename TEXT NOT NULL, savefile TEXT NOT NULL, filesize INTEGER, "
            "currentSize INTEGER, videourl TEXT , is_enc INTEGER, is_magnet INTEGER, headers TEXT, "
            "source TEXT, state TEXT)")))
        return QSqlError();
    return query.lastError();
}

// Made by SQLite with the umask's mode, or by an older version; a journal
// takes the mode of its database.
void tightenStoreFiles(const QString &file)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        PrivateFiles::tightenFile(file + QLatin1String(suffix));
}

// A task's row in the owed writes.
QString rowKey(const QString &id)
{
    return QStringLiteral("row:") + id;
}

const QString ValidatorsPrefix = QStringLiteral("validators:");

// A row as the file of kept writes holds it (no token: it is not stored).
QJsonObject rowToJson(const DownloadInfo &info)
{
    return QJsonObject{{"id", info.id},
                       {"fid", info.fid},
                       {"uid", info.uid},
                       {"phone", info.phone},
                       {"filename", info.filename},
                       {"savefile", info.savefile},
                       {"filesize", QString::number(info.filesize)},
                       {"currentSize", QString::number(info.currentSize)},
                       {"videourl", info.videourl},
                       {"is_enc", info.is_enc},
                       {"is_magnet", info.is_magnet},
                       {"headers", info.headers},
                       {"source", info.source},
                       {"state", info.state}};
}

DownloadInfo rowFromJson(const QJsonObject &row)
{
    DownloadInfo info;
    info.id = row.value("id").toString();
    info.fid = row.value("fid").toString();
    info.uid = row.value("uid").toString();
    info.phone = row.value("phone").toString();
    info.filename = row.value("filename").toString();
    info.savefile = row.value("savefile").toString();
    info.filesize = row.value("filesize").toString().toLongLong();
    info.currentSize = row.value("currentSize").toString().toLongLong();
    info.videourl = row.value("videourl").toString();
    info.is_enc = row.value("is_enc").toBool();
    info.is_magnet = row.value("is_magnet").toBool();
    info.headers = row.value("headers").toString();
    info.source = row.value("source").toString();
    info.state = row.value("state").toString();
    return info;
}

} // namespace

TaskStore::TaskStore(QObject *parent)
    : QObject(parent)
    , m_readAgain(new QTimer(this))
    , m_owed(new OwedWrites(QLatin1String(QSqlDatabase::defaultConnection), this))
{
    connect(m_owed, &OwedWrites::held, this,
            [this] { noticeStoreProblem(QStringLiteral("download_store_unavailable")); });
    connect(m_owed, &OwedWrites::refused, this, &TaskStore::onRefused);
    // Made: the kept writes must not be made again over newer ones.
    connect(m_owed, &OwedWrites::allMade, this, [this] {
        if (QFile::exists(keptWritesFile()))
            QFile::remove(keptWritesFile());
    });
    m_readAgain->setSingleShot(true);
    m_readAgain->setInterval(OwedWrites::RetryMs);
    connect(m_readAgain, &QTimer::timeout, this, &TaskStore::beginRead);
}

TaskStore::~TaskStore()
{
    waitForRead();
}

void TaskStore::open()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    PrivateFiles::makeFolder(docs + QStringLiteral("/Quenlora"));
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
        // A store locked by another program holds the GUI thread at most a
        // frame; what it refuses is owed.
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(OwedWrites::FrameWaitMs));
        if (!m_db.open()) {
            qDebug() << "DownloadManage Error opening database: " << m_db.lastError().text();
            noticeStoreProblem(QStringLiteral("download_store_unavailable"));
            return;
        }
    }
    qDebug() << "DownloadManage Database opened successfully";
    tightenStoreFiles(m_db.databaseName());
    QSqlError error;
    if (!createTable(&error) && StoreError::classify(error) == StoreError::Kind::Damage) {
        setDamagedStoreAside();
        return;
    }
    // Locked by another program: the table is made before the rows that
    // wait for it.
    if (error.isValid())
        m_owed->make(QStringLiteral("table"), [](const QSqlDatabase &db) { return makeTaskTable(db); });
    TransferValidators::useStore(m_db);
    makeKeptWrites();
}

void TaskStore::close()
{
    if (m_db.isOpen()) {
        // The last chance for what the store refused: worth a longer wait.
        if (!m_owed->retry(OwedWrites::CloseWaitMs))
            keepOwedWrites();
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
    tightenStoreFiles(file);
    createTable();
    TransferValidators::useStore(m_db);
    emit storeReset();
}

bool TaskStore::createTable(QSqlError *error)
{
    const QSqlError made = makeTaskTable(m_db);
    if (!made.isValid())
        return true;
    qDebug() << "DownloadManage Error creating table: " << made.text();
    if (error)
        *error = made;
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
    m_readUid = uid;
    m_readingAgain = false;
    m_readAgain->stop();
    m_removedWhileReading.clear();
    beginRead();
    return true;
}

void TaskStore::beginRead()
{
    // A long list is read on a worker thread while the page goes on; the
    // first use of the list before it is read waits for it.
    waitForRead();
    const QString store = m_db.databaseName();
    const QString uid = m_readUid;
    m_pendingRows = std::async(std::launch::async, [this, store, uid] {
        TaskRowReader::Result rows = TaskRowReader::readStore(store, uid);
        QMetaObject::invokeMethod(this, [this] { emit rowsRead(); }, Qt::QueuedConnection);
        return rows;
    });
}

bool TaskStore::readPending() const
{
    if (!m_pendingRows.valid())
        return false;
    return !m_readingAgain || m_pendingRows.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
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
    if (stored.refusedForNow) {
        // Another program holds the store: its rows come when it lets go.
        if (!m_readingAgain)
            qWarning().noquote() << QStringLiteral("DownloadManage::loadDB the task store is held by another program; "
                                                   "the tasks of uid %1 are read when it lets go")
                                        .arg(m_readUid);
        noticeStoreProblem(QStringLiteral("download_store_unavailable"));
        m_readingAgain = true;
        m_readAgain->start();
    } else if (m_readingAgain) {
        qDebug().noquote() << QStringLiteral("DownloadManage::loadDB the task store could be read again");
        m_readingAgain = false;
    }
    addOwedRows(stored.rows);
    for (const QString &id : std::as_const(m_removedWhileReading))
        stored.rows.removeIf([&id](const DownloadInfo &row) { return row.id == id; });
    return std::move(stored.rows);
}

// The rows the store still owes are newer than the file: a task added
// while it was locked is in the list, one deleted is not.
void TaskStore::addOwedRows(QList<DownloadInfo> &rows) const
{
    const QString prefix = rowKey(QString());
    for (const QString &key : m_owed->owedKeys(prefix)) {
        const QString id = key.mid(prefix.size());
        rows.removeIf([&id](const DownloadInfo &row) { return row.id == id; });
        const QVariant owed = m_owed->owedValue(key).value_or(QVariant());
        if (!owed.isValid())
            continue;
        DownloadInfo info = owed.value<DownloadInfo>();
        if (info.uid != m_readUid)
            continue;
        // As the row will read back: stopped or finished, a magnet task
        // asking for a fresh address.
        info.state = storedState(info.state);
        if (info.is_magnet)
            info.videourl.clear();
        // Newest first, as the file is read.
        auto at = std::find_if(rows.begin(), rows.end(), [&id](const DownloadInfo &row) { return row.id < id; });
        rows.insert(at, info);
    }
}

bool TaskStore::writeRow(const DownloadInfo &info, bool update)
{
    const auto now = [info, update](const QSqlDatabase &db) {
        return writeTaskRow(db, info, update ? RowForm::Update : RowForm::Insert);
    };
    const auto whole = [info](const QSqlDatabase &db) { return writeTaskRow(db, info, RowForm::Whole); };
    return m_owed->make(rowKey(info.id), now, QVariant::fromValue(info), whole);
}

void TaskStore::insert(const DownloadInfo &info)
{
    if (writeRow(info, false))
        qDebug() << "DownloadManage Data added or updated successfully";
}

void TaskStore::update(const DownloadInfo &info)
{
    if (writeRow(info, true))
        qDebug() << "DownloadManage updateDB  successfully fid=" << info.fid;
}

void TaskStore::remove(const QString &id)
{
    const auto remove = [id](const QSqlDatabase &db) {
        QSqlQuery query(db);
        if (!query.prepare(QLatin1String(DeleteSql)))
            return query.lastError();
        query.bindValue(QStringLiteral(":id"), id);
        return query.exec() ? QSqlError() : query.lastError();
    };
    if (m_owed->make(rowKey(id), remove))
        qDebug() << "DownloadManage Data deleted successfully";
    TransferValidators::forget(id);
    if (m_pendingRows.valid() || m_readingAgain)
        m_removedWhileReading.insert(id);
}

void TaskStore::onRefused(const QString &, bool damaged)
{
    if (!damaged) {
        noticeStoreProblem(QStringLiteral("download_store_refused"));
        return;
    }
    // Set aside once the queue is done with the connection.
    QTimer::singleShot(0, this, [this] {
        if (m_db.isOpen())
            setDamagedStoreAside();
    });
}

QString TaskStore::keptWritesFile() const
{
    return m_db.databaseName() + QStringLiteral(".owed");
}

// What another program's lock kept from the store until quit is made at the
// next start: nothing a user added or removed is lost to it.
void TaskStore::keepOwedWrites()
{
    QJsonArray kept;
    for (const QString &key : m_owed->owedKeys(QString())) {
        const QVariant value = m_owed->owedValue(key).value_or(QVariant());
        if (key.startsWith(rowKey(QString()))) {
            QJsonObject write{{"key", key}};
            if (value.isValid())
                write.insert("row", rowToJson(value.value<DownloadInfo>()));
            kept.append(write);
        } else if (key.startsWith(ValidatorsPrefix)) {
            kept.append(QJsonObject{{"key", key}, {"validators", QJsonArray::fromStringList(value.toStringList())}});
        }
        // The tables are made at every start.
    }
    QSaveFile file(keptWritesFile());
    const bool saved = file.open(QIODevice::WriteOnly)
                       && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
                       && file.write(QJsonDocument(kept).toJson(QJsonDocument::Compact)) >= 0 && file.commit();
    if (saved)
        qWarning() << "DownloadManage" << m_owed->size() << "writes the store refused are kept in" << file.fileName()
                   << "and made at the next start";
    else
        qWarning() << "DownloadManage" << m_owed->size() << "writes the store refused are lost at close:"
                   << file.errorString();
}

void TaskStore::makeKeptWrites()
{
    // Once: the store is opened again at quit, after the file is written.
    if (std::exchange(m_keptWritesMade, true))
        return;
    QFile file(keptWritesFile());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonArray kept = QJsonDocument::fromJson(file.readAll()).array();
    file.close();
    qWarning() << "DownloadManage making" << kept.size() << "writes kept from the last run";
    for (const QJsonValue &value : kept) {
        const QJsonObject write = value.toObject();
        const QString key = write.value("key").toString();
        if (key.startsWith(ValidatorsPrefix)) {
            const QJsonArray pair = write.value("validators").toArray();
            TransferValidators validators;
            validators.etag = pair.at(0).toString();
            validators.lastModified = pair.at(1).toString();
            TransferValidators::save(key.mid(ValidatorsPrefix.size()), validators);
        } else if (write.contains("row")) {
            const DownloadInfo info = rowFromJson(write.value("row").toObject());
            const auto whole = [info](const QSqlDatabase &db) { return writeTaskRow(db, info, RowForm::Whole); };
            m_owed->make(rowKey(info.id), whole, QVariant::fromValue(info), whole);
        } else if (key.startsWith(rowKey(QString()))) {
            remove(key.mid(rowKey(QString()).size()));
        }
    }
    if (m_owed->isEmpty())
        QFile::remove(keptWritesFile());
}

void TaskStore::saveAll(const QList<DownloadInfo> &changed)
{
    // Once the store has refused a write, the rest wait with it instead
    // of each waiting for the lock. One line for the lot: at quit it can
    // be thousands of rows.
    int written = 0;
    for (const DownloadInfo &info : changed)
        written += writeRow(info, true) ? 1 : 0;
    if (!changed.isEmpty())
        qDebug() << "DownloadManage saved" << written << "of" << changed.size() << "changed task rows";
}

QSet<QString> TaskStore::storedSavePaths()
{
    QSet<QString> paths;
    for (const QString &key : m_owed->owedKeys(rowKey(QString()))) {
        const QVariant owed = m_owed->owedValue(key).value_or(QVariant());
        if (owed.isValid())
            paths.insert(SaveName::pathKey(owed.value<DownloadInfo>().savefile));
    }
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
