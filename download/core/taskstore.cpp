#include "taskstore.h"

#include "globals.h"
#include "keptwrites.h"
#include "owedwrites.h"
#include "privatefiles.h"
#include "savename.h"
#include "storeerror.h"
#include "transfervalidators.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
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

QSqlError deleteTaskRow(const QSqlDatabase &db, const QString &id)
{
    QSqlQuery query(db);
    // A row without an id (an older version stored some) is listed with an
    // empty one, and goes the same way.
    if (id.isEmpty())
        return query.exec(QStringLiteral("DELETE FROM downdlist WHERE id IS NULL OR id = ''")) ? QSqlError()
                                                                                               : query.lastError();
    if (!query.prepare(QLatin1String(DeleteSql)))
        return query.lastError();
    query.bindValue(QStringLiteral(":id"), id);
    return query.exec() ? QSqlError() : query.lastError();
}

} // namespace

TaskStore::TaskStore(QObject *parent)
    : QObject(parent)
    , m_readAgain(new QTimer(this))
    , m_owed(new OwedWrites(QLatin1String(QSqlDatabase::defaultConnection), &m_worker, this))
{
    // One job at a time: a read begun after owed writes sees them made.
    m_worker.setMaxThreadCount(1);
    connect(m_owed, &OwedWrites::held, this,
            [this] { noticeStoreProblem(QStringLiteral("download_store_unavailable")); });
    connect(m_owed, &OwedWrites::refused, this, &TaskStore::onRefused);
    // The file of kept writes follows what is owed.
    connect(m_owed, &OwedWrites::changed, this, &TaskStore::keptWritesChanged);
    m_readAgain->setSingleShot(true);
    m_readAgain->setInterval(OwedWrites::RetryMs);
    connect(m_readAgain, &QTimer::timeout, this, &TaskStore::beginRead);
}

TaskStore::~TaskStore()
{
    waitForRead();
    m_worker.waitForDone();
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
            // Owed, and kept again at close.
            makeKeptWrites();
            return;
        }
    }
    qDebug() << "DownloadManage Database opened successfully";
    tightenStoreFiles(m_db.databaseName());
    QSqlError error;
    if (!createTable(&error) && StoreError::classify(error) == StoreError::Kind::Damage) {
        // The fresh store takes the kept writes.
        setDamagedStoreAside();
    } else {
        // Locked by another program: the table is made before the rows that
        // wait for it.
        if (error.isValid())
            m_owed->make(QStringLiteral("table"), [](const QSqlDatabase &db) { return makeTaskTable(db); });
        TransferValidators::useStore(m_db);
    }
    makeKeptWrites();
}

void TaskStore::close()
{
    if (m_db.isOpen()) {
        // The last chance for what the store refused: worth a longer wait.
        m_owed->retry(OwedWrites::CloseWaitMs);
        m_db.close();
        qDebug() << "DownloadManage::~DownloadManage db.close();";
    }
    // The kept file as the last write leaves it, after any written before.
    m_worker.waitForDone();
    if (!m_db.databaseName().isEmpty())
        writeKeptFile();
}

void TaskStore::setDamagedStoreAside()
{
    // The file is kept aside for the user (with its journal, which must not
    // be played back into the fresh file) and a fresh one is made.
    const QString file = m_db.databaseName();
    // Nothing of ours may write to the file while it is moved.
    m_worker.waitForDone();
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
    const quint64 serial = ++m_readSerial;
    m_readFinished = false;
    m_readAfterBatch = m_owed->lastBatch();
    // Behind the owed writes under way: the list shows what they made.
    auto read = std::make_shared<std::packaged_task<TaskRowReader::Result()>>([this, store, uid, serial] {
        TaskRowReader::Result rows = TaskRowReader::readStore(store, uid);
        // Heard a moment before the rows are there to take.
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                if (serial != m_readSerial)
                    return;
                m_readFinished = true;
                emit rowsRead();
            },
            Qt::QueuedConnection);
        return rows;
    });
    m_pendingRows = read->get_future();
    m_worker.start([read] { (*read)(); });
}

bool TaskStore::readPending() const
{
    if (!m_pendingRows.valid())
        return false;
    return !m_readingAgain || m_readFinished
           || m_pendingRows.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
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
    m_readAfterHold = false;
    // What the read saw made is not owed any more (nor, found on the worker
    // and not made, missing from the owed writes).
    m_owed->takeOutcomeOf(m_readAfterBatch);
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
        m_readAfterHold = true;
    }
    addOwedRows(stored.rows);
    for (const QString &id : std::as_const(m_removedWhileReading))
        stored.rows.removeIf([&id](const DownloadInfo &row) { return row.id == id; });
    return std::move(stored.rows);
}

// The rows the store still owes are newer than the file: a task added
// while it was locked is in the list, one deleted is not. One pass over
// each: thousands can be owed.
void TaskStore::addOwedRows(QList<DownloadInfo> &rows) const
{
    QSet<QString> owedIds;
    QList<DownloadInfo> owedRows;
    for (const auto &[key, value] : m_owed->owedWrites()) {
        if (!KeptWrites::isRowKey(key))
            continue;
        owedIds.insert(KeptWrites::taskIdOf(key));
        if (!value.isValid())
            continue;
        DownloadInfo info = value.value<DownloadInfo>();
        if (info.uid != m_readUid)
            continue;
        // As the row will read back: stopped or finished, a magnet task
        // asking for a fresh address.
        info.state = storedState(info.state);
        if (info.is_magnet)
            info.videourl.clear();
        owedRows.append(info);
    }
    if (owedIds.isEmpty())
        return;
    rows.removeIf([&owedIds](const DownloadInfo &row) { return owedIds.contains(row.id); });
    // Newest first, as the file is read.
    std::sort(owedRows.begin(), owedRows.end(),
              [](const DownloadInfo &a, const DownloadInfo &b) { return a.id > b.id; });
    QList<DownloadInfo> merged;
    merged.reserve(rows.size() + owedRows.size());
    std::merge(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()), owedRows.cbegin(),
               owedRows.cend(), std::back_inserter(merged),
               [](const DownloadInfo &a, const DownloadInfo &b) { return a.id > b.id; });
    rows = std::move(merged);
}

