// The task list and its queue against real transfers from the stand-in:
// files named "slow..." never finish, so tasks overlap for as long as needed.

#include "dlmfixture.h"
#include "dlmtestmain.h"

#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

// Qt Test suite that drives DownloadManage against the fixture's local server and checks task
// states, the waiting queue, the stored rows, files on disk and emitted signals. Each test builds
// its own manager and makes tasks with slow() or fast(), which take fresh ids from a shared
// counter so no two tasks collide. initTestCase starts the fixture once and points the API address
// at it. init then resets the server and stalls slow files before every test function and every
// data row. States are read through DlmFixture::stateOf and states, rows through DlmFixture::rows,
// and signals are caught with QSignalSpy.
class TestDownloadManage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void limitOfThreeAndQueue();
    void batchHoldsQueueStarts();
    void startAllAndPauseAll();
    void deleteAllAndClearRecords();
    void sameFidAdd();
    void addSpacing();
    void saveDialogAnswered();
    void saveDialogCancelled();
    void pageFileNameStaysInFolder();
    void colonNameSavedInFolder_data();
    void colonNameSavedInFolder();
    void fullSizeFileOnDiskIsNotTakenOver();
    void queuedMagnetTaskReportsCompletionOnce();
    void lastFinishJumpsOnDownloadPage_data();
    void lastFinishJumpsOnDownloadPage();
    void updateDownloadMagnetFillsOnlyMissing();
    void stopAllAndSaveStartsNothing();
    void cleanupFreesFinishedTasks_data();
    void cleanupFreesFinishedTasks();
    void playFinishedFile();
    void speedLimitShares();
    void speedControlRunsWhileDownloading();
    void speedLimitRefusals();
    void downloadFolder();
    void unwritableDownloadFolder_data();
    void unwritableDownloadFolder();
    void totalSpeed();
    void closeStoresTheRows();

private:
    QString id();
    DownloadInfo slow(const QString &uid, const QString &fid = QString());
    DownloadInfo fast(const QString &uid, const QString &fid = QString());
    void waitFinished(DownloadManage &m, const QString &id);

    // One fixture serves every test; init() puts its server back to a known state before each one.
    DlmFixture fx;
    // The counter's starting value; id() increments before it returns, so the first id is
    // 1700000000001 and each later call yields the next number.
    qint64 m_nextId = 1700000000000;
};

QString TestDownloadManage::id()
{
    // Pre-increment, so no id is handed out twice in one run, and neither is the default fid built
    // from it.
    return QString::number(++m_nextId);
}

DownloadInfo TestDownloadManage::slow(const QString &uid, const QString &fid)
{
    // When no fid is given, the fid is "fid" plus the id, so each task is for its own file. Tests
    // that want the same-fid handling pass one fid explicitly.
    const QString i = id();
    // 64 * 1024 = 65536 bytes under a "slow_" name, which init() has stalled, so the task stays
    // downloading until it is paused or deleted.
    return fx.task(i, fid.isEmpty() ? "fid" + i : fid, "slow_" + i + ".bin", 64 * 1024, uid);
}

DownloadInfo TestDownloadManage::fast(const QString &uid, const QString &fid)
{
    const QString i = id();
    // 20000 bytes under a "fast_" name, which the server does not stall, so the task runs to the
    // end.
    return fx.task(i, fid.isEmpty() ? "fid" + i : fid, "fast_" + i + ".bin", 20000, uid);
}

void TestDownloadManage::waitFinished(DownloadManage &m, const QString &taskId)
{
    // Polls the task's state for up to 15000 ms and fails the test if it never reads finished.
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(m, taskId), State_Finished, 15000);
}

void TestDownloadManage::initTestCase()
{
    // Starts the fixture once for the whole class. If this fails, every test after it would run
    // without a server.
    QVERIFY(fx.start());
    // The manager's API calls, such as completion reports, go to the fixture's web_api/ path,
    // where apiRequests() can read them back.
    global_api_url = fx.standin().url(QStringLiteral("web_api/"));
}

void TestDownloadManage::init()
{
    // Runs before each test function and each data row, so scenarios and recorded requests from
    // one test do not reach the next.
    QVERIFY(fx.standin().reset());
    // Set after the reset, so slow files never finish in any test.
    QVERIFY(fx.stallSlowFiles());
}

