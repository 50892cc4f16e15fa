// A finished task always holds the right bytes: names are never shared and
// never take over a file the task did not make, a paused task whose file was
// removed or replaced starts that file over, stalled servers give up their
// places, and the task table survives damage.

#include "dlmfixture.h"
#include "dlmtestmain.h"

#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

class TestDownloadIntegrity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void unusableStoreFolderIsSaidOnce();
    void damagedStoreIsMovedAside();
    void twoTasksOneName_data();
    void twoTasksOneName();
    void userFileIsNeverTakenOver();
    void namesThatNeedWork();
    void partialFileChangedWhilePaused_data();
    void partialFileChangedWhilePaused();
    void stalledTasksFreeTheirPlaces();
    void impossibleRowsLoadAsFailed();
    void lockedStoreHoldsTheGuiBriefly();
    void retryOfFailedCloudTaskAsksForAFreshAddress();
    void saveFileThatIsAFifo();
    void pathsOfOtherUsersAreHeld();
    void listedSizeOtherThanTheServers_data();
    void listedSizeOtherThanTheServers();
    void versionOfAPausedFileIsStoredUntilDeleted();

private:
    QString id() { return QString::number(++m_nextId); }
    // A row of the task table as another run of the program left it.
    static void storeRow(const QString &id, const QString &uid, const QString &savefile, const QVariant &filesize,
                         const QVariant &currentSize, const QString &url, const QString &state);
    DownloadInfo task(const QString &uid, const QString &media, qint64 size);
    void waitFinished(DownloadManage &m, const QString &taskId, int timeoutMs = 30000);

    DlmFixture fx;
    qint64 m_nextId = 1720000000000;
};

void TestDownloadIntegrity::initTestCase()
{
    QVERIFY(fx.start());
    global_api_url = fx.standin().url(QStringLiteral("web_api/"));
}

void TestDownloadIntegrity::init()
{
    QVERIFY(fx.standin().reset());
    QVERIFY(fx.stallSlowFiles());
}

DownloadInfo TestDownloadIntegrity::task(const QString &uid, const QString &media, qint64 size)
{
    const QString i = id();
    return fx.task(i, "fid" + i, media, size, uid);
}

void TestDownloadIntegrity::storeRow(const QString &id, const QString &uid, const QString &savefile,
                                     const QVariant &filesize, const QVariant &currentSize, const QString &url,
                                     const QString &state)
{
    QSqlQuery q(QSqlDatabase::database());
    q.prepare("INSERT INTO downdlist (id, fid, uid, phone, filename, savefile, filesize, currentSize, "
              "videourl, is_enc, is_magnet, headers, source, state) VALUES (?, ?, ?, '', ?, ?, ?, ?, ?, 0, 0, '[]', 's', ?)");
    q.addBindValue(id);
    q.addBindValue("fid-" + id);
    q.addBindValue(uid);
    q.addBindValue(QFileInfo(savefile).fileName());
    q.addBindValue(savefile);
    q.addBindValue(filesize);
    q.addBindValue(currentSize);
    q.addBindValue(url);
    q.addBindValue(state);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
}

void TestDownloadIntegrity::waitFinished(DownloadManage &m, const QString &taskId, int timeoutMs)
{
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(m, taskId), State_Finished, timeoutMs);
}

