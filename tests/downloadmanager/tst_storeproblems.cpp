// What the task store cannot do is said, and costs no task: a file damaged
// behind an intact header is set aside when reading finds it, writes the
// store refuses are made later, and the page hears of it once it is there.

#include "dlmfixture.h"
#include "dlmtestmain.h"

#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

namespace {

QString storeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Quenlora";
}

QStringList setAside()
{
    return QDir(storeFolder()).entryList({"pool.db.damaged-*"}, QDir::Files);
}

QString keptFile()
{
    return storeFolder() + "/pool.db.owed";
}

QStringList unreadableAside()
{
    return QDir(storeFolder()).entryList({"pool.db.owed.unreadable-*"}, QDir::Files);
}

// A task's row as the file of kept writes holds it.
QJsonObject keptRow(const QString &key, const QString &id, const QString &uid)
{
    QJsonObject row{{"fid", "fid" + id},
                    {"uid", uid},
                    {"phone", ""},
                    {"filename", "kept_" + id + ".bin"},
                    {"savefile", QDir::temp().filePath("kept_" + id + ".bin")},
                    {"filesize", "1000"},
                    {"currentSize", "0"},
                    {"videourl", ""},
                    {"is_enc", false},
                    {"is_magnet", false},
                    {"headers", ""},
                    {"source", ""},
                    {"state", State_Paused}};
    if (!id.isNull())
        row.insert("id", id);
    return QJsonObject{{"key", key}, {"row", row}};
}

QByteArray keptJson(const QJsonArray &writes)
{
    return QJsonDocument(writes).toJson(QJsonDocument::Compact);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QStringList keptKeys()
{
    QFile f(keptFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList keys;
    for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array())
        keys << v.toObject().value("key").toString();
    return keys;
}

int rowsWithoutId()
{
    QSqlQuery q(QSqlDatabase::database());
    return q.exec("SELECT count(*) FROM downdlist WHERE id IS NULL OR id = ''") && q.next() ? q.value(0).toInt() : -1;
}

QString storedEtag(const QString &id)
{
    QSqlQuery q(QSqlDatabase::database());
    q.prepare("SELECT etag FROM transfervalidators WHERE id = ?");
    q.addBindValue(id);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

QStringList messages(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.first().toString();
    return out;
}

// Another program (a process of its own) holding a lock on the store until
// it lets go: "IMMEDIATE" takes the write lock, "EXCLUSIVE" shuts readers
// out as well.
class OtherProgramLock
{
public:
    explicit OtherProgramLock(const QString &kind)
    {
        const char script[] =
            "import sqlite3, sys, time\n"
            "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "db.execute('BEGIN ' + sys.argv[2])\n"
            "print('locked', flush=True)\n"
            "time.sleep(float(sys.stdin.readline() or 0))\n"
            "db.execute('ROLLBACK')\n"
            "db.close()\n";
        m_process.start("/usr/bin/python3", {"-c", script, QSqlDatabase::database().databaseName(), kind});
        m_ok = m_process.waitForStarted(10000) && m_process.waitForReadyRead(10000)
               && m_process.readAllStandardOutput().startsWith("locked");
    }
    ~OtherProgramLock() { release(); }
    bool ok() const { return m_ok; }
    void release()
    {
        releaseAfter(0);
        m_process.waitForFinished(10000);
    }
    // Lets go ms from now, without waiting for it.
    void releaseAfter(int ms)
    {
        if (m_process.state() == QProcess::NotRunning || !m_process.isWritable())
            return;
        m_process.write(QByteArray::number(ms / 1000.0) + "\n");
        m_process.closeWriteChannel();
        m_process.waitForBytesWritten(5000);
    }

private:
    QProcess m_process;
    bool m_ok = false;
};

} // namespace

class TestStoreProblems : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void noticesWaitForThePage();
    void damageFoundWhileReading();
    void refusedWritesAreMadeLater_data();
    void refusedWritesAreMadeLater();
    void taskAddedWhileAnotherProgramHoldsTheStore_data();
    void taskAddedWhileAnotherProgramHoldsTheStore();
    void validatorsOutliveALockedStore();
    void lockedStoreKeepsTheWindowGoing_data();
    void lockedStoreKeepsTheWindowGoing();
    void writeRefusedForGood_data();
    void writeRefusedForGood();
    void listReadOnceTheLockGoes_data();
    void listReadOnceTheLockGoes();
    void lockHeldPastQuit();
    void keptWritesAtTheStart_data();
    void keptWritesAtTheStart();
    void keptWriteWaitsForAWriteMadeBeforeIt();
    void strongDateKeptThroughALockedQuit();
    void manyKeptWritesLeaveTheEventLoopGoing();
    void rowWithoutAnIdIsDeleted();
    void storeThatCannotBeOpened();
    void manyChangedRowsSavedWhileTheEventLoopGoes();

private:
    QString id() { return QString::number(++m_nextId); }
    // count paused rows of uid, written straight into the store.
    QStringList storeRows(const QString &uid, int count, const QString &name);

    DlmFixture fx;
    qint64 m_nextId = 1760000000000;
};