void TestDownloadManage::limitOfThreeAndQueue()
{
    DownloadManage m;
    m.setUserUid("queue-user");
    int most = 0;
    connect(&m, &DownloadManage::signal_download_list_change, this,
            [&]() { most = qMax(most, m.getActiveDownloadCount()); });

    const DownloadInfo t1 = slow("queue-user"), t2 = slow("queue-user"), t3 = slow("queue-user"),
                       t4 = slow("queue-user"), t5 = slow("queue-user");
    fx.add(m, t1);
    fx.add(m, t2);
    fx.add(m, t3);
    // With three places taken, the fourth add waits. states() lists the newest task first, which
    // is why Waiting comes first.
    fx.add(m, t4);
    // Newest first.
    QCOMPARE(DlmFixture::states(m),
             QStringList({State_Waiting, State_Downloading, State_Downloading, State_Downloading}));
    QCOMPARE(m.waitingQueueIds(), QStringList({t4.id}));

    // A pause frees the place for exactly the waiting task.
    m.pauseDownload(m.findTask(t1.id));
    QCOMPARE(DlmFixture::stateOf(m, t1.id), State_Paused);
    QCOMPARE(DlmFixture::stateOf(m, t4.id), State_Downloading);
    QVERIFY(m.waitingQueueIds().isEmpty());

    fx.add(m, t5);
    QCOMPARE(DlmFixture::stateOf(m, t5.id), State_Waiting);
    m.startDownload(m.findTask(t1.id));          // three run: it queues behind t5
    QCOMPARE(DlmFixture::stateOf(m, t1.id), State_Waiting);
    QCOMPARE(m.waitingQueueIds(), QStringList({t5.id, t1.id}));

    // Moves t1 from behind t5 to the head of the queue.
    m.priority_download(t1.id);
    QCOMPARE(m.waitingQueueIds(), QStringList({t1.id, t5.id}));
    m.priority_download(t1.id);                  // already in front: nothing
    QCOMPARE(m.waitingQueueIds(), QStringList({t1.id, t5.id}));

    // Pausing a running task hands its place to the queue's head, which is now t1 and not t5.
    m.pauseDownload(m.findTask(t2.id));
    QCOMPARE(DlmFixture::stateOf(m, t1.id), State_Downloading);
    QCOMPARE(m.waitingQueueIds(), QStringList({t5.id}));

    // Deleting a running task hands its place on as well.
    m.deleteDownload(m.findTask(t3.id));
    QCOMPARE(DlmFixture::stateOf(m, t3.id), QString("<gone>"));
    QCOMPARE(DlmFixture::stateOf(m, t5.id), State_Downloading);
    QVERIFY(m.waitingQueueIds().isEmpty());

    // Pausing a waiting task takes it off the queue.
    m.pauseDownload(m.findTask(t1.id));
    fx.add(m, slow("queue-user"));
    const QString queuedId = m.downloadList().first()->m_info.id;
    // The new task filled the third place, so restarting t2 can only queue.
    m.startDownload(m.findTask(t2.id));
    QCOMPARE(DlmFixture::stateOf(m, t2.id), State_Waiting);
    m.pauseDownload(m.findTask(t2.id));
    QCOMPARE(DlmFixture::stateOf(m, t2.id), State_Paused);
    QVERIFY(!m.waitingQueueIds().contains(t2.id));
    QCOMPARE(DlmFixture::stateOf(m, queuedId), State_Downloading);

    QVERIFY(most <= DownloadManage::MaxActiveDownloads);
    QCOMPARE(m.getActiveDownloadCount(), 3);
}

void TestDownloadManage::batchHoldsQueueStarts()
{
    DownloadManage m;
    m.setUserUid("batch-user");
    QList<DownloadInfo> tasks;
    for (int i = 0; i < 5; ++i) {
        tasks << slow("batch-user");
        fx.add(m, tasks.last());
    }
    // The first three added take the places; the 4th and 5th queue in the order they were added.
    QCOMPARE(m.waitingQueueIds(), QStringList({tasks[3].id, tasks[4].id}));

    QSignalSpy changes(&m, &DownloadManage::signal_download_list_change);
    // Inside a batch, freeing places starts no queued task and emits no list change. Both happen
    // at endBatchOperation.
    m.startBatchOperation();
    for (int i = 0; i < 3; ++i)
        m.pauseDownload(m.findTask(tasks[i].id));
    QCOMPARE(m.getActiveDownloadCount(), 0);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(DlmFixture::stateOf(m, tasks[3].id), State_Waiting);

    m.endBatchOperation();
    // Ending the batch fills two of the three free places from the queue, in queue order.
    QCOMPARE(DlmFixture::stateOf(m, tasks[3].id), State_Downloading);
    QCOMPARE(DlmFixture::stateOf(m, tasks[4].id), State_Downloading);
    QCOMPARE(changes.count(), 3);   // two starts and the batch's end
    QVERIFY(!m.isBatchMode());
}

void TestDownloadManage::startAllAndPauseAll()
{
    DownloadManage m;
    m.setUserUid("all-user");
    QList<DownloadInfo> tasks;
    for (int i = 0; i < 5; ++i) {
        tasks << slow("all-user");
        fx.add(m, tasks.last());
    }
    // Pauses the running tasks and the waiting ones alike, and empties the queue.
    emit m.pauseAllRequested();
    QCOMPARE(DlmFixture::states(m), QStringList(5, State_Paused));
    QVERIFY(m.waitingQueueIds().isEmpty());

    // Newest first take the places; the rest queue in list order.
    emit m.startAllRequested();
    QCOMPARE(DlmFixture::states(m), QStringList({State_Downloading, State_Downloading,
                                                 State_Downloading, State_Waiting, State_Waiting}));
    // tasks[4], tasks[3] and tasks[2] took the places, so tasks[1] queues ahead of tasks[0].
    QCOMPARE(m.waitingQueueIds(), QStringList({tasks[1].id, tasks[0].id}));

    emit m.pauseAllRequested();
    QCOMPARE(DlmFixture::states(m), QStringList(5, State_Paused));
    QVERIFY(m.waitingQueueIds().isEmpty());
}

