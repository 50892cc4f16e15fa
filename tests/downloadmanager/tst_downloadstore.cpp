// The task table: tasks survive a restart per user, come back paused unless
// finished, and the uid is data, never SQL.

#include "dlmfixture.h"
#include "dlmtestmain.h"

#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QStandardPaths>

#include <functional>
#include <memory>
#include <optional>

// Checks the task table through whole managers: rows per user, the states rows come back in, uids
// that look like SQL, user switches, and long lists read off the GUI thread.
class TestDownloadStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void firstStartCreatesFolderAndTable();
    void tasksSurviveRestartPerUser();
    void storedStatesLoadAsPaused_data();
    void storedStatesLoadAsPaused();
    void uidIsData_data();
    void uidIsData();
    void switchUserWithQueuedTasks();
    void sharedConnectionWithSecondStore();
    void longListIsThereForItsFirstUse_data();
    void longListIsThereForItsFirstUse();
    void longListLeftWhileRead();
    void longListLogsItsCount();

private:
    // Many finished rows for uid, in one transaction; returns their ids, newest first.
    QStringList insertManyRows(const QString &uid, int count);
    // Pre-increments a counter shared by every test, so each row id is unique in the shared store
    // and later ids are larger, starting at 1710000000001.
    QString id() { return QString::number(++m_nextId); }
    // Over db, or over a connection of its own when none is given.
    static void insertRow(const QString &id, const QString &uid, const QString &state,
                          qint64 filesize, qint64 currentSize, bool magnet,
                          const QString &url, QSqlDatabase db = QSqlDatabase());

    DlmFixture fx;
    qint64 m_nextId = 1710000000000;
};

void TestDownloadStore::initTestCase()
{
    QVERIFY(fx.start());
    global_api_url = fx.standin().url(QStringLiteral("web_api/"));
}

void TestDownloadStore::init()
{
    QVERIFY(fx.standin().reset());
    QVERIFY(fx.stallSlowFiles());
}

namespace {

// Another program's connection to the store: it waits for a read of the
// manager's worker thread to end, as any other program would.
class StoreWriter
{
public:
    // Opens the default connection's database file under a second named connection; the SQLite
    // busy timeout of 10000 ms makes its statements wait for a lock the manager holds instead of
    // failing at once.
    StoreWriter()
    {
        m_db = QSqlDatabase::addDatabase("QSQLITE", Name);
        m_db.setDatabaseName(QSqlDatabase::database().databaseName());
        m_db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=10000");
        m_db.open();
    }
    // The handle is emptied before removeDatabase because Qt warns about, and keeps, a connection
    // that still has live handles.
    ~StoreWriter()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(Name);
    }
    QSqlDatabase &db() { return m_db; }

private:
    static constexpr const char *Name = "test-writer";
    QSqlDatabase m_db;
};

int s_logLines = 0;

// Replaces the message handler while installed, so messages are only counted, not printed.
void countLine(QtMsgType, const QMessageLogContext &, const QString &)
{
    ++s_logLines;
}

// The lines logged while work runs.
int linesLoggedBy(const std::function<void()> &work)
{
    s_logLines = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countLine);
    work();
    // The previous handler is put back even though counting has ended, so later test output is
    // printed again.
    qInstallMessageHandler(previous);
    return s_logLines;
}

} // namespace