void TestStoreProblems::initTestCase()
{
    QVERIFY(fx.start());
    global_api_url = fx.standin().url(QStringLiteral("web_api/"));
}

void TestStoreProblems::init()
{
    QVERIFY(fx.standin().reset());
    QVERIFY(fx.stallSlowFiles());
}

// Runs first, before any manager has opened the store in this process.
void TestStoreProblems::noticesWaitForThePage()
{
    QVERIFY(QDir().mkpath(storeFolder()));
    {
        QFile f(storeFolder() + "/pool.db");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(8192, 'G'));
    }
    DownloadManage m;
    QSignalSpy notices(&m, &DownloadManage::report_message);
    QCOMPARE(setAside().size(), 1);
    // Nobody hears the channel yet: the notice waits.
    QTest::qWait(300);
    QCOMPARE(notices.count(), 0);
    m.pageJoined();
    QTRY_COMPARE(messages(notices), QStringList{"download_store_reset"});
    // Said once: a second join says nothing again.
    m.pageJoined();
    QTest::qWait(200);
    QCOMPARE(notices.count(), 1);
}

// The header and the schema are whole, so the file opens and its table is
// there; the rows of one user end in broken pages.
void TestStoreProblems::damageFoundWhileReading()
{
    const QString uid = "half-read-user";
    const QString file = storeFolder() + "/pool.db";
    const QStringList asideBefore = setAside();
    auto m = std::make_unique<DownloadManage>();
    QVERIFY(DlmFixture::damageRowsBehindTheHeader(uid, 300));
    QByteArray original;
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        original = f.readAll();
    }
    QSignalSpy notices(m.get(), &DownloadManage::report_message);
    QSignalSpy reset(m.get(), &DownloadManage::signal_store_reset);
    m->pageJoined();
    m->setUserUid(uid);
    // Not a part of the list: none of it, the file set aside as it was, and said.
    QCOMPARE(m->downloadList().size(), 0);
    QStringList aside = setAside();
    for (const QString &old : asideBefore)
        aside.removeAll(old);
    QCOMPARE(aside.size(), 1);
    {
        QFile kept(storeFolder() + "/" + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), original);
    }
    QTRY_VERIFY(messages(notices).contains("download_store_reset"));
    QCOMPARE(reset.count(), 1);

    // The fresh store holds what follows, across a restart.
    const QString i = id();
    const DownloadInfo t = fx.task(i, "fid" + i, "after_damage.bin", 20000, uid);
    fx.makeMedia(t.filename, t.filesize);
    fx.add(*m, t);
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(*m, t.id), State_Finished, 30000);
    m.reset();
    DownloadManage again;
    again.setUserUid(uid);
    QCOMPARE(again.downloadList().size(), 1);
    QCOMPARE(again.downloadList().first()->m_info.id, t.id);
}

void TestStoreProblems::refusedWritesAreMadeLater_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("when the other program lets go") << "released";
    QTest::newRow("at quit, the lock still held") << "quit";
}

// Tasks added and deleted while another program holds the store: their rows
// are written once it lets go, with no further change to make them, or at
// quit, which waits a little for the lock; a task deleted meanwhile is not
// brought back.
void TestStoreProblems::refusedWritesAreMadeLater()
{
    QFETCH(QString, when);
    const QString uid = "locked-writes-" + when;
    auto m = std::make_unique<DownloadManage>();
    m->setUserUid(uid);
    QVERIFY(m->downloadList().isEmpty());
    QSignalSpy notices(m.get(), &DownloadManage::report_message);
    m->pageJoined();

    QList<DownloadInfo> added;
    OtherProgramLock lock("EXCLUSIVE");
    QVERIFY(lock.ok());
    for (int k = 0; k < 3; ++k) {
        const QString i = id();
        added << fx.task(i, "fid" + i, QStringLiteral("slow_locked_%1_%2.bin").arg(when).arg(k), 64 * 1024, uid);
        fx.add(*m, added.last());
    }
    m->deleteDownload(m->findTask(added.takeLast().id));
    QCOMPARE(m->downloadList().size(), 2);
    QTRY_COMPARE(messages(notices), QStringList{"download_store_unavailable"});

    const QStringList ids{added.at(0).id, added.at(1).id};
    // Another user signs in and this one again: the list read back from the
    // file has the rows still owed, and not the deleted one.
    m->setUserUid(uid + "-other");
    QVERIFY(m->downloadList().isEmpty());
    m->setUserUid(uid);
    QStringList listed;
    for (HttpDownLoader *task : m->downloadList())
        listed << task->m_info.id;
    QCOMPARE(listed, QStringList({ids.at(1), ids.at(0)}));
    if (when == "released") {
        lock.release();
        QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::rows(uid).keys(), ids, 10000);
        m.reset();
    } else {
        lock.releaseAfter(400);
        m.reset();
        QCOMPARE(DlmFixture::rows(uid).keys(), ids);
    }
    for (const DownloadInfo &t : std::as_const(added)) {
        const QVariantMap row = DlmFixture::row(t.id);
        QCOMPARE(row.value("fid").toString(), t.fid);
        QCOMPARE(row.value("filename").toString(), t.filename);
        QVERIFY(row.value("savefile").toString().endsWith("/" + t.filename));
        QCOMPARE(row.value("state").toString(), State_Paused);
    }
    // Told once, and the next start finds them.
    QCOMPARE(notices.count(), 1);
    DownloadManage again;
    again.setUserUid(uid);
    QCOMPARE(again.downloadList().size(), 2);
    QVERIFY(again.findTask(added.at(0).id) && again.findTask(added.at(1).id));
}