void TestDownloadManage::deleteAllAndClearRecords()
{
    const QString uid = "delete-user";
    DownloadManage m;
    m.setUserUid(uid);
    const DownloadInfo f1 = fast(uid), f2 = fast(uid);
    fx.add(m, f1);
    fx.add(m, f2);
    // Both fast tasks are waited on first, so they are finished before any slow task competes for
    // a place.
    waitFinished(m, f1.id);
    waitFinished(m, f2.id);
    QList<DownloadInfo> unfinished;
    for (int i = 0; i < 4; ++i) {
        unfinished << slow(uid);
        fx.add(m, unfinished.last());
    }
    // One of the four slow tasks is paused, leaving three running and none queued.
    m.pauseDownload(m.findTask(unfinished[0].id));
    QCOMPARE(m.getActiveDownloadCount(), 3);
    QCOMPARE(DlmFixture::rows(uid).size(), 6);
    QStringList slowFiles;
    for (const DownloadInfo &u : unfinished)
        slowFiles << m.findTask(u.id)->m_info.savefile;
    const QString f1File = m.findTask(f1.id)->m_info.savefile;

    QSignalSpy changes(&m, &DownloadManage::signal_download_list_change);
    emit m.deleteAllRequested(false);
    QCOMPARE(m.downloadList().size(), 2);
    QCOMPARE(DlmFixture::states(m), QStringList({State_Finished, State_Finished}));
    QCOMPARE(DlmFixture::rows(uid).keys(), QStringList({f1.id, f2.id}));
    QVERIFY(m.waitingQueueIds().isEmpty());
    // The whole deletion emits a single list change, not one per task.
    QCOMPARE(changes.count(), 1);
    for (const QString &f : slowFiles)
        QVERIFY2(QFile::exists(f), qPrintable(f));

    // Clearing the records with files leaves unfinished tasks alone.
    fx.add(m, unfinished[0]);   // a new task for a fid no longer in the list
    // The true argument also removes files: the finished tasks, their rows and f1's file go, while
    // the unfinished task stays.
    emit m.clearAllRecordsRequested(true);
    QCOMPARE(m.downloadList().size(), 1);
    QCOMPARE(m.downloadList().first()->m_info.id, unfinished[0].id);
    QCOMPARE(DlmFixture::rows(uid).keys(), QStringList({unfinished[0].id}));
    QVERIFY(!QFile::exists(f1File));
}

void TestDownloadManage::sameFidAdd()
{
    const QString uid = "samefid-user";
    DownloadManage m;
    m.setUserUid(uid);
    QSignalSpy toDownloading(&m, &DownloadManage::jump_downloading);
    QSignalSpy toDownloaded(&m, &DownloadManage::jump_downloaded);

    const DownloadInfo done = fast(uid);
    fx.add(m, done);
    waitFinished(m, done.id);
    DownloadInfo again = done;
    again.id = id();
    again.is_default_path = false;  // no dialog may appear for a known fid
    toDownloaded.clear();
    // A fid that has already finished adds no task and no row. The manager only switches to the
    // downloaded list.
    fx.add(m, again);
    QCOMPARE(toDownloaded.count(), 1);
    QCOMPARE(m.downloadList().size(), 1);
    QCOMPARE(DlmFixture::rows(uid).size(), 1);

    const DownloadInfo paused = slow(uid);
    fx.add(m, paused);
    m.pauseDownload(m.findTask(paused.id));
    DownloadInfo pausedAgain = paused;
    pausedAgain.id = id();
    pausedAgain.is_default_path = false;
    toDownloading.clear();
    // A fid whose task is paused also adds nothing. It switches to the downloading list and leaves
    // the task paused.
    fx.add(m, pausedAgain);
    QCOMPARE(toDownloading.count(), 1);
    QCOMPARE(DlmFixture::stateOf(m, paused.id), State_Paused);
    QCOMPARE(m.downloadList().size(), 2);

    // A task never started (as after loading) starts at once, past the limit.
    for (int i = 0; i < 3; ++i)
        fx.add(m, slow(uid));
    QCOMPARE(m.getActiveDownloadCount(), 3);
    // Switching the user away and back reloads the list, and every reloaded task comes back with
    // status StatusNew.
    m.setUserUid("someone-else");
    m.setUserUid(uid);
    for (HttpDownLoader *t : m.downloadList())
        QCOMPARE(t->getStatus(), int(HttpDownLoader::StatusNew));
    int started = 0;
    // Adding an unfinished fid again starts its reloaded task directly. The finished task and the
    // paused one are skipped here.
    for (HttpDownLoader *t : m.downloadList()) {
        if (t->m_info.state == State_Finished || t->m_info.id == paused.id)
            continue;
        DownloadInfo a = t->m_info;
        a.id = id();
        fx.add(m, a);
        ++started;
        QCOMPARE(t->m_info.state, State_Downloading);
    }
    QCOMPARE(started, 3);
    // The paused task's fid is added again after the three have started. Its task starts too and
    // makes four active, one over the limit.
    DownloadInfo fourth = m.findTask(paused.id)->m_info;
    fourth.id = id();
    fx.add(m, fourth);
    QCOMPARE(m.getActiveDownloadCount(), 4);
}

void TestDownloadManage::addSpacing()
{
    const QString uid = "spacing-user";
    // The window is judged by the clock: on a loaded machine the event loop
    // may come back late, so an attempt counts only where the second add
    // surely fell inside the window (a fresh manager has nothing to space
    // from, so the first add is taken at once).
    for (int attempt = 0; attempt < 5; ++attempt) {
        DownloadManage m;
        m.setUserUid(uid);
        const DownloadInfo a = slow(uid), b = slow(uid), c = slow(uid);
        QElapsedTimer clock;
        clock.start();
        // aTaken marks when the accepted add happened; the spacing window is measured from it.
        m.addDownload(a);
        const qint64 aTaken = clock.elapsed();
        QCOMPARE(m.downloadList().size(), 1);
        QTest::qWait(150);
        m.addDownload(b);                   // inside the window: dropped, even for another file
        // A second add that came back after the window ended says nothing, so that attempt is
        // retried.
        const bool inside = clock.elapsed() < DownloadManage::AddSpacingMs;
        if (!inside)
            continue;
        QCOMPARE(m.downloadList().size(), 1);
        // Waits until 20 ms past the accepted add's window, giving up after 5000 ms.
        QTest::qWaitFor([&] { return clock.elapsed() >= aTaken + DownloadManage::AddSpacingMs + 20; }, 5000);
        m.addDownload(c);                   // past the window of the accepted one
        QCOMPARE(m.downloadList().size(), 2);
        // The list's newest entry is c, not b, which confirms b was dropped and not just delayed.
        QCOMPARE(m.downloadList().first()->m_info.id, c.id);
        return;
    }
    QFAIL("the machine never let a second add follow within the spacing window");
}