void TestDownloadStore::insertRow(const QString &id, const QString &uid, const QString &state,
                                  qint64 filesize, qint64 currentSize, bool magnet,
                                  const QString &url, QSqlDatabase db)
{
    // Holds a private writer only when no open database is passed; its connection closes when
    // insertRow returns, after the single insert.
    std::optional<StoreWriter> own;
    if (!db.isValid()) {
        own.emplace();
        db = own->db();
    }
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    QSqlQuery q(db);
    // Every value is bound, including the uid; phone, is_enc, headers and source are fixed, and
    // storedStatesLoadAsPaused checks that headers "[]" and source "s" come back unchanged.
    q.prepare("INSERT INTO downdlist (id, fid, uid, phone, filename, savefile, filesize, currentSize, "
              "videourl, is_enc, is_magnet, headers, source, state) VALUES (?, ?, ?, '', ?, ?, ?, ?, ?, 0, ?, '[]', 's', ?)");
    q.addBindValue(id);
    q.addBindValue("fid-" + id);
    q.addBindValue(uid);
    q.addBindValue("file-" + id);
    // The save path is unique per id, which lets taskHoldingPath find a row by it in the long-list
    // test.
    q.addBindValue("/nonexistent/file-" + id);
    q.addBindValue(filesize);
    q.addBindValue(currentSize);
    q.addBindValue(url);
    q.addBindValue(magnet);
    q.addBindValue(state);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
}

// Constructing a manager alone must make the Quenlora folder, pool.db and the downdlist table on
// the default connection.
void TestDownloadStore::firstStartCreatesFolderAndTable()
{
    // Runs first in a fresh home: no Quenlora folder yet.
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir(docs + "/Quenlora").removeRecursively();
    DownloadManage m;
    QVERIFY(QFile::exists(docs + "/Quenlora/pool.db"));
    QVERIFY(QSqlDatabase::database().tables().contains("downdlist"));
}

// Trace: the first task finishes, three slow ones take the running places and the fifth waits; the
// list is newest first, so at(1) is the last slow task, which is running.
void TestDownloadStore::tasksSurviveRestartPerUser()
{
    const QString uid = "alice";
    DownloadInfo done, running, waiting;
    {
        DownloadManage m;
        m.setUserUid(uid);
        const QString i1 = id();
        done = fx.task(i1, "fid" + i1, "fast_" + i1 + ".bin", 5000, uid);
        fx.add(m, done);
        QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(m, done.id), State_Finished, 10000);
        for (int i = 0; i < 3; ++i) {
            const QString n = id();
            fx.add(m, fx.task(n, "fid" + n, "slow_" + n + ".bin", 5000, uid));
        }
        const QString n = id();
        waiting = fx.task(n, "fid" + n, "slow_" + n + ".bin", 5000, uid);
        fx.add(m, waiting);
        QCOMPARE(DlmFixture::stateOf(m, waiting.id), State_Waiting);
        running = m.downloadList().at(1)->m_info;
        QCOMPARE(running.state, State_Downloading);
    }
    const QMap<QString, QString> rows = DlmFixture::rows(uid);
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.value(done.id), State_Finished);
    QCOMPARE(rows.value(running.id), State_Paused);

    DownloadManage m;
    QVERIFY(m.downloadList().isEmpty());        // nothing before a user is known
    m.setUserUid("bob");
    QVERIFY(m.downloadList().isEmpty());
    m.setUserUid(uid);
    QCOMPARE(m.downloadList().size(), 5);
    QCOMPARE(m.downloadList().first()->m_info.id, waiting.id);   // newest first
    QCOMPARE(m.downloadList().last()->m_info.id, done.id);
    QCOMPARE(DlmFixture::stateOf(m, done.id), State_Finished);
    QCOMPARE(DlmFixture::stateOf(m, running.id), State_Paused);
    // A waiting task is stored paused as well, so nothing starts by itself after a restart.
    QCOMPARE(DlmFixture::stateOf(m, waiting.id), State_Paused);
    // A plain task keeps its address, so it can be started again.
    QCOMPARE(m.findTask(running.id)->m_info.videourl, running.videourl);
    m.startDownload(m.findTask(running.id));
    QCOMPARE(DlmFixture::stateOf(m, running.id), State_Downloading);
    QCOMPARE(m.findTask(running.id)->getStatus(), int(HttpDownLoader::StatusDownloading));
}