void TestStoreProblems::taskAddedWhileAnotherProgramHoldsTheStore_data()
{
    QTest::addColumn<QString>("lock");
    QTest::addColumn<bool>("fromTheStart");
    QTest::newRow("write lock") << "IMMEDIATE" << false;
    QTest::newRow("exclusive lock") << "EXCLUSIVE" << false;
    QTest::newRow("exclusive lock from before the start") << "EXCLUSIVE" << true;
}

// The task is added, runs and finishes while another program holds the
// store; once it lets go the row is written without any further change,
// and the next start finds the task.
void TestStoreProblems::taskAddedWhileAnotherProgramHoldsTheStore()
{
    QFETCH(QString, lock);
    QFETCH(bool, fromTheStart);
    const QString uid = QStringLiteral("other-program-%1-%2").arg(lock).arg(fromTheStart);
    std::optional<OtherProgramLock> other;
    if (fromTheStart) {
        // The store was opened before (the file and its tables exist).
        other.emplace(lock);
        QVERIFY(other->ok());
    }
    auto m = std::make_unique<DownloadManage>();
    m->setUserUid(uid);
    QVERIFY(m->downloadList().isEmpty());
    QSignalSpy notices(m.get(), &DownloadManage::report_message);
    m->pageJoined();

    const QString i = id();
    const DownloadInfo t = fx.task(i, "fid" + i, QStringLiteral("held_%1_%2.bin").arg(lock).arg(fromTheStart), 40000, uid);
    if (!other)
        other.emplace(lock);
    QVERIFY(other->ok());
    fx.add(*m, t);
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(*m, t.id), State_Finished, 30000);
    // The page hears of it while it lasts.
    QTRY_COMPARE(messages(notices), QStringList{"download_store_unavailable"});
    other->release();
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::rows(uid).value(t.id), State_Finished, 10000);
    QCOMPARE(notices.count(), 1);
    // The validators kept while the file ran were dropped after it, in that order.
    QCOMPARE(storedEtag(t.id), QString());

    m.reset();
    DownloadManage again;
    again.setUserUid(uid);
    QCOMPARE(again.downloadList().size(), 1);
    QCOMPARE(again.downloadList().first()->m_info.state, State_Finished);
}

// The file's validators arrive while the store is locked: they are kept
// with the row and written when the lock goes. After a restart the resume
// is checked against them, so a file changed on the server meanwhile is
// fetched whole, never joined to the old bytes.
void TestStoreProblems::validatorsOutliveALockedStore()
{
    const QString uid = "locked-validators";
    const QString name = "paced_validators.bin";
    const qint64 size = 1500 * 1000;
    QVERIFY(fx.standin().setScenario("media", DlmFixture::json(R"({"rate": 150000, "method": "GET", "match": "paced"})")));
    const QString i = id();
    const DownloadInfo t = fx.task(i, "fid" + i, name, size, uid);
    QString savefile;
    {
        DownloadManage m;
        m.setUserUid(uid);
        QVERIFY(m.downloadList().isEmpty());
        OtherProgramLock other("EXCLUSIVE");
        QVERIFY(other.ok());
        fx.add(m, t);
        HttpDownLoader *task = m.findTask(t.id);
        QVERIFY(task);
        savefile = task->m_info.savefile;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(savefile).size() > 100000, 20000);
        m.pauseDownload(task);
        QCOMPARE(DlmFixture::stateOf(m, t.id), State_Paused);
        other.release();
        // Written once the lock is gone, with nothing else happening.
        QTRY_VERIFY_WITH_TIMEOUT(!storedEtag(t.id).isEmpty(), 10000);
    }
    QVERIFY(QFileInfo(savefile).size() < size);

    // Another version of the file, of the same length.
    QByteArray changed(int(size), Qt::Uninitialized);
    for (int k = 0; k < changed.size(); ++k)
        changed[k] = char((k * 7 + 3) & 0xff);
    {
        QFile media(fx.mediaPath(name));
        QVERIFY(media.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(media.write(changed), size);
    }
    QVERIFY(fx.standin().reset());
    DownloadManage again;
    again.setUserUid(uid);
    HttpDownLoader *task = again.findTask(t.id);
    QVERIFY(task);
    again.startDownload(task);
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(again, t.id), State_Finished, 30000);
    QCOMPARE(DlmFixture::fileSha256(savefile), QCryptographicHash::hash(changed, QCryptographicHash::Sha256).toHex());
}