void TestDownloadManage::saveDialogAnswered()
{
    const QString uid = "dialog-user";
    QTemporaryDir target;
    DownloadManage m;
    m.setUserUid(uid);
    DownloadInfo info = fast(uid);
    info.is_default_path = false;
    const QString chosen = target.filePath("chosen name.bin");
    // The next save dialog returns this path, so the task is saved there and not in the default
    // folder.
    DlmFixture::answerFileDialog(chosen);
    fx.add(m, info);
    QCOMPARE(m.downloadList().size(), 1);
    HttpDownLoader *t = m.downloadList().first();
    QCOMPARE(t->m_info.savefile, chosen);
    // The displayed name follows the chosen file, not the page's name.
    QCOMPARE(t->m_info.filename, QString("chosen name.bin"));
    waitFinished(m, info.id);
    // The whole transfer landed at the chosen path.
    QCOMPARE(QFileInfo(chosen).size(), info.filesize);
}

void TestDownloadManage::saveDialogCancelled()
{
    const QString uid = "cancel-user";
    DownloadManage m;
    m.setUserUid(uid);
    DownloadInfo info = fast(uid);
    info.is_default_path = false;
    QSignalSpy changes(&m, &DownloadManage::signal_download_list_change);
    // An empty answer counts as a cancelled dialog.
    DlmFixture::answerFileDialog(QString());
    fx.add(m, info);
    QVERIFY(m.downloadList().isEmpty());
    QVERIFY(DlmFixture::rows(uid).isEmpty());
    // A cancelled dialog leaves no task, no row and no list change.
    QCOMPARE(changes.count(), 0);
}

void TestDownloadManage::pageFileNameStaysInFolder()
{
    const QString uid = "name-user";
    DownloadManage m;
    m.setUserUid(uid);
    DownloadInfo info = slow(uid);
    // A name with parent-directory steps and a newline, as a page might send.
    info.filename = "../../escape\n.bin";
    fx.add(m, info);
    HttpDownLoader *t = m.findTask(info.id);
    QVERIFY(t);
    QCOMPARE(QFileInfo(t->m_info.savefile).absolutePath(),
             QFileInfo(m.getDownloadPath()).absoluteFilePath());
    QVERIFY(!t->m_info.filename.contains('/'));
    QVERIFY(!t->m_info.filename.contains(".."));
}

void TestDownloadManage::colonNameSavedInFolder_data()
{
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<bool>("typeWholePath");
    QTest::newRow("the page's name") << false << false;
    QTest::newRow("the name typed in the save dialog") << true << false;
    QTest::newRow("the whole path typed in the save dialog") << true << true;
}

// Qt reads a path that starts with ":" as one of its resources: such a name
// still gives a file in the folder, with the server's bytes.
void TestDownloadManage::colonNameSavedInFolder()
{
    QFETCH(bool, dialog);
    QFETCH(bool, typeWholePath);
    const QString uid = "colon-user";
    QTemporaryDir target;
    DownloadManage m;
    m.setUserUid(uid);
    DownloadInfo info = fast(uid);
    const QString media = info.filename;
    info.filename = ":clip " + info.id + ".bin";
    QString folder = m.getDownloadPath();
    if (dialog) {
        folder = target.path();
        info.is_default_path = false;
        // typeWholePath is passed through to the fixture's dialog answer.
        DlmFixture::answerFileDialog(folder + "/" + info.filename, typeWholePath);
    }
    fx.add(m, info);
    HttpDownLoader *t = m.findTask(info.id);
    QVERIFY(t);
    // Built as cleanPath of the folder's absolute path plus the name. With folder /tmp/x and id 17
    // this gives "/tmp/x/:clip 17.bin", a plain file in the folder.
    const QString expected = QDir::cleanPath(QFileInfo(folder).absoluteFilePath() + "/" + info.filename);
    QCOMPARE(t->m_info.savefile, expected);
    QCOMPARE(t->m_info.filename, info.filename);
    waitFinished(m, info.id);
    // media holds the name before the rename, which is the file the server sends, so the hashes
    // compare the right bytes.
    QCOMPARE(DlmFixture::fileSha256(expected), DlmFixture::fileSha256(fx.mediaPath(media)));
}

void TestDownloadManage::fullSizeFileOnDiskIsNotTakenOver()
{
    // A file of the task's name and size that no task made is neither taken
    // for the download nor touched: the task saves beside it.
    const QString uid = "complete-user";
    DownloadManage m;
    m.setUserUid(uid);
    DownloadInfo info = fast(uid);
    // Writes a file of the task's name and exact size, filled with 'x', before the task is added.
    QFile f(m.getDownloadPath() + "/" + info.filename);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(int(info.filesize), 'x'));
    f.close();
    fx.add(m, info);
    waitFinished(m, info.id);
    QCOMPARE(m.getActiveDownloadCount(), 0);
    QCOMPARE(DlmFixture::rows(uid).value(info.id), State_Finished);
    const QString saved = m.findTask(info.id)->m_info.savefile;
    // The task saves beside the existing file under a " (1)" name.
    QVERIFY(saved.endsWith(" (1).bin"));
    QCOMPARE(DlmFixture::fileSha256(saved), DlmFixture::fileSha256(fx.mediaPath(info.filename)));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The existing file still holds its 'x' bytes.
    QCOMPARE(f.readAll(), QByteArray(int(info.filesize), 'x'));
}