// The first two run before any manager has opened the store in this process.
void TestDownloadIntegrity::unusableStoreFolderIsSaidOnce()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir(docs + "/Quenlora").removeRecursively();
    QVERIFY(QDir().mkpath(docs));
    {
        // A file where the store's folder should be: nothing can be stored.
        QFile blocker(docs + "/Quenlora");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    {
        DownloadManage m;
        QSignalSpy notices(&m, &DownloadManage::report_message);
        m.pageJoined();
        QTRY_COMPARE(notices.count(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("download_store_unavailable"));
        m.stopAllAndSave();   // tries the store again: no second notice
        QTest::qWait(200);
        QCOMPARE(notices.count(), 1);
    }
    QVERIFY(QFile::remove(docs + "/Quenlora"));
}

void TestDownloadIntegrity::damagedStoreIsMovedAside()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Quenlora";
    QVERIFY(QDir().mkpath(folder));
    const QByteArray garbage(8192, 'G');
    {
        QFile f(folder + "/pool.db");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(garbage);
    }
    const QString uid = "damaged-user";
    DownloadManage m;
    QSignalSpy notices(&m, &DownloadManage::report_message);
    m.pageJoined();
    const QStringList aside = QDir(folder).entryList({"pool.db.damaged-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile kept(folder + "/" + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), garbage);
    QTRY_VERIFY(notices.count() >= 1);
    QCOMPARE(notices.first().first().toString(), QStringLiteral("download_store_reset"));

    // The fresh store works.
    m.setUserUid(uid);
    const DownloadInfo t = task(uid, "damaged_a.bin", 20000);
    fx.add(m, t);
    waitFinished(m, t.id);
    QCOMPARE(DlmFixture::rows(uid).value(t.id), State_Finished);
}

void TestDownloadIntegrity::twoTasksOneName_data()
{
    QTest::addColumn<bool>("dialog");
    QTest::newRow("download folder") << false;
    QTest::newRow("save dialog accepted as proposed") << true;
}

void TestDownloadIntegrity::twoTasksOneName()
{
    QFETCH(bool, dialog);
    const QString uid = QStringLiteral("same-name-%1").arg(dialog);
    DownloadManage m;
    m.setUserUid(uid);
    // Two different cloud files with the same name; the first still runs
    // when the second is added.
    QVERIFY(fx.standin().setScenario("media", DlmFixture::json(R"({"rate": 400000, "match": "paced", "method": "GET"})")));
    const QString mediaA = QStringLiteral("paced_same_a_%1.bin").arg(dialog);
    const QString mediaB = QStringLiteral("same_b_%1.bin").arg(dialog);
    DownloadInfo a = task(uid, mediaA, 600000);
    DownloadInfo b = task(uid, mediaB, 90000);
    const QString same = QStringLiteral("same%1.mp4").arg(dialog);
    a.filename = b.filename = same;
    for (DownloadInfo *t : {&a, &b}) {
        t->is_default_path = !dialog;
        if (dialog)
            DlmFixture::acceptFileDialogAsProposed();
        fx.add(m, *t);
    }
    waitFinished(m, a.id);
    waitFinished(m, b.id);
    const QString folder = QDir(m.getDownloadPath()).absolutePath();
    HttpDownLoader *ta = m.findTask(a.id);
    HttpDownLoader *tb = m.findTask(b.id);
    QCOMPARE(ta->m_info.savefile, QStringLiteral("%1/same%2.mp4").arg(folder).arg(dialog));
    QCOMPARE(tb->m_info.savefile, QStringLiteral("%1/same%2 (1).mp4").arg(folder).arg(dialog));
    QCOMPARE(tb->m_info.filename, QStringLiteral("same%1 (1).mp4").arg(dialog));
    QCOMPARE(DlmFixture::fileSha256(ta->m_info.savefile), DlmFixture::fileSha256(fx.mediaPath(mediaA)));
    QCOMPARE(DlmFixture::fileSha256(tb->m_info.savefile), DlmFixture::fileSha256(fx.mediaPath(mediaB)));
}

void TestDownloadIntegrity::userFileIsNeverTakenOver()
{
    const QString uid = "own-file-user";
    DownloadManage m;
    m.setUserUid(uid);
    QSignalSpy notices(&m, &DownloadManage::report_message);
    const QString folder = QDir(m.getDownloadPath()).absolutePath();
    const QByteArray mine = "the user's own holiday film";
    {
        QFile f(folder + "/holiday.mp4");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(mine);
    }
    auto own = [&] {
        QFile f(folder + "/holiday.mp4");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    // The download folder: a free name beside the user's file.
    DownloadInfo t1 = task(uid, "holiday_src1.bin", 50000);
    t1.filename = "holiday.mp4";
    fx.add(m, t1);
    waitFinished(m, t1.id);
    HttpDownLoader *task1 = m.findTask(t1.id);
    QCOMPARE(task1->m_info.savefile, folder + "/holiday (1).mp4");
    QCOMPARE(DlmFixture::fileSha256(task1->m_info.savefile), DlmFixture::fileSha256(fx.mediaPath("holiday_src1.bin")));
    QCOMPARE(own(), mine);
    // Deleting with the file removes the task's file only.
    m.deleteDownload_file(task1);
    QVERIFY(!QFile::exists(folder + "/holiday (1).mp4"));
    QCOMPARE(own(), mine);

    // A path another task holds is refused; that task is untouched.
    DownloadInfo running = task(uid, "slow_holder.bin", 64 * 1024);
    fx.add(m, running);
    const QString held = m.findTask(running.id)->m_info.savefile;
    DownloadInfo intruder = task(uid, "holiday_src2.bin", 50000);
    intruder.is_default_path = false;
    const int before = m.downloadList().size();
    DlmFixture::answerFileDialog(held);
    fx.add(m, intruder);
    QCOMPARE(m.downloadList().size(), before);
    QVERIFY(!m.findTask(intruder.id));
    QVERIFY(notices.count() >= 1);
    QCOMPARE(notices.last().first().toString(), QStringLiteral("download_path_in_use"));
    QCOMPARE(DlmFixture::stateOf(m, running.id), State_Downloading);

    // The user's file chosen in the dialog and the replacement confirmed:
    // downloaded from byte 0.
    DownloadInfo replace = task(uid, "holiday_src3.bin", 50000);
    replace.is_default_path = false;
    DlmFixture::answerFileDialog(folder + "/holiday.mp4");
    fx.add(m, replace);
    QVERIFY(m.findTask(replace.id));
    waitFinished(m, replace.id);
    QCOMPARE(m.findTask(replace.id)->m_info.savefile, folder + "/holiday.mp4");
    QCOMPARE(DlmFixture::fileSha256(folder + "/holiday.mp4"), DlmFixture::fileSha256(fx.mediaPath("holiday_src3.bin")));
}

void TestDownloadIntegrity::namesThatNeedWork()
{
    const QString uid = "names-user";
    DownloadManage m;
    m.setUserUid(uid);
    const QString folder = QDir(m.getDownloadPath()).absolutePath();
    const QStringList names{"", "   ", "..", QString(300, 'a') + ".mp4", QString(90, QChar(0x8996)) + ".mkv"};
    QList<DownloadInfo> tasks;
    for (int i = 0; i < names.size(); ++i) {
        DownloadInfo t = task(uid, QStringLiteral("names_%1.bin").arg(i), 20000 + i);
        t.filename = names.at(i);
        tasks << t;
        fx.add(m, t);
    }
    for (const DownloadInfo &t : tasks)
        waitFinished(m, t.id);
    QStringList saved;
    for (int i = 0; i < tasks.size(); ++i) {
        const QString path = m.findTask(tasks.at(i).id)->m_info.savefile;
        const QString name = QFileInfo(path).fileName();
        QCOMPARE(QFileInfo(path).absolutePath(), folder);
        QVERIFY2(name.toUtf8().size() <= 255, qPrintable(name));
        QCOMPARE(DlmFixture::fileSha256(path), DlmFixture::fileSha256(fx.mediaPath(QStringLiteral("names_%1.bin").arg(i))));
        saved << name;
    }
    QCOMPARE(saved.mid(0, 3), QStringList({"download", "download (1)", "download (2)"}));
    QVERIFY(saved.at(3).endsWith(".mp4") && saved.at(3).startsWith("aaaa"));
    QVERIFY(saved.at(4).endsWith(".mkv") && saved.at(4).startsWith(QChar(0x8996)));
}

void TestDownloadIntegrity::partialFileChangedWhilePaused_data()
{
    QTest::addColumn<int>("change");   // 0 removed, else the size of the file put in its place
    QTest::newRow("removed") << 0;
    QTest::newRow("replaced by a shorter file") << 1000;
    QTest::newRow("replaced by a file as long as the source") << 1500000;
    QTest::newRow("replaced by a longer file") << 2000000;
}

void TestDownloadIntegrity::partialFileChangedWhilePaused()
{
    QFETCH(int, change);
    const QString uid = QStringLiteral("paused-user-%1").arg(change);
    QVERIFY(fx.standin().setScenario("media", DlmFixture::json(R"({"rate": 500000, "match": "paced", "method": "GET"})")));
    DownloadManage m;
    m.setUserUid(uid);
    const DownloadInfo t = task(uid, QStringLiteral("paced_partial_%1.bin").arg(change), 1500000);
    fx.add(m, t);
    HttpDownLoader *loader = m.findTask(t.id);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(loader->m_info.savefile).size() > 200000, 20000);
    m.pauseDownload(loader);
    QCOMPARE(loader->m_info.state, State_Paused);
    // The row follows the pause with the bytes on disk.
    const QVariantMap paused = DlmFixture::row(t.id);
    QCOMPARE(paused.value("state").toString(), State_Paused);
    QCOMPARE(paused.value("currentSize").toLongLong(), QFileInfo(loader->m_info.savefile).size());

    const QString path = loader->m_info.savefile;
    QVERIFY(QFile::remove(path));
    if (change > 0) {
        QFile other(path);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write(QByteArray(change, 'Z'));
    }
    m.startDownload(loader);
    waitFinished(m, t.id);
    QCOMPARE(DlmFixture::fileSha256(path), DlmFixture::fileSha256(fx.mediaPath(t.filename)));
    QCOMPARE(DlmFixture::row(t.id).value("state").toString(), State_Finished);
    QCOMPARE(DlmFixture::row(t.id).value("currentSize").toLongLong(), qint64(1500000));
}

void TestDownloadIntegrity::stalledTasksFreeTheirPlaces()
{
    HttpDownLoader::setDefaultStallTimeoutMs(1000);
    // A silent server is given up after seconds here, not the shipped minute.
    ServerAway::Limits away;
    away.giveUpMs = 3000;
    HttpDownLoader::setDefaultAwayLimits(away);
    const QString uid = "stall-user";
    DownloadManage m;
    m.setUserUid(uid);
    QList<DownloadInfo> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled << task(uid, QStringLiteral("slow_stall_%1.bin").arg(i), 64 * 1024);
        fx.add(m, stalled.last());
    }
    const DownloadInfo fourth = task(uid, "after_stall.bin", 30000);
    fx.add(m, fourth);
    QCOMPARE(DlmFixture::stateOf(m, fourth.id), State_Waiting);
    // The first stalled task to give up lets the waiting one run.
    waitFinished(m, fourth.id, 90000);
    for (const DownloadInfo &t : stalled)
        QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(m, t.id), State_Failed, 60000);
    HttpDownLoader::setDefaultStallTimeoutMs(HttpDownLoader::DefaultStallTimeoutMs);
    HttpDownLoader::setDefaultAwayLimits(ServerAway::Limits());
    for (const DownloadInfo &t : stalled) {
        QVERIFY(m.findTask(t.id)->lastError().contains("stalled"));
    }
    QCOMPARE(DlmFixture::fileSha256(m.findTask(fourth.id)->m_info.savefile),
             DlmFixture::fileSha256(fx.mediaPath("after_stall.bin")));
}