// Each stored state except finished must load as paused.
void TestDownloadStore::storedStatesLoadAsPaused_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("loaded");
    QTest::newRow("downloading") << State_Downloading << State_Paused;
    QTest::newRow("waiting") << State_Waiting << State_Paused;
    QTest::newRow("failed") << State_Failed << State_Paused;
    QTest::newRow("start") << State_Start << State_Paused;
    QTest::newRow("paused") << State_Paused << State_Paused;
    QTest::newRow("finished") << State_Finished << State_Finished;
}

void TestDownloadStore::storedStatesLoadAsPaused()
{
    QFETCH(QString, stored);
    QFETCH(QString, loaded);
    // A uid per data tag keeps each data row's three rows apart from the others in the shared
    // store.
    const QString uid = "states-" + QString(QTest::currentDataTag());
    const QString magnetId = id(), plainId = id(), emptyId = id();
    // Three rows for the same state: a magnet task a quarter done, a plain task fully written, and
    // one with zero size and no address.
    insertRow(magnetId, uid, stored, 1000, 250, true, "http://127.0.0.1:9/old-magnet");
    insertRow(plainId, uid, stored, 1000, 1000, false, "http://127.0.0.1:9/plain");
    insertRow(emptyId, uid, stored, 0, 0, false, "");
    DownloadManage m;
    m.setUserUid(uid);
    QCOMPARE(m.downloadList().size(), 3);
    HttpDownLoader *magnet = m.findTask(magnetId);
    QCOMPARE(magnet->m_info.state, loaded);
    QVERIFY(magnet->m_info.videourl.isEmpty());          // asks the service again
    // Progress is the written share in percent: 250 of 1000 bytes gives 25.
    QCOMPARE(magnet->getProgress(), qint64(25));
    QCOMPARE(magnet->m_info.headers, QString("[]"));
    QCOMPARE(magnet->m_info.source, QString("s"));
    QCOMPARE(m.findTask(plainId)->m_info.videourl, QString("http://127.0.0.1:9/plain"));
    QCOMPARE(m.findTask(plainId)->getProgress(), qint64(100));
    // A zero file size reads as complete (100) rather than dividing by zero.
    QCOMPARE(m.findTask(emptyId)->getProgress(), qint64(100));
    QCOMPARE(magnet->m_info.token, QString());
}

// Each uid holds quotes or SQL text that would change a statement built by joining strings.
void TestDownloadStore::uidIsData_data()
{
    QTest::addColumn<QString>("uid");
    QTest::newRow("quote") << "o'neil";
    QTest::newRow("sql") << "x' OR '1'='1";
    QTest::newRow("drop") << "a'; DROP TABLE downdlist; --";
    QTest::newRow("double quote") << "say \"hi\"";
}

void TestDownloadStore::uidIsData()
{
    QFETCH(QString, uid);
    const QString other = id();
    // A row of another user that must neither be loaded nor removed by the hostile uid.
    insertRow(other, "bystander", State_Paused, 10, 1, false, "");
    const QString n = id();
    {
        DownloadManage m;
        m.setUserUid(uid);
        QVERIFY(m.downloadList().isEmpty());     // "x' OR '1'='1" must not load everyone's rows
        fx.add(m, fx.task(n, "fid" + n, "slow_" + n + ".bin", 5000, uid));
        QCOMPARE(m.downloadList().size(), 1);
    }
    DownloadManage m;
    m.setUserUid(uid);
    QCOMPARE(m.downloadList().size(), 1);
    QCOMPARE(m.downloadList().first()->m_info.uid, uid);
    QCOMPARE(m.downloadList().first()->m_info.state, State_Paused);
    // The table and the bystander's row both survive, so no uid text ran as SQL.
    QVERIFY(QSqlDatabase::database().tables().contains("downdlist"));
    QCOMPARE(DlmFixture::rows("bystander").value(other), State_Paused);
}