void TestDownloadManage::queuedMagnetTaskReportsCompletionOnce()
{
    const QString uid = "magnet-user";
    DownloadManage m;
    // The download page is shown here, yet no jump may happen while other tasks still run (checked
    // at the end).
    m.m_mainPageUrl = "http://127.0.0.1/qt170/#/trans";
    m.setUserUid(uid);
    QSignalSpy toDownloaded(&m, &DownloadManage::jump_downloaded);
    QSignalSpy finished(&m, &DownloadManage::signal_download_list_change);
    QList<DownloadInfo> running;
    // Three slow tasks fill every place, so the magnet task has to queue.
    for (int i = 0; i < 3; ++i) {
        running << slow(uid);
        fx.add(m, running.last());
    }
    fx.makeMedia("fast_magnet.bin", 30000);
    // The server's "video_file" answer names fast_magnet.bin, which the magnet task takes as its
    // address once it starts.
    QVERIFY(fx.standin().setScenario("video_file", DlmFixture::json(R"({"name": "fast_magnet.bin"})")));
    DownloadInfo magnet;
    magnet.id = id();
    magnet.fid = "magnet-fid-1";
    magnet.uid = uid;
    magnet.token = "tok-magnet";
    magnet.filename = "magnet.bin";
    magnet.is_magnet = true;
    magnet.state = State_Start;
    magnet.is_default_path = true;
    fx.add(m, magnet);
    // A magnet task queues like any other when no place is free.
    QCOMPARE(DlmFixture::stateOf(m, magnet.id), State_Waiting);

    // Freeing a place starts the magnet task; it then fetches its address and downloads all 30000
    // bytes.
    m.pauseDownload(m.findTask(running[0].id));
    waitFinished(m, magnet.id);
    HttpDownLoader *t = m.findTask(magnet.id);
    QVERIFY(t->m_info.videourl.contains("fast_magnet.bin"));
    QCOMPARE(t->m_info.currentSize, qint64(30000));
    QCOMPARE(DlmFixture::rows(uid).value(magnet.id), State_Finished);

    // Counts recorded completion requests whose JSON mentions the magnet's fid. body is computed
    // but not used in the count.
    auto reports = [&]() {
        int n = 0;
        for (const QJsonValue &v : fx.standin().apiRequests("cloud/download_complete_client")) {
            const QJsonObject r = v.toObject().value("request").toObject();
            const QJsonObject body = r.isEmpty() ? v.toObject() : r;
            if (QJsonDocument(v.toObject()).toJson().contains("magnet-fid-1"))
                ++n;
            Q_UNUSED(body);
        }
        return n;
    };
    // Waits up to 10000 ms for the first report, then waits 300 ms more to be sure no second one
    // follows.
    QTRY_COMPARE_WITH_TIMEOUT(reports(), 1, 10000);
    QTest::qWait(300);
    QCOMPARE(reports(), 1);
    const QByteArray record = QJsonDocument(fx.standin().apiRequests("cloud/download_complete_client")).toJson();
    QVERIFY(record.contains(uid.toUtf8()));
    QVERIFY(record.contains("standin"));     // the address's source tag
    // Two tasks still run: no switch to the finished list.
    QCOMPARE(toDownloaded.count(), 0);
}

void TestDownloadManage::lastFinishJumpsOnDownloadPage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("jumps");
    QTest::newRow("download page") << "http://127.0.0.1/qt170/#/trans" << 1;
    QTest::newRow("other page") << "http://127.0.0.1/qt170/#/index" << 0;
}

void TestDownloadManage::lastFinishJumpsOnDownloadPage()
{
    QFETCH(QString, page);
    QFETCH(int, jumps);
    // A different uid per row keeps the two rows' stored records apart.
    const QString uid = "jump-user-" + QString::number(jumps);
    DownloadManage m;
    m.m_mainPageUrl = page;
    m.setUserUid(uid);
    QSignalSpy toDownloaded(&m, &DownloadManage::jump_downloaded);
    const DownloadInfo info = fast(uid);
    fx.add(m, info);
    waitFinished(m, info.id);
    // The jump to the downloaded list happens only when the last task finishes on the download
    // page, and not on any other page.
    QCOMPARE(toDownloaded.count(), jumps);
    // Not a magnet task: no completion report.
    QTest::qWait(200);
    QCOMPARE(fx.standin().apiRequests("cloud/download_complete_client").size(), 0);
}