void TestStoreProblems::lockedStoreKeepsTheWindowGoing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("start all") << "start";
    QTest::newRow("delete all") << "delete";
}

// A bulk operation while another program holds the store: the event loop
// goes on (a timer's ticks keep coming) and the rows follow once it lets go.
void TestStoreProblems::lockedStoreKeepsTheWindowGoing()
{
    QFETCH(QString, operation);
    const QString uid = "bulk-" + operation;
    constexpr int Count = 40;
    DownloadManage m;
    QCOMPARE(storeRows(uid, Count, "bulk_" + operation).size(), Count);
    m.setUserUid(uid);
    QCOMPARE(m.downloadList().size(), Count);

    OtherProgramLock other("EXCLUSIVE");
    QVERIFY(other.ok());
    // The longest time the event loop went without a tick of a 10 ms timer.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGap = qMax(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    clock.start();
    ticks.start();
    QTimer::singleShot(50, &m, [&m, operation] {
        if (operation == "start")
            emit m.startAllRequested();
        else
            emit m.deleteAllRequested(false);
    });
    QTest::qWait(1500);
    ticks.stop();
    longestGap = qMax(longestGap, clock.elapsed() - last);
    // A store waited for once per task held the window for a second each.
    QVERIFY2(longestGap < 5000, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(longestGap)));

    other.release();
    if (operation == "delete")
        QTRY_VERIFY_WITH_TIMEOUT(DlmFixture::rows(uid).isEmpty(), 10000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::rows(uid).size(), Count, 10000);
}

QStringList TestStoreProblems::storeRows(const QString &uid, int count, const QString &name)
{
    QStringList ids;
    // The store and its table as a manager makes them; opened again here
    // when the last manager closed it.
    if (!QSqlDatabase::contains())
        DownloadManage opener;
    QSqlDatabase db = QSqlDatabase::database();
    if (!db.transaction())
        return ids;
    QSqlQuery q(db);
    for (int k = 0; k < count; ++k) {
        const QString i = id();
        const DownloadInfo t = fx.task(i, "fid" + i, QStringLiteral("slow_%1_%2.bin").arg(name).arg(k), 1000, uid);
        q.prepare("INSERT INTO downdlist (id, fid, uid, phone, filename, savefile, filesize, currentSize, "
                  "videourl, is_enc, is_magnet, headers, source, state) VALUES (?, ?, ?, '', ?, ?, ?, 0, ?, 0, 0, '', '', ?)");
        for (const QVariant &v : QVariantList{t.id, t.fid, uid, t.filename, QDir::temp().filePath(uid + "-" + t.filename),
                                              t.filesize, t.videourl, State_Paused})
            q.addBindValue(v);
        if (!q.exec())
            return {};
        ids.prepend(t.id);
    }
    return db.commit() ? ids : QStringList();
}

void TestStoreProblems::writeRefusedForGood_data()
{
    QTest::addColumn<QString>("breakIt");
    QTest::addColumn<QString>("mendIt");
    QTest::newRow("task table without a column we write")
        << "CREATE TABLE downdlist (id TEXT PRIMARY KEY, fid TEXT NOT NULL, uid TEXT, phone TEXT, filename TEXT NOT NULL, "
           "savefile TEXT NOT NULL, filesize INTEGER, currentSize INTEGER, videourl TEXT, is_enc INTEGER, "
           "is_magnet INTEGER, headers TEXT, state TEXT)"
        << "ALTER TABLE downdlist ADD COLUMN source TEXT";
    QTest::newRow("a rule of the file refuses the row")
        << "CREATE TRIGGER refuse_rows BEFORE INSERT ON downdlist BEGIN SELECT RAISE(ABORT, 'refused'); END"
        << "DROP TRIGGER refuse_rows";
}

