// What the task store cannot do is said, and costs no task: a file damaged
// behind an intact header is set aside when reading finds it, writes the
// store refuses are made later, and the page hears of it once it is there.

#include "dlmfixture.h"
#include "dlmtestmain.h"

#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <memory>

namespace {

QString storeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Quenlora";
}

QStringList setAside()
{
    return QDir(storeFolder()).entryList({"pool.db.damaged-*"}, QDir::Files);
}

QStringList messages(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.first().toString();
    return out;
}

// Another program holding the store: nothing can be written while it lives.
class StoreLock
{
public:
    StoreLock()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "locker");
        db.setDatabaseName(QSqlDatabase::database().databaseName());
        m_ok = db.open() && QSqlQuery(db).exec("BEGIN EXCLUSIVE");
    }
    ~StoreLock() { release(); }
    bool ok() const { return m_ok; }
    void release()
    {
        if (!QSqlDatabase::contains("locker"))
            return;
        {
            QSqlDatabase db = QSqlDatabase::database("locker", false);
            QSqlQuery(db).exec("ROLLBACK");
            db.close();
        }
        QSqlDatabase::removeDatabase("locker");
    }

private:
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

private:
    QString id() { return QString::number(++m_nextId); }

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
    QTest::newRow("at the next change") << "change";
    QTest::newRow("at quit") << "quit";
}

// Tasks added while another program holds the store: their rows are written
// once it lets go, and a task deleted meanwhile is not brought back.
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
    StoreLock lock;
    QVERIFY(lock.ok());
    for (int k = 0; k < 3; ++k) {
        const QString i = id();
        added << fx.task(i, "fid" + i, QStringLiteral("slow_locked_%1_%2.bin").arg(when).arg(k), 64 * 1024, uid);
        fx.add(*m, added.last());
    }
    m->deleteDownload(m->findTask(added.takeLast().id));
    QCOMPARE(m->downloadList().size(), 2);
    lock.release();
    QTRY_COMPARE(messages(notices), QStringList{"download_store_unavailable"});
    QVERIFY(DlmFixture::rows(uid).isEmpty());   // nothing written yet

    if (when == "change")
        m->pauseDownload(m->findTask(added.first().id));
    else
        m.reset();
    const QMap<QString, QString> rows = DlmFixture::rows(uid);
    QCOMPARE(rows.keys(), QStringList({added.at(0).id, added.at(1).id}));
    for (const DownloadInfo &t : std::as_const(added)) {
        const QVariantMap row = DlmFixture::row(t.id);
        QCOMPARE(row.value("fid").toString(), t.fid);
        QCOMPARE(row.value("filename").toString(), t.filename);
        QVERIFY(row.value("savefile").toString().endsWith("/" + t.filename));
        QCOMPARE(row.value("state").toString(), State_Paused);
    }
    // And the next start finds them.
    m.reset();
    DownloadManage again;
    again.setUserUid(uid);
    QCOMPARE(again.downloadList().size(), 2);
    QVERIFY(again.findTask(added.at(0).id) && again.findTask(added.at(1).id));
}

DLM_TEST_MAIN(TestStoreProblems)
#include "tst_storeproblems.moc"