// Trace: five slow tasks give three running and two queued; batch mode holds the place freed by
// pausing one, and the user switch must drop list, queue and batch mode together.
void TestDownloadStore::switchUserWithQueuedTasks()
{
    const QString uid = "carol";
    DownloadManage m;
    m.setUserUid(uid);
    for (int i = 0; i < 5; ++i) {
        const QString n = id();
        fx.add(m, fx.task(n, "fid" + n, "slow_" + n + ".bin", 5000, uid));
    }
    QCOMPARE(m.waitingQueueIds().size(), 2);
    m.startBatchOperation();
    // The list is newest first, so last() is the oldest task, which holds a running place.
    m.pauseDownload(m.downloadList().last());   // a freed place held by the batch

    QSignalSpy changes(&m, &DownloadManage::signal_download_list_change);
    m.setUserUid("dave");
    QVERIFY(m.downloadList().isEmpty());
    QVERIFY(m.waitingQueueIds().isEmpty());
    QVERIFY(!m.isBatchMode());
    // Nothing of carol's may start or be touched now.
    m.endBatchOperation();
    m.updateSpeedControl();
    QCOMPARE(m.getActiveDownloadCount(), 0);

    m.setUserUid(uid);
    QCOMPARE(m.downloadList().size(), 5);
    for (HttpDownLoader *t : m.downloadList())
        QCOMPARE(t->m_info.state, State_Paused);
    QVERIFY(m.waitingQueueIds().isEmpty());
    // Emitted directly on the manager, as the bridge does for start all; three tasks run and the
    // other two queue again.
    emit m.startAllRequested();
    QCOMPARE(m.getActiveDownloadCount(), 3);
    QCOMPARE(m.waitingQueueIds().size(), 2);
    Q_UNUSED(changes);
}

// The manager and another table's user share the default connection, so each must still work after
// the other's statements.
void TestDownloadStore::sharedConnectionWithSecondStore()
{
    // Another store using the same default connection keeps working while
    // the task table is written, and the other way round.
    DownloadManage m;
    QSqlDatabase db = QSqlDatabase::database();
    QVERIFY(db.isOpen());
    QSqlQuery other(db);
    QVERIFY(other.exec("CREATE TABLE IF NOT EXISTS videoplaylast (fid TEXT, uid TEXT, pos INTEGER)"));
    const QString uid = "shared-user";
    m.setUserUid(uid);
    const QString n = id();
    fx.add(m, fx.task(n, "fid" + n, "slow_" + n + ".bin", 5000, uid));
    QVERIFY(other.exec("INSERT INTO videoplaylast VALUES ('f', 'u', 5)"));
    // Deleting the task removes its row while the other table's row stays readable.
    m.deleteDownload(m.findTask(n));
    QVERIFY(DlmFixture::rows(uid).isEmpty());
    QVERIFY(other.exec("SELECT pos FROM videoplaylast WHERE fid = 'f'"));
    QVERIFY(other.next());
}

// Writes all rows over a second connection in one transaction, so the manager's reader sees them
// all at once; ids are prepended, so the first is the newest and the last the oldest.
QStringList TestDownloadStore::insertManyRows(const QString &uid, int count)
{
    StoreWriter writer;
    writer.db().transaction();
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        const QString n = id();
        insertRow(n, uid, State_Finished, 1000, 1000, false, "http://127.0.0.1:9/" + n, writer.db());
        ids.prepend(n);
    }
    writer.db().commit();
    return ids;
}

// The list is read off the GUI thread. Whatever asks for it first, right
// after the user is known, must see all of it, not the part read so far.
void TestDownloadStore::longListIsThereForItsFirstUse_data()
{
    QTest::addColumn<QString>("use");
    // Each use is both the data tag and the key of the branch taken below.
    for (const char *use : {"list", "find the oldest", "path of the oldest", "add the oldest again",
                            "clear finished", "switch user"})
        QTest::newRow(use) << QString(use);
}