// A write the store will never take is said once, and dropped: it does not
// hold the writes after it, nor is it tried for ever.
void TestStoreProblems::writeRefusedForGood()
{
    QFETCH(QString, breakIt);
    QFETCH(QString, mendIt);
    const QString uid = "refused-" + QString::number(m_nextId);
    DownloadManage m;
    m.setUserUid(uid);
    QVERIFY(m.downloadList().isEmpty());
    QSignalSpy notices(&m, &DownloadManage::report_message);
    m.pageJoined();
    {
        QSqlQuery q(QSqlDatabase::database());
        if (breakIt.startsWith("CREATE TABLE"))
            QVERIFY2(q.exec("DROP TABLE downdlist"), qPrintable(q.lastError().text()));
        QVERIFY2(q.exec(breakIt), qPrintable(q.lastError().text()));
    }
    // The tests after this one want the store whole, also when it fails.
    bool mended = false;
    const auto mend = [&] {
        if (!std::exchange(mended, true))
            return QSqlQuery(QSqlDatabase::database()).exec(mendIt);
        return true;
    };
    auto mendAtEnd = qScopeGuard([&] { mend(); });
    QList<DownloadInfo> refused;
    for (int k = 0; k < 2; ++k) {
        const QString i = id();
        refused << fx.task(i, "fid" + i, QStringLiteral("slow_refused_%1.bin").arg(k), 1000, uid);
        fx.add(m, refused.last());
    }
    // Still in the list, told once.
    QCOMPARE(m.downloadList().size(), 2);
    QTRY_COMPARE(messages(notices), QStringList{"download_store_refused"});

    QVERIFY(mend());
    // The next write is made at once, not behind the refused ones.
    const QString i = id();
    const DownloadInfo later = fx.task(i, "fid" + i, "slow_after_refusal.bin", 1000, uid);
    fx.add(m, later);
    QCOMPARE(DlmFixture::rows(uid).keys(), QStringList{later.id});
    m.deleteDownload(m.findTask(later.id));
    QVERIFY(DlmFixture::rows(uid).isEmpty());
    QTest::qWait(1200);
    QCOMPARE(messages(notices), QStringList{"download_store_refused"});
}

void TestStoreProblems::listReadOnceTheLockGoes_data()
{
    QTest::addColumn<bool>("fromTheStart");
    QTest::newRow("the user signs in while the store is held") << false;
    QTest::newRow("held from before the start") << true;
}

// The list is read while another program holds the store shut: it is read
// again until that succeeds, and the page is given the list then.
void TestStoreProblems::listReadOnceTheLockGoes()
{
    QFETCH(bool, fromTheStart);
    const QString uid = QStringLiteral("held-list-%1").arg(fromTheStart);
    const QStringList ids = storeRows(uid, 5, uid);
    QCOMPARE(ids.size(), 5);

    std::optional<OtherProgramLock> other;
    std::unique_ptr<DownloadManage> m;
    if (fromTheStart) {
        other.emplace("EXCLUSIVE");
        QVERIFY(other->ok());
    }
    m = std::make_unique<DownloadManage>();
    QSignalSpy loaded(m.get(), &DownloadManage::signal_download_list_loaded);
    QSignalSpy notices(m.get(), &DownloadManage::report_message);
    m->pageJoined();
    if (!other) {
        other.emplace("EXCLUSIVE");
        QVERIFY(other->ok());
    }
    m->setUserUid(uid);
    QVERIFY(m->downloadList().isEmpty());
    QTRY_COMPARE(messages(notices), QStringList{"download_store_unavailable"});
    // A task added meanwhile stays, and is listed with the stored ones.
    const QString i = id();
    const DownloadInfo added = fx.task(i, "fid" + i, "slow_added_while_held.bin", 1000, uid);
    fx.add(*m, added);
    const int loadedBefore = loaded.count();
    // The list the page is told of, each time it is told.
    QList<int> told;
    connect(m.get(), &DownloadManage::signal_download_list_change, this,
            [&told, &m] { told << int(m->downloadList().size()); });

    other->release();
    // Told, with nothing else happening, once the list is whole.
    QTRY_COMPARE_WITH_TIMEOUT(told, QList<int>{6}, 20000);
    QCOMPARE(m->downloadList().size(), 6);
    QVERIFY(loaded.count() > loadedBefore);
    QStringList listed;
    for (HttpDownLoader *task : m->downloadList())
        listed << task->m_info.id;
    QCOMPARE(listed, QStringList{added.id} + ids);
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::rows(uid).size(), 6, 10000);
    // Read once more nothing changes.
    QTest::qWait(1200);
    QCOMPARE(m->downloadList().size(), 6);
}