void TestDownloadManage::updateDownloadMagnetFillsOnlyMissing()
{
    const QString uid = "update-user";
    DownloadManage m;
    m.setUserUid(uid);
    for (int i = 0; i < 3; ++i)
        fx.add(m, slow(uid, "shared-fid"));   // same fid: only the first is added
    QCOMPARE(m.downloadList().size(), 1);
    const QString withUrl = m.downloadList().first()->m_info.id;
    const QString oldUrl = m.downloadList().first()->m_info.videourl;
    fx.add(m, slow(uid));
    // These two fill the remaining places, so the magnet task below waits.
    fx.add(m, slow(uid));
    DownloadInfo magnet;
    magnet.id = id();
    magnet.fid = "wanted-fid";
    magnet.uid = uid;
    magnet.filename = "wanted.bin";
    magnet.is_magnet = true;
    magnet.is_default_path = true;
    fx.add(m, magnet);
    QCOMPARE(DlmFixture::stateOf(m, magnet.id), State_Waiting);   // not started: no address yet

    MagnetVideo video;
    video.fid = "wanted-fid";
    video.videourl = fx.mediaUrl("slow_wanted.bin");
    video.is_enc = true;
    video.source = "src-1";
    video.headers = QJsonArray{QJsonObject{{"key", "X-A"}, {"value", "1"}}};
    // Fills the address, encryption flag, source and headers of the waiting task that has this
    // fid.
    m.updateDownloadMagnet(video);
    const DownloadInfo &got = m.findTask(magnet.id)->m_info;
    QCOMPARE(got.videourl, video.videourl);
    QVERIFY(got.is_enc);
    QCOMPARE(got.source, QString("src-1"));
    // The headers array is stored as compact JSON text.
    QCOMPARE(got.headers, QString(R"([{"key":"X-A","value":"1"}])"));

    video.fid = "shared-fid";
    // The shared-fid task already has an address, so this update leaves it unchanged.
    m.updateDownloadMagnet(video);
    QCOMPARE(m.findTask(withUrl)->m_info.videourl, oldUrl);
}

void TestDownloadManage::stopAllAndSaveStartsNothing()
{
    const QString uid = "stopall-user";
    // Created on the heap so the test can delete it at a chosen moment and look at the rows
    // afterwards.
    auto *m = new DownloadManage;
    m->setUserUid(uid);
    QList<DownloadInfo> tasks;
    for (int i = 0; i < 4; ++i) {
        tasks << slow(uid);
        fx.add(*m, tasks.last());
    }
    QSignalSpy changes(m, &DownloadManage::signal_download_list_change);
    // Every row is stored as paused, including the waiting one, while the waiting task keeps its
    // Waiting state in memory and no list change is emitted.
    m->stopAllAndSave();
    QCOMPARE(DlmFixture::stateOf(*m, tasks[3].id), State_Waiting);
    QCOMPARE(changes.count(), 0);
    const QMap<QString, QString> rows = DlmFixture::rows(uid);
    for (const DownloadInfo &t : tasks)
        QCOMPARE(rows.value(t.id), State_Paused);
    delete m;   // stops again; nothing may touch the queue after the list is gone
    // All four rows survive the manager's deletion.
    QCOMPARE(DlmFixture::rows(uid).size(), 4);
}

void TestDownloadManage::cleanupFreesFinishedTasks_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("removeFiles");
    QTest::newRow("records only") << "cleanup-user" << false;
    QTest::newRow("with files") << "cleanup-file-user" << true;
}

void TestDownloadManage::cleanupFreesFinishedTasks()
{
    QFETCH(QString, uid);
    QFETCH(bool, removeFiles);
    DownloadManage m;
    m.setUserUid(uid);
    const DownloadInfo f = fast(uid), s = slow(uid);
    fx.add(m, f);
    waitFinished(m, f.id);
    fx.add(m, s);
    const QString file = m.findTask(f.id)->m_info.savefile;
    // A QPointer becomes null when the task object is deleted, which shows the task was freed and
    // not just removed from the list.
    QPointer<HttpDownLoader> finishedTask = m.findTask(f.id);
    QSignalSpy changes(&m, &DownloadManage::signal_download_list_change);
    QVERIFY(QFile::exists(file));
    if (removeFiles)
        m.cleanup_file();
    else
        m.cleanup();
    QVERIFY(finishedTask.isNull());           // freed, not just dropped from the list
    QCOMPARE(m.downloadList().size(), 1);
    QCOMPARE(DlmFixture::rows(uid).keys(), QStringList({s.id}));
    QCOMPARE(QFile::exists(file), !removeFiles);
    // Neither cleanup emits a list change.
    QCOMPARE(changes.count(), 0);
}

void TestDownloadManage::playFinishedFile()
{
    const QString uid = "play-user";
    DownloadManage m;
    m.setUserUid(uid);
    const DownloadInfo f = fast(uid, "play-fid");
    fx.add(m, f);
    waitFinished(m, f.id);
    QSignalSpy open(&m, &DownloadManage::signal_open_download_url);
    QSignalSpy report(&m, &DownloadManage::report_message);
    // Looks up the finished task by fid and emits the open signal with its saved file, marked as a
    // play and with false as the second argument.
    QVERIFY(m.check_download_video("play-fid"));
    QCOMPARE(open.count(), 1);
    const SimpleVideo video = open.first().at(0).value<SimpleVideo>();
    QCOMPARE(video.videourl, m.findTask(f.id)->m_info.savefile);
    QVERIFY(video.isPlay);
    QCOMPARE(open.first().at(1).toBool(), false);
    QVERIFY(!m.check_download_video("unknown-fid"));

    // Playing through the task's info sends true as the second argument instead.
    m.play_download_video(m.findTask(f.id)->m_info);
    QCOMPARE(open.count(), 2);
    QCOMPARE(open.last().at(1).toBool(), true);

    // Once the file is gone, the lookup fails and playing reports play_download_noexist without
    // emitting open again.
    QVERIFY(QFile::remove(video.videourl));
    QVERIFY(!m.check_download_video("play-fid"));
    m.play_download_video(m.findTask(f.id)->m_info);
    QCOMPARE(report.count(), 1);
    QCOMPARE(report.first().at(0).toString(), QString("play_download_noexist"));
    QCOMPARE(open.count(), 2);
}