void TestDownloadIntegrity::impossibleRowsLoadAsFailed()
{
    const QString uid = "impossible-user";
    DownloadManage m;
    fx.makeMedia("impossible_src.bin", 25000);
    const QString folder = QDir(m.getDownloadPath()).absolutePath();
    struct Bad { QString id; QVariant filesize; QVariant currentSize; QString state; };
    const QList<Bad> rows{
        {"1730000000001", 0, -1, State_Downloading},
        {"1730000000002", qint64(1) << 60, 5, State_Finished},
        {"1730000000003", 1000, qint64(1) << 62, State_Paused},
        {"1730000000004", -5, 0, State_Paused},
        {"1730000000005", "many", 0, State_Paused},
    };
    for (const Bad &b : rows)
        storeRow(b.id, uid, folder + "/bad-" + b.id, b.filesize, b.currentSize, fx.mediaUrl("impossible_src.bin"), b.state);
    m.setUserUid(uid);
    QCOMPARE(m.downloadList().size(), rows.size());
    for (HttpDownLoader *t : m.downloadList()) {
        QCOMPARE(t->m_info.state, State_Failed);
        const qint64 p = t->getProgress();
        QVERIFY(p >= 0 && p <= 100);
    }
    // A failed task is retried like any other and finishes with the right bytes.
    HttpDownLoader *first = m.findTask("1730000000001");
    m.startDownload(first);
    waitFinished(m, first->m_info.id);
    QCOMPARE(DlmFixture::fileSha256(first->m_info.savefile), DlmFixture::fileSha256(fx.mediaPath("impossible_src.bin")));
}