// Another program holds the store past quit and lets go before the next
// start: what was added and deleted meanwhile is made then, and the store
// takes every later write.
void TestStoreProblems::lockHeldPastQuit()
{
    const QString uid = "held-past-quit";
    const QString kept = storeFolder() + "/pool.db.owed";
    const QStringList before = storeRows(uid, 2, uid);
    QCOMPARE(before.size(), 2);
    DownloadInfo added;
    std::optional<OtherProgramLock> other;
    {
        DownloadManage m;
        m.setUserUid(uid);
        QCOMPARE(m.downloadList().size(), 2);
        other.emplace("EXCLUSIVE");
        QVERIFY(other->ok());
        const QString i = id();
        added = fx.task(i, "fid" + i, "slow_added_before_quit.bin", 1000, uid);
        fx.add(m, added);
        m.deleteDownload(m.findTask(before.last()));
        QCOMPARE(m.downloadList().size(), 2);
        // Quits while the lock is held.
    }
    // Kept beside the store, for its owner alone.
    QVERIFY(QFile::exists(kept));
    const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                            | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFile::permissions(kept) & others, QFileDevice::Permissions());
    other->release();

    DownloadManage again;
    // Made off the GUI thread, in one go.
    QTRY_COMPARE(DlmFixture::rows(uid).keys(), (QStringList{before.first(), added.id}));
    QTRY_VERIFY(!QFile::exists(kept));
    again.setUserUid(uid);
    QStringList listed;
    for (HttpDownLoader *task : again.downloadList())
        listed << task->m_info.id;
    QCOMPARE(listed, (QStringList{added.id, before.first()}));
    QCOMPARE(DlmFixture::row(added.id).value("filename").toString(), added.filename);

    const QString i = id();
    const DownloadInfo later = fx.task(i, "fid" + i, "slow_after_restart.bin", 1000, uid);
    fx.add(again, later);
    QCOMPARE(DlmFixture::rows(uid).size(), 3);
}

void TestStoreProblems::keptWritesAtTheStart_data()
{
    QTest::addColumn<bool>("damagedStore");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<bool>("setAsideUnreadable");

    QString uid = "kept-into-a-damaged-store";
    QTest::newRow("the store found damaged at open")
        << true << keptJson({keptRow("row:1750000000101", "1750000000101", uid)}) << uid
        << QStringList{"1750000000101"} << QStringList{"making 1 writes kept from the last run"} << false;
    uid = "kept-without-an-id";
    QTest::newRow("a row without an id")
        << false
        << keptJson({keptRow("row:", "", uid), keptRow("row:1750000000201", QString(), uid),
                     QJsonObject{{"key", "row:"}}, QJsonObject{{"key", "validators:"}, {"validators", QJsonArray{"\"e\"", "", "0"}}},
                     keptRow("row:1750000000202", "1750000000202", uid)})
        << uid << QStringList{"1750000000202"}
        << QStringList{"kept write 1 of the last run is refused: it names no task",
                       "kept write 2 of the last run is refused: its row names no task",
                       "kept write 3 of the last run is refused: it names no task",
                       "kept write 4 of the last run is refused: it names no task"}
        << false;
    uid = "kept-key-and-id-differ";
    QTest::newRow("a key that names another task than its row")
        << false
        << keptJson({keptRow("row:1750000000301", "1750000000302", uid),
                     keptRow("row:1750000000303", "1750000000303", uid)})
        << uid << QStringList{"1750000000303"}
        << QStringList{"kept write 1 of the last run is refused: its key names task 1750000000301, its row task 1750000000302"}
        << false;
    QTest::newRow("a file cut short") << false << QByteArray(R"([{"key": "row:1750000000401", "row": {"id": "17)")
                                      << "kept-cut-short" << QStringList{}
                                      << QStringList{"writes kept from the last run cannot be read .* moved to .*unreadable-"}
                                      << true;
    QTest::newRow("not a list of writes") << false << QByteArray(R"({"key": "row:1750000000501"})")
                                          << "kept-not-a-list" << QStringList{}
                                          << QStringList{"cannot be read \\(not a list of writes\\)"} << true;
}

// The writes kept from the last run are made at the start they are found,
// whatever the store's state; one that names no task, or another task in its
// key than in its row, is refused and said, and a file that cannot be read
// is kept aside for the user, never removed.
void TestStoreProblems::keptWritesAtTheStart()
{
    QFETCH(bool, damagedStore);
    QFETCH(QByteArray, kept);
    QFETCH(QString, uid);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, logged);
    QFETCH(bool, setAsideUnreadable);

    const QStringList damagedBefore = setAside();
    const QStringList unreadableBefore = unreadableAside();
    if (damagedStore) {
        // Nobody holds the file while it is broken.
        QSqlDatabase::database().close();
        QVERIFY(writeFile(storeFolder() + "/pool.db", QByteArray(8192, 'G')));
    }
    QVERIFY(writeFile(keptFile(), kept));
    for (const QString &line : std::as_const(logged))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(line));

    DownloadManage m;
    QCOMPARE(setAside().size(), damagedBefore.size() + (damagedStore ? 1 : 0));
    QTRY_COMPARE(DlmFixture::rows(uid).keys(), stored);
    QCOMPARE(rowsWithoutId(), 0);
    QTRY_VERIFY(!QFile::exists(keptFile()));
    QStringList aside = unreadableAside();
    for (const QString &old : unreadableBefore)
        aside.removeAll(old);
    QCOMPARE(aside.size(), setAsideUnreadable ? 1 : 0);
    if (setAsideUnreadable) {
        QFile f(storeFolder() + "/" + aside.first());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), kept);
        QCOMPARE(f.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());
    }
    m.setUserUid(uid);
    QStringList listed;
    for (HttpDownLoader *task : m.downloadList())
        listed << task->m_info.id;
    QCOMPARE(listed, stored);
}