void TestDownloadStore::longListIsThereForItsFirstUse()
{
    QFETCH(QString, use);
    constexpr int Count = 5000;
    const QString uid = "many-" + use;
    // The manager must exist first because it makes the table; insertManyRows only opens the file.
    DownloadManage m;   // makes the table in a fresh store
    const QStringList ids = insertManyRows(uid, Count);
    const QString oldest = ids.last();
    m.setUserUid(uid);
    if (use == "list") {
        QCOMPARE(m.downloadList().size(), Count);
        QCOMPARE(m.downloadList().first()->m_info.id, ids.first());
    } else if (use == "find the oldest") {
        QVERIFY(m.findTask(oldest));
    } else if (use == "path of the oldest") {
        QVERIFY(m.taskHoldingPath("/nonexistent/file-" + oldest));
    } else if (use == "add the oldest again") {
        // A finished task of the same file is shown, not added twice.
        QSignalSpy shown(&m, &DownloadManage::jump_downloaded);
        // The fid "fid-" + oldest is the one insertRow gave that finished row, so the manager
        // treats it as the same file: it emits jump_downloaded and adds nothing.
        DownloadInfo again = fx.task(id(), "fid-" + oldest, "again.bin", 1000, uid);
        fx.add(m, again);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(m.downloadList().size(), Count);
    } else if (use == "clear finished") {
        // All rows are finished, so clearing finished tasks empties both the list and the store.
        m.cleanup();
        QVERIFY(m.downloadList().isEmpty());
        QVERIFY(DlmFixture::rows(uid).isEmpty());
    } else if (use == "switch user") {
        // The first list is not mixed into the second.
        insertRow(id(), "few-" + uid, State_Paused, 10, 1, false, "");
        m.setUserUid("few-" + uid);
        QCOMPARE(m.downloadList().size(), 1);
        m.setUserUid(uid);
        QCOMPARE(m.downloadList().size(), Count);
    }
    // Removes this data row's 5000 rows so the shared store does not grow with each data row.
    QSqlQuery drop(QSqlDatabase::database());
    drop.prepare("DELETE FROM downdlist WHERE uid = ?");
    drop.addBindValue(uid);
    QVERIFY(drop.exec());
}

// Three managers are destroyed right after asking for a 5000-row list, while its reading may still
// run; a fourth must then load every row and the store must still hold them all.
void TestDownloadStore::longListLeftWhileRead()
{
    // The manager goes while its list is still being read: nothing may be
    // touched after it is gone, and the store stays whole.
    const QString uid = "many-left";
    // Made and destroyed at once only to create the table before the rows are inserted.
    delete new DownloadManage;   // makes the table in a fresh store
    insertManyRows(uid, 5000);
    for (int i = 0; i < 3; ++i) {
        DownloadManage m;
        m.setUserUid(uid);
    }
    DownloadManage m;
    m.setUserUid(uid);
    QCOMPARE(m.downloadList().size(), 5000);
    QCOMPARE(DlmFixture::rows(uid).size(), 5000);
}

// Quitting with a long list (every task touched) logs the number of tasks,
// not a line per task.
void TestDownloadStore::longListLogsItsCount()
{
    constexpr int Count = 1000;
    const QString uid = "log-count";
    // Held in a unique_ptr so its destruction can happen inside the counted lambda and nowhere
    // else.
    auto m = std::make_unique<DownloadManage>();
    insertManyRows(uid, Count);
    m->setUserUid(uid);
    QCOMPARE(m->downloadList().size(), Count);
    for (HttpDownLoader *task : m->downloadList())
        task->m_changed = true;
    const int quitting = linesLoggedBy([&m] { m.reset(); });
    QVERIFY2(quitting < 100, qPrintable(QString::number(quitting)));

    QSqlQuery drop(QSqlDatabase::database());
    drop.prepare("DELETE FROM downdlist WHERE uid = ?");
    drop.addBindValue(uid);
    QVERIFY(drop.exec());
}

DLM_TEST_MAIN(TestDownloadStore)
#include "tst_downloadstore.moc"