void TestDownloadIntegrity::lockedStoreHoldsTheGuiBriefly()
{
    const QString uid = "locked-user";
    DownloadManage m;
    {
        // Another program holds the store locked.
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "locker");
        other.setDatabaseName(QSqlDatabase::database().databaseName());
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
        QElapsedTimer clock;
        clock.start();
        m.setUserUid(uid);
        // The table is read on a worker; its first use waits for that read,
        // which cannot be had. A second's wait, not Qt's default of five; the
        // margin is for a loaded machine.
        QVERIFY(m.downloadList().isEmpty());
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(lock.exec("ROLLBACK"));
        other.close();
    }
    QSqlDatabase::removeDatabase("locker");
    // Unlocked, the store works again.
    const DownloadInfo t = task(uid, "after_lock.bin", 20000);
    fx.add(m, t);
    waitFinished(m, t.id);
    QCOMPARE(DlmFixture::rows(uid).value(t.id), State_Finished);
}

void TestDownloadIntegrity::retryOfFailedCloudTaskAsksForAFreshAddress()
{
    const QString uid = "cloud-retry-user";
    DownloadManage m;
    m.setUserUid(uid);
    fx.makeMedia("cloud_retry.bin", 40000);
    QVERIFY(fx.standin().setScenario("video_file", DlmFixture::json(R"({"name": "cloud_retry.bin"})")));
    // The first address has expired by the time it is used.
    QVERIFY(fx.standin().setScenario("media", DlmFixture::json(R"({"status": 403, "method": "GET", "times": 1})")));
    DownloadInfo cloud;
    cloud.id = id();
    cloud.fid = "cloud-retry-fid";
    cloud.uid = uid;
    cloud.token = "tok";
    cloud.filename = "cloud.bin";
    cloud.is_magnet = true;
    cloud.state = State_Start;
    cloud.is_default_path = true;
    fx.add(m, cloud);
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(m, cloud.id), State_Failed, 20000);
    QCOMPARE(fx.standin().apiRequests("cloud/get_video_url").size(), 1);
    m.startDownload(m.findTask(cloud.id));
    waitFinished(m, cloud.id);
    QCOMPARE(fx.standin().apiRequests("cloud/get_video_url").size(), 2);
    QCOMPARE(DlmFixture::fileSha256(m.findTask(cloud.id)->m_info.savefile),
             DlmFixture::fileSha256(fx.mediaPath("cloud_retry.bin")));
}