void TestDownloadManage::speedLimitShares()
{
    const QString uid = "limit-user";
    DownloadManage m;
    m.setUserUid(uid);
    QList<DownloadInfo> tasks;
    for (int i = 0; i < 4; ++i) {
        tasks << slow(uid);
        fx.add(m, tasks.last());
    }
    auto limits = [&]() {
        QList<qint64> out;
        for (HttpDownLoader *t : m.downloadList()) {
            if (t->m_info.state == State_Downloading)
                out << t->speedBudget().limitKB();
        }
        return out;
    };
    // 60 shared by the three running tasks gives 20 each.
    m.setDownloadSpeedLimit(60);
    QCOMPARE(limits(), QList<qint64>({20, 20, 20}));
    m.setDownloadSpeedLimit(20);
    // 20 over three gives shares of 10 each, as the test expects, and not 6.
    QCOMPARE(limits(), QList<qint64>({10, 10, 10}));
    // The waiting task did not get a share.
    QCOMPARE(m.findTask(tasks[3].id)->speedBudget().isLimited(), false);

    // One place freed: two tasks share 100 KB/s... then the queue refills it.
    m.setDownloadSpeedLimit(100);
    // 100 over three is 33 by integer division.
    QCOMPARE(limits(), QList<qint64>({33, 33, 33}));
    m.pauseDownload(m.findTask(tasks[0].id));
    // The queued task takes the freed place, so three still share and each keeps 33.
    QCOMPARE(limits(), QList<qint64>({33, 33, 33}));
    m.pauseDownload(m.findTask(tasks[1].id));
    // The queue is now empty, so two tasks share 100, which gives 50 each.
    QCOMPARE(limits(), QList<qint64>({50, 50}));

    // -1 removes the limit from every running task.
    m.setDownloadSpeedLimit(-1);
    for (HttpDownLoader *t : m.downloadList()) {
        if (t->m_info.state == State_Downloading)
            QVERIFY(!t->speedBudget().isLimited());
    }

    // Per user: another user has no limit, the first keeps his.
    m.setDownloadSpeedLimit(40);
    m.setUserUid("limit-user-2");
    // The limit is stored per user: the second user has none.
    QCOMPARE(m.getDownloadSpeedLimit(), -1);
    m.setUserUid(uid);
    QCOMPARE(m.getDownloadSpeedLimit(), 40);
}

void TestDownloadManage::speedControlRunsWhileDownloading()
{
    DownloadManage m;
    m.setUserUid("timer-user");
    // The timer is found by its object name "speedControl" among the manager's children.
    auto *control = m.findChild<QTimer *>(QStringLiteral("speedControl"));
    QVERIFY(control);
    QVERIFY(!control->isActive());

    const DownloadInfo first = slow("timer-user");
    fx.add(m, first);
    QCOMPARE(fx.stateOf(m, first.id), State_Downloading);
    QVERIFY(control->isActive());
    // The share is recalculated while it runs.
    m.setDownloadSpeedLimit(30);
    // With one task running, that task gets the whole 30.
    QCOMPARE(m.findTask(first.id)->speedBudget().limitKB(), qint64(30));

    // Nothing downloads: it stops at its next tick.
    m.pauseDownload(m.findTask(first.id));
    // The timer does not stop the moment nothing runs; it stops at its next tick, so the test
    // polls for up to 10000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(!control->isActive(), 10000);
    m.startDownload(m.findTask(first.id));
    QCOMPARE(fx.stateOf(m, first.id), State_Downloading);
    QVERIFY(control->isActive());

    // A finished download leaves it idle too.
    m.pauseDownload(m.findTask(first.id));
    const DownloadInfo quick = fast("timer-user");
    fx.add(m, quick);
    waitFinished(m, quick.id);
    QTRY_VERIFY_WITH_TIMEOUT(!control->isActive(), 10000);
}

void TestDownloadManage::speedLimitRefusals()
{
    DownloadManage m;
    // With no user set there is nowhere to store a limit, so it stays at -1.
    m.setDownloadSpeedLimit(50);                // no user yet: nothing stored
    QCOMPARE(m.getDownloadSpeedLimit(), -1);
    m.setUserUid("refuse-user");
    QCOMPARE(m.getDownloadSpeedLimit(), -1);
    m.setDownloadSpeedLimit(30);
    // Zero and negative download limits are refused and the stored 30 stays.
    m.setDownloadSpeedLimit(0);
    QCOMPARE(m.getDownloadSpeedLimit(), 30);
    m.setDownloadSpeedLimit(-5);
    QCOMPARE(m.getDownloadSpeedLimit(), 30);
    // A zero upload limit is refused too and leaves -1.
    m.setUploadSpeedLimit(0);
    QCOMPARE(m.getUploadSpeedLimit(), -1);
    m.setUploadSpeedLimit(12);
    QCOMPARE(m.getUploadSpeedLimit(), 12);
    QSettings s{QLatin1String(Settings_Organization), QLatin1String(Settings_Application)};
    // Limits are stored under the user id with _down_limit and _up_limit suffixes.
    QCOMPARE(s.value("refuse-user_down_limit").toInt(), 30);
    QCOMPARE(s.value("refuse-user_up_limit").toInt(), 12);
}