// A kept write still owed when a later one is owed and then made stays in
// the file until it is made itself, and the file holds both meanwhile.
void TestStoreProblems::keptWriteWaitsForAWriteMadeBeforeIt()
{
    const QString uid = "kept-and-owed";
    const QString keptId = id();
    QVERIFY(writeFile(keptFile(), keptJson({keptRow("row:" + keptId, keptId, uid)})));
    OtherProgramLock other("EXCLUSIVE");
    QVERIFY(other.ok());
    DownloadManage m;
    m.setUserUid(uid);
    // Owed, listed.
    QCOMPARE(m.downloadList().size(), 1);
    QCOMPARE(m.downloadList().first()->m_info.id, keptId);
    const QString i = id();
    const DownloadInfo added = fx.task(i, "fid" + i, "slow_added_after_kept.bin", 1000, uid);
    fx.add(m, added);
    QTRY_COMPARE(keptKeys(), (QStringList{"row:" + keptId, "row:" + added.id}));

    other.release();
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::rows(uid).keys(), (QStringList{keptId, added.id}), 10000);
    QTRY_VERIFY(!QFile::exists(keptFile()));
    QCOMPARE(DlmFixture::row(keptId).value("filename").toString(), "kept_" + keptId + ".bin");
}

// A file whose server gives only a Last-Modified (a second older than the
// answer, so it can stand in If-Range): paused while another program holds
// the store and quit with the lock still held, it is resumed after the next
// start with If-Range, as it would have been without the lock.
void TestStoreProblems::strongDateKeptThroughALockedQuit()
{
    const QString uid = "strong-date-kept";
    const QString name = "paced_strong_date.bin";
    const qint64 size = 1500 * 1000;
    QVERIFY(fx.standin().setScenario(
        "media", DlmFixture::json(R"({"rate": 150000, "method": "GET", "match": "paced", "no_etag": true})")));
    const QString i = id();
    const DownloadInfo t = fx.task(i, "fid" + i, name, size, uid);
    {
        QFile media(fx.mediaPath(name));
        QVERIFY(media.open(QIODevice::ReadWrite));
        QVERIFY(media.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    QString savefile;
    std::optional<OtherProgramLock> other;
    {
        DownloadManage m;
        m.setUserUid(uid);
        QVERIFY(m.downloadList().isEmpty());
        other.emplace("EXCLUSIVE");
        QVERIFY(other->ok());
        fx.add(m, t);
        HttpDownLoader *task = m.findTask(t.id);
        QVERIFY(task);
        savefile = task->m_info.savefile;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(savefile).size() > 100000, 20000);
        m.pauseDownload(task);
    }
    QVERIFY(keptKeys().contains("validators:" + t.id));
    other->release();
    QVERIFY(QFileInfo(savefile).size() < size);

    QVERIFY(fx.standin().reset());
    QVERIFY(fx.standin().setScenario("media", DlmFixture::json(R"({"no_etag": true, "match": "paced"})")));
    DownloadManage again;
    again.setUserUid(uid);
    HttpDownLoader *task = again.findTask(t.id);
    QVERIFY(task);
    again.startDownload(task);
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(again, t.id), State_Finished, 30000);
    QJsonObject resumed;
    for (const QJsonValue &v : fx.standin().requests()) {
        const QJsonObject r = v.toObject();
        if (r.value("kind").toString() == "media" && r.value("method").toString() == "GET"
            && r.value("path").toString().contains(name))
            resumed = r;
    }
    QVERIFY(!resumed.isEmpty());
    QVERIFY(StandinProcess::header(resumed, u"Range").startsWith("bytes="));
    QVERIFY2(StandinProcess::header(resumed, u"If-Range").endsWith(" GMT"),
             qPrintable(StandinProcess::header(resumed, u"If-Range")));
    QCOMPARE(DlmFixture::fileSha256(savefile), DlmFixture::fileSha256(fx.mediaPath(name)));
}

// Thousands of kept writes are made while the event loop goes on: a 0 ms
// timer keeps firing until they are all in.
void TestStoreProblems::manyKeptWritesLeaveTheEventLoopGoing()
{
    const QString uid = "many-kept";
    constexpr int Count = 5000;
    QJsonArray writes;
    QStringList ids;
    for (int k = 0; k < Count; ++k) {
        const QString i = id();
        ids.prepend(i);
        writes.append(keptRow("row:" + i, i, uid));
    }
    QVERIFY(writeFile(keptFile(), keptJson(writes)));

    int ticks = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    QElapsedTimer clock;
    clock.start();
    DownloadManage m;
    const qint64 constructed = clock.elapsed();
    tick.start();
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::rows(uid).size(), Count, 120000);
    tick.stop();
    qInfo("%d kept rows: the manager was made in %lld ms, the rows were in after %lld ms, %d ticks meanwhile", Count,
          constructed, clock.elapsed(), ticks);
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QTRY_VERIFY(!QFile::exists(keptFile()));
    m.setUserUid(uid);
    QCOMPARE(m.downloadList().size(), Count);
    QCOMPARE(m.downloadList().first()->m_info.id, ids.first());
}