namespace {
// Watches a call on the GUI thread that might wait in the open of a FIFO:
// when the call has not come back after a generous while, the FIFO is read
// from here so that the test can end and say so.
class FifoWatch
{
public:
    explicit FifoWatch(const QString &fifo)
        : m_path(QFile::encodeName(fifo))
        , m_thread([this] { watch(); })
    {
    }
    ~FifoWatch()
    {
        m_returned = true;
        m_stop = true;
        m_thread.join();
    }
    void returned() { m_returned = true; }
    bool hadToRelease() const { return m_released; }

private:
    void watch()
    {
        using namespace std::chrono_literals;
        for (int i = 0; i < 200 && !m_returned; ++i)
            std::this_thread::sleep_for(50ms);
        if (m_returned)
            return;
        m_released = true;
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK);
        char buf[65536];
        while (!m_stop) {
            if (fd < 0 || ::read(fd, buf, sizeof buf) <= 0)
                std::this_thread::sleep_for(10ms);
        }
        if (fd >= 0)
            ::close(fd);
    }

    const QByteArray m_path;
    std::atomic<bool> m_returned{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_released{false};
    std::thread m_thread;
};
} // namespace

// A stored task whose file has become a FIFO: the open would wait for a
// reader, with the whole program.
void TestDownloadIntegrity::saveFileThatIsAFifo()
{
    const QString uid = "fifo-user";
    DownloadManage m;
    fx.makeMedia("fifo_src.bin", 30000);
    const QString fifo = QDir(m.getDownloadPath()).absoluteFilePath("fifo-task.bin");
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString rowId = id();
    storeRow(rowId, uid, fifo, 30000, 0, fx.mediaUrl("fifo_src.bin"), State_Paused);
    m.setUserUid(uid);
    HttpDownLoader *t = m.findTask(rowId);
    QVERIFY(t);
    {
        FifoWatch watch(fifo);
        m.startDownload(t);
        watch.returned();
        QVERIFY2(!watch.hadToRelease(), "the GUI thread waited in the open of a FIFO");
    }
    QTRY_COMPARE(DlmFixture::stateOf(m, rowId), State_Failed);
    QVERIFY2(t->lastError().contains("Open file error"), qPrintable(t->lastError()));
    QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    QVERIFY(QFile::remove(fifo));
}