bool TaskStore::writeRow(const DownloadInfo &info, bool update)
{
    // The key column takes NULL, and such a row can never be removed.
    if (info.id.isEmpty()) {
        qWarning() << "DownloadManage a task without an id is not stored; fid:" << info.fid;
        return false;
    }
    const auto now = [info, update](const QSqlDatabase &db) {
        return writeTaskRow(db, info, update ? RowForm::Update : RowForm::Insert);
    };
    const auto whole = [info](const QSqlDatabase &db) { return writeTaskRow(db, info, RowForm::Whole); };
    return m_owed->make(KeptWrites::rowKey(info.id), now, QVariant::fromValue(info), whole);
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
    const auto remove = [id](const QSqlDatabase &db) { return deleteTaskRow(db, id); };
    if (m_owed->make(KeptWrites::rowKey(id), remove))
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

void TaskStore::keptWritesChanged()
{
    if (std::exchange(m_keptFileDue, true))
        return;
    // Once for all the changes of one turn of the event loop.
    QTimer::singleShot(0, this, [this] {
        if (m_keptFileDue)
            writeKeptFile();
    });
}

QList<KeptWrites::Write> TaskStore::writesToKeep() const
{
    // The tables are made at every start.
    QList<KeptWrites::Write> writes;
    for (const auto &[key, value] : m_owed->owedWrites()) {
        if (KeptWrites::isRowKey(key) || KeptWrites::isValidatorsKey(key))
            writes.append({key, value});
    }
    return writes;
}

// What another program's lock keeps from the store waits in a file beside
// it, for the next start if need be: nothing a user added or removed is
// lost to it, and nothing made is made again over newer rows. Written on
// the worker, after the writes begun before.
void TaskStore::writeKeptFile()
{
    m_keptFileDue = false;
    const QList<KeptWrites::Write> writes = writesToKeep();
    const QString file = keptWritesFile();
    if (m_db.isOpen()) {
        m_worker.start([file, writes] { KeptWrites::write(file, writes); });
        return;
    }
    // Closing: at once.
    if (KeptWrites::write(file, writes) && !writes.isEmpty())
        qWarning() << "DownloadManage" << writes.size() << "writes the store refused are kept in" << file
                   << "and made at the next start";
}

// The writes kept from the last run are made first, whatever state the store
// is in: read, checked and made in one transaction on the worker. Until they
// are, the writes asked for wait behind them.
void TaskStore::makeKeptWrites()
{
    // Once: the store is opened again at quit.
    if (std::exchange(m_keptWritesMade, true))
        return;
    const QString file = keptWritesFile();
    if (!QFile::exists(file))
        return;
    m_owed->makeFirst([file] {
        QList<OwedWrites::Found> found;
        const QList<KeptWrites::Write> kept = KeptWrites::read(file);
        if (!kept.isEmpty())
            qWarning() << "DownloadManage making" << kept.size() << "writes kept from the last run";
        found.reserve(kept.size());
        for (const KeptWrites::Write &write : kept) {
            const QString id = KeptWrites::taskIdOf(write.key);
            if (KeptWrites::isValidatorsKey(write.key)) {
                const TransferValidators validators = TransferValidators::fromList(write.value.toStringList());
                found.append({write.key,
                              [id, validators](const QSqlDatabase &db) {
                                  return TransferValidators::store(db, id, validators);
                              },
                              validators.toList()});
            } else if (write.value.isValid()) {
                const DownloadInfo info = write.value.value<DownloadInfo>();
                found.append({write.key, [info](const QSqlDatabase &db) { return writeTaskRow(db, info, RowForm::Whole); },
                              write.value});
            } else {
                found.append({write.key, [id](const QSqlDatabase &db) { return deleteTaskRow(db, id); }, QVariant()});
            }
        }
        return found;
    });
}

void TaskStore::saveAll(const QList<DownloadInfo> &changed)
{
    // Thousands of rows at quit, or when the user changes: one transaction
    // on the worker, not one each on the GUI thread (the close makes what
    // is left, and a list read next sees them made). One line for the lot.
    if (changed.isEmpty())
        return;
    QList<OwedWrites::Found> writes;
    writes.reserve(changed.size());
    for (const DownloadInfo &info : changed) {
        if (info.id.isEmpty())
            continue;
        const QString key = KeptWrites::rowKey(info.id);
        // An update changes nothing while the row's insert is still owed.
        const RowForm form = m_owed->isOwed(key) ? RowForm::Whole : RowForm::Update;
        writes.append({key, [info, form](const QSqlDatabase &db) { return writeTaskRow(db, info, form); },
                       QVariant::fromValue(info)});
    }
    m_owed->makeAll(writes);
    qDebug() << "DownloadManage saving" << writes.size() << "changed task rows";
}

QSet<QString> TaskStore::storedSavePaths()
{
    QSet<QString> paths;
    for (const auto &[key, value] : m_owed->owedWrites()) {
        if (KeptWrites::isRowKey(key) && value.isValid())
            paths.insert(SaveName::pathKey(value.value<DownloadInfo>().savefile));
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