// A row an older version stored without an id is listed; deleted, it goes
// from the store as well, and is not back after a restart.
void TestStoreProblems::rowWithoutAnIdIsDeleted()
{
    const QString uid = "row-without-an-id";
    QCOMPARE(storeRows(uid, 1, uid).size(), 1);
    {
        QSqlQuery q(QSqlDatabase::database());
        QVERIFY(q.exec(QStringLiteral("UPDATE downdlist SET id = NULL WHERE uid = '%1'").arg(uid)));
    }
    QCOMPARE(rowsWithoutId(), 1);
    {
        DownloadManage m;
        m.setUserUid(uid);
        QCOMPARE(m.downloadList().size(), 1);
        HttpDownLoader *task = m.findTask(QString());
        QVERIFY(task);
        m.deleteDownload(task);
        QVERIFY(m.downloadList().isEmpty());
        QCOMPARE(rowsWithoutId(), 0);
    }
    DownloadManage again;
    again.setUserUid(uid);
    QVERIFY(again.downloadList().isEmpty());
}

// A store that cannot be opened takes no write (Qt says nothing of a
// statement on a closed connection): a task added meanwhile is kept beside
// it and made at the next start that can open it.
void TestStoreProblems::storeThatCannotBeOpened()
{
    const QString uid = "store-cannot-open";
    const QString file = storeFolder() + "/pool.db";
    if (!QFile::exists(file))
        DownloadManage opener;
    QSqlDatabase::database().close();
    QVERIFY(QFile::rename(file, file + ".moved"));
    QVERIFY(QDir().mkdir(file));
    bool restored = false;
    const auto restore = [&] {
        if (std::exchange(restored, true))
            return true;
        QSqlDatabase::database(QSqlDatabase::defaultConnection, false).close();
        return QDir(file).removeRecursively() && QFile::rename(file + ".moved", file);
    };
    auto restoreAtEnd = qScopeGuard([&] { restore(); });
    DownloadInfo added;
    {
        DownloadManage m;
        QVERIFY(!QSqlDatabase::database(QSqlDatabase::defaultConnection, false).isOpen());
        m.setUserUid(uid);
        QVERIFY(m.downloadList().isEmpty());
        const QString i = id();
        added = fx.task(i, "fid" + i, "slow_store_cannot_open.bin", 1000, uid);
        fx.add(m, added);
        QCOMPARE(m.downloadList().size(), 1);
    }
    QCOMPARE(keptKeys(), QStringList{"row:" + added.id});
    QVERIFY(restore());

    DownloadManage again;
    QTRY_COMPARE(DlmFixture::rows(uid).keys(), QStringList{added.id});
    QTRY_VERIFY(!QFile::exists(keptFile()));
    again.setUserUid(uid);
    QCOMPARE(again.downloadList().size(), 1);
}

// Every changed task's row is saved when the user changes (and at quit):
// thousands of them are made while the event loop goes on.
void TestStoreProblems::manyChangedRowsSavedWhileTheEventLoopGoes()
{
    const QString uid = "many-changed";
    constexpr int Count = 2000;
    DownloadManage m;
    QCOMPARE(storeRows(uid, Count, uid).size(), Count);
    m.setUserUid(uid);
    QCOMPARE(m.downloadList().size(), Count);
    for (HttpDownLoader *task : m.downloadList()) {
        task->m_info.currentSize = 7;
        task->m_changed = true;
    }
    const auto saved = [&uid] {
        QSqlQuery q(QSqlDatabase::database());
        q.prepare("SELECT count(*) FROM downdlist WHERE uid = ? AND currentSize = 7");
        q.addBindValue(uid);
        return q.exec() && q.next() ? q.value(0).toInt() : -1;
    };
    QCOMPARE(saved(), 0);
    int ticks = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    m.setUserUid(uid + "-other");
    tick.start();
    QTRY_COMPARE_WITH_TIMEOUT(saved(), Count, 120000);
    tick.stop();
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    // The list of the user back: read after the rows were saved.
    m.setUserUid(uid);
    QCOMPARE(m.downloadList().size(), Count);
    QCOMPARE(m.downloadList().first()->m_info.currentSize, 7);
}

DLM_TEST_MAIN(TestStoreProblems)
#include "tst_storeproblems.moc"