// A task of one user that has not made its file yet and a task of another
// user with the same name: one path, one task, whoever's rows hold it.
void TestDownloadIntegrity::pathsOfOtherUsersAreHeld()
{
    const QString a = "paths-user-a";
    const QString b = "paths-user-b";
    DownloadManage m;
    QSignalSpy notices(&m, &DownloadManage::report_message);
    m.pageJoined();
    m.setUserUid(a);
    for (int k = 0; k < 3; ++k)
        fx.add(m, task(a, QStringLiteral("slow_paths_%1.bin").arg(k), 64 * 1024));
    DownloadInfo waiting = task(a, "paths_a_src.bin", 40000);
    waiting.filename = "shared-name.mp4";
    fx.add(m, waiting);
    QCOMPARE(DlmFixture::stateOf(m, waiting.id), State_Waiting);
    const QString pathA = m.findTask(waiting.id)->m_info.savefile;
    QVERIFY(!QFile::exists(pathA));

    m.setUserUid(b);
    DownloadInfo other = task(b, "paths_b_src.bin", 50000);
    other.filename = "shared-name.mp4";
    fx.add(m, other);
    waitFinished(m, other.id);
    const QString pathB = m.findTask(other.id)->m_info.savefile;
    QVERIFY2(pathB != pathA, qPrintable(pathB));
    // Chosen in the dialog, the other user's path is refused.
    DownloadInfo chosen = task(b, "paths_c_src.bin", 30000);
    chosen.is_default_path = false;
    DlmFixture::answerFileDialog(pathA);
    fx.add(m, chosen);
    QVERIFY(!m.findTask(chosen.id));
    QVERIFY(!notices.isEmpty());
    QCOMPARE(notices.last().first().toString(), QStringLiteral("download_path_in_use"));

    // Back to the first user: each file holds its own source's bytes.
    m.setUserUid(a);
    m.startDownload(m.findTask(waiting.id));
    waitFinished(m, waiting.id);
    QCOMPARE(DlmFixture::fileSha256(pathA), DlmFixture::fileSha256(fx.mediaPath("paths_a_src.bin")));
    QCOMPARE(DlmFixture::fileSha256(pathB), DlmFixture::fileSha256(fx.mediaPath("paths_b_src.bin")));
}