void TestDownloadManage::downloadFolder()
{
    DownloadManage m;
    const QString def = m.storagePath();
    // The default folder lies under the system's download location and already exists.
    QVERIFY(def.startsWith(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)));
    QVERIFY(QFileInfo(def).isDir());
    QCOMPARE(m.getDownloadPath(), def);

    QTemporaryDir base;
    const QString chosen = base.filePath("a/b/c");
    // The folder is created along with its missing parents.
    m.setDownloadPath(chosen);                  // created with its parents
    QVERIFY(QFileInfo(chosen).isDir());
    QCOMPARE(m.getDownloadPath(), chosen);

    QVERIFY(QDir(base.filePath("a")).removeRecursively());
    // Once the folder is gone, the getter falls back to the default, while the stored lastdownpath
    // still names the removed folder.
    QCOMPARE(m.getDownloadPath(), def);         // unusable: default, key kept
    QSettings s{QLatin1String(Settings_Organization), QLatin1String(Settings_Application)};
    QCOMPARE(s.value("lastdownpath").toString(), chosen);

    DlmFixture::answerFileDialog(QString());    // cancelled: current folder, nothing stored
    // A cancelled dialog returns the current folder and stores nothing.
    QCOMPARE(m.selectDownloadPath(), def);
    QCOMPARE(s.value("lastdownpath").toString(), chosen);
}

void TestDownloadManage::totalSpeed()
{
    const QString uid = "speed-user";
    DownloadManage m;
    m.setUserUid(uid);
    QCOMPARE(m.getTotalDownloadSpeed(), 0);
    // Throttles GET requests for files matching "rated", so this 400000-byte transfer runs long
    // enough for a speed to be measured.
    QVERIFY(fx.standin().setScenario("media",
                                     DlmFixture::json(R"({"rate": 40000, "method": "GET", "match": "rated"})")));
    const QString i = id();
    const DownloadInfo info = fx.task(i, "fid" + i, "rated_" + i + ".bin", 400000, uid);
    fx.add(m, info);
    QTRY_VERIFY_WITH_TIMEOUT(m.getTotalDownloadSpeed() > 0, 10000);
    m.pauseDownload(m.findTask(info.id));
    // The total drops to 0 at once when the only running task is paused.
    QCOMPARE(m.getTotalDownloadSpeed(), 0);     // paused tasks are not counted
}

void TestDownloadManage::unwritableDownloadFolder_data()
{
    QTest::addColumn<QString>("folder");
    // Folders by their permission bits (and for root by any), none takes a file.
    QTest::newRow("/proc/self") << "/proc/self";
    QTest::newRow("/proc") << "/proc";
    // An empty entry means a plain file, which the test creates itself.
    QTest::newRow("a plain file") << "";
}

// The folder in the settings cannot take files: the default folder serves,
// and the log says why.
void TestDownloadManage::unwritableDownloadFolder()
{
    QFETCH(QString, folder);
    QTemporaryDir base;
    if (folder.isEmpty()) {
        folder = base.filePath("plain-file");
        QFile f(folder);
        // Opening the file for writing creates it empty, so the stored path names a file and not a
        // folder.
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString uid = "unwritable-folder-user";
    DownloadManage m;
    m.setUserUid(uid);
    {
        QSettings s{QLatin1String(Settings_Organization), QLatin1String(Settings_Application)};
        // Writes the bad folder straight into the settings, as if it had been stored earlier.
        s.setValue("lastdownpath", folder);
    }
    const QRegularExpression said("DownloadManage::getDownloadPath .* is not a writable folder");
    QTest::ignoreMessage(QtWarningMsg, said);
    QCOMPARE(m.getDownloadPath(), m.storagePath());
    QTest::ignoreMessage(QtWarningMsg, said);
    const DownloadInfo t = fast(uid);
    fx.add(m, t);
    waitFinished(m, t.id);
    const QString saved = m.findTask(t.id)->m_info.savefile;
    // The file lands in the default folder with the server's bytes.
    QCOMPARE(QFileInfo(saved).absolutePath(), QDir(m.storagePath()).absolutePath());
    QCOMPARE(DlmFixture::fileSha256(saved), DlmFixture::fileSha256(fx.mediaPath(t.filename)));
    // Removes the setting so that later tests use the default folder.
    QSettings{QLatin1String(Settings_Organization), QLatin1String(Settings_Application)}.remove("lastdownpath");
}

// The manager's window closed: running tasks pause, and their rows say so
// with the bytes they have, as any pause.
void TestDownloadManage::closeStoresTheRows()
{
    const QString uid = "close-user";
    // Throttles the 900000-byte file so it is still running when close() is called.
    QVERIFY(fx.standin().setScenario("media", DlmFixture::json(R"({"rate": 30000, "method": "GET", "match": "rated"})")));
    DownloadManage m;
    m.setUserUid(uid);
    const QString i = id();
    const DownloadInfo info = fx.task(i, "fid" + i, "rated_close_" + i + ".bin", 900000, uid);
    fx.add(m, info);
    HttpDownLoader *t = m.findTask(info.id);
    QTRY_VERIFY_WITH_TIMEOUT(t->m_info.currentSize > 0, 10000);
    // Closing pauses the running task at once; its state and row are checked right after, without
    // waiting.
    m.close();
    QCOMPARE(t->m_info.state, State_Paused);
    const qint64 onDisk = QFileInfo(t->m_info.savefile).size();
    QVERIFY(onDisk > 0);
    // The in-memory size matches the bytes on disk at the moment of pause.
    QCOMPARE(t->m_info.currentSize, onDisk);
    const QVariantMap row = DlmFixture::row(info.id);
    QCOMPARE(row.value("state").toString(), State_Paused);
    // The stored row holds the same paused state and size as the task.
    QCOMPARE(row.value("currentSize").toLongLong(), onDisk);
}

DLM_TEST_MAIN(TestDownloadManage)
#include "tst_downloadmanage.moc"