void TestDownloadIntegrity::listedSizeOtherThanTheServers_data()
{
    QTest::addColumn<qint64>("listed");
    // As the site lists its first demo file; the server holds far fewer bytes.
    QTest::newRow("listed larger") << qint64(734003200);
    QTest::newRow("listed smaller") << qint64(1000);
}

// A cloud file whose listed size is not what its server holds downloads
// whole; the task's row takes the server's total while the transfer runs.
void TestDownloadIntegrity::listedSizeOtherThanTheServers()
{
    QFETCH(qint64, listed);
    const QString uid = QStringLiteral("listed-size-user-%1").arg(listed);
    const QString media = QStringLiteral("paced_listed_%1.bin").arg(listed);
    const qint64 served = 1200000;
    DownloadManage m;
    m.setUserUid(uid);
    fx.makeMedia(media, served);
    QVERIFY(fx.standin().setScenario("video_file", QJsonObject{{"name", media}}));
    QVERIFY(fx.standin().setScenario("media", DlmFixture::json(R"({"rate": 400000, "match": "paced", "method": "GET"})")));
    DownloadInfo cloud;
    cloud.id = id();
    cloud.fid = QStringLiteral("listed-fid-%1").arg(listed);
    cloud.uid = uid;
    cloud.token = "tok";
    cloud.filename = QStringLiteral("listed_%1.bin").arg(listed);
    cloud.filesize = listed;
    cloud.is_magnet = true;
    cloud.state = State_Start;
    cloud.is_default_path = true;
    fx.add(m, cloud);
    QCOMPARE(DlmFixture::row(cloud.id).value("filesize").toLongLong(), listed);
    // Stored as soon as the server has said it, not only at the end.
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::row(cloud.id).value("filesize").toLongLong(), served, 10000);
    QCOMPARE(DlmFixture::stateOf(m, cloud.id), State_Downloading);
    waitFinished(m, cloud.id);
    HttpDownLoader *task = m.findTask(cloud.id);
    QCOMPARE(DlmFixture::fileSha256(task->m_info.savefile), DlmFixture::fileSha256(fx.mediaPath(media)));
    QCOMPARE(task->m_info.filesize, served);
    const QVariantMap row = DlmFixture::row(cloud.id);
    QCOMPARE(row.value("state").toString(), State_Finished);
    QCOMPARE(row.value("filesize").toLongLong(), served);
    QCOMPARE(row.value("currentSize").toLongLong(), served);
}

// The version a paused file began with is in pool.db beside the task's row,
// and leaves with it.
void TestDownloadIntegrity::versionOfAPausedFileIsStoredUntilDeleted()
{
    const QString uid = QStringLiteral("version-user");
    QVERIFY(fx.standin().setScenario("media", DlmFixture::json(R"({"rate": 500000, "match": "paced", "method": "GET"})")));
    DownloadManage m;
    m.setUserUid(uid);
    const DownloadInfo t = task(uid, QStringLiteral("paced_version.bin"), 1500000);
    fx.add(m, t);
    HttpDownLoader *loader = m.findTask(t.id);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(loader->m_info.savefile).size() > 100000, 20000);
    m.pauseDownload(loader);
    auto storedEtag = [&] {
        QSqlQuery q(QSqlDatabase::database());
        q.prepare(QStringLiteral("SELECT etag FROM transfervalidators WHERE id = ?"));
        q.addBindValue(t.id);
        return q.exec() && q.next() ? q.value(0).toString() : QString();
    };
    QVERIFY(storedEtag().startsWith('"'));
    m.deleteDownload(loader);
    QCOMPARE(storedEtag(), QString());
}

DLM_TEST_MAIN(TestDownloadIntegrity)
#include "tst_downloadintegrity.moc"
