/*
 * DownloadManage is a web-view window that owns the download tasks (HttpDownLoader), caps how many
 * run at once and keeps every task's DownloadInfo mirrored in a TaskStore. addDownload picks a
 * free save path, records the new task and either starts it or puts it in the waiting queue. Each
 * started task reports back through onError, onReadyWrite and onDownFinished, which store its row
 * and give the freed slot to startNextWaitingTask. The running list, the waiting queue (keyed by
 * task id) and the per-id store timestamps are the shared state. In batch mode, pauses and
 * removals only count in m_batchCount and no queued task is started.
 */
#include "downloadmanage.h"

#include "globals.h"
#include "httpdownloader.h"
#include "plainfilename.h"
#include "savename.h"
#include "requestcommon.h"
#include "taskstore.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QJsonDocument>
#include <QTimer>

namespace {

// Milliseconds since the epoch: the clock for the spacing of adds, for the ids of simple-video
// tasks and for how often progress is stored.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The save path the user chooses, fitted to the file system; empty when the
// dialog is cancelled. Qt's own confirmation asks before an existing file is
// replaced.
QString askSavePath(QWidget *parent, const QString &proposed)
{
    QFileDialog dialog(parent, QStringLiteral("保存文件"), proposed, QStringLiteral("所有文件 (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // value(0) gives an empty string when the dialog returns no file, which counts as a cancel.
    QString chosen = dialog.selectedFiles().value(0);
    if (chosen.isEmpty())
        return QString();
    // Qt's dialog hands back a typed name that starts with ":" alone (it
    // reads as a resource path); the name is meant for the folder shown.
    if (chosen.startsWith(QLatin1Char(':')))
        chosen = SaveName::pathIn(dialog.directory().absolutePath(), chosen);
    const QFileInfo fi(chosen);
    // Only the file name goes through SaveName::fit; the folder the user picked stays as it is.
    return SaveName::pathIn(fi.absolutePath(), SaveName::fit(fi.fileName()));
}

} // namespace

DownloadManage::DownloadManage(QWidget *parent)
    : QWebEngineView(parent)
{
    // setParent with no flags would reset the window flags, so the flags set here are passed back.
    // That keeps the view a separate top-level window while the parent still owns it.
    setWindowFlag(Qt::Window);
    setParent(parent, windowFlags());
    setFixedSize(680, 500);
    setWindowTitle(QStringLiteral("奎诺拉下载"));
    setWindowIcon(QIcon(QStringLiteral(":/resource/logo64.ico")));

    // The executable's folder.
    m_appDir = QCoreApplication::applicationDirPath();
    m_requestCommon = new RequestCommon(this);

    // The store and its signals are connected before initDB opens it, so anything it emits while
    // opening reaches this object.
    m_store = new TaskStore(this);
    connect(m_store, &TaskStore::notice, this, &DownloadManage::report_message);
    connect(m_store, &TaskStore::storeReset, this, &DownloadManage::signal_store_reset);
    // Damage found by a write: the fresh store starts with the tasks listed.
    connect(m_store, &TaskStore::storeReset, this, [this] {
        for (HttpDownLoader *task : std::as_const(m_tasks))
            insertDB(task->m_info);
    });
    // Rows the store has read are handed to adoptPendingRows.
    connect(m_store, &TaskStore::rowsRead, this, &DownloadManage::adoptPendingRows);
    initDB();

    // Direct connections run each handler inside the emit, in the emitting thread, so the emit
    // returns only after the work is done.
    connect(this, &DownloadManage::startAllRequested, this, &DownloadManage::onStartAllRequested,
            Qt::DirectConnection);
    connect(this, &DownloadManage::pauseAllRequested, this, &DownloadManage::onPauseAllRequested,
            Qt::DirectConnection);
    connect(this, &DownloadManage::deleteAllRequested, this,
            &DownloadManage::onDeleteAllRequested, Qt::DirectConnection);
    connect(this, &DownloadManage::clearAllRecordsRequested, this,
            &DownloadManage::onClearAllRecordsRequested, Qt::DirectConnection);

    startSpeedMonitor();
}

DownloadManage::~DownloadManage()
{
    qDebug() << "DownloadManage::~DownloadManage()";
    // Timers only fire from the event loop, so after stop() the speed control makes no more
    // changes while the tasks are torn down.
    if (m_speedTimer)
        m_speedTimer->stop();
    // A list still being read is not needed any more; the read must end
    // before this object does.
    m_store->waitForRead();
    // One line for the list, not one per task.
    qDebug() << "DownloadManage::~DownloadManage() stopping" << m_tasks.size() << "tasks";
    // Quiet stops: the failure each abort reports must not start queued tasks during shutdown.
    for (HttpDownLoader *task : std::as_const(m_tasks))
        stopQuietly(task);
    // The rows are saved after the stops, so they hold each task's last state. The store is closed
    // before the tasks are deleted.
    saveAllDB();
    m_store->close();
    qDeleteAll(m_tasks);
    m_tasks.clear();
    m_waitingQueue.clear();
}

// ---------------------------------------------------------------- task list

HttpDownLoader *DownloadManage::findTask(const QString &id)
{
    // Linear search by id; nullptr when no task has it.
    for (HttpDownLoader *task : std::as_const(tasks())) {
        if (task->m_info.id == id)
            return task;
    }
    return nullptr;
}

HttpDownLoader *DownloadManage::taskHoldingPath(const QString &path)
{
    // Both sides go through SaveName::pathKey, so two spellings with the same key count as one
    // file. Tasks that have no save file yet are skipped.
    const QString wanted = SaveName::pathKey(path);
    for (HttpDownLoader *task : std::as_const(tasks())) {
        if (!task->m_info.savefile.isEmpty() && SaveName::pathKey(task->m_info.savefile) == wanted)
            return task;
    }
    return nullptr;
}

int DownloadManage::getActiveDownloadCount()
{
    // runningTasks also prunes the running list, so this count never includes tasks that have
    // stopped or finished.
    return int(runningTasks().size());
}

void DownloadManage::setDownloading(HttpDownLoader *task)
{
    task->m_info.state = State_Downloading;
    // A task is listed at most once, however often it is set downloading.
    if (!m_running.contains(task))
        m_running.append(task);
    // The speed control runs while something downloads.
    if (m_speedTimer && !m_speedTimer->isActive())
        m_speedTimer->start();
}

QList<HttpDownLoader *> DownloadManage::runningTasks()
{
    // Every task the manager set downloading is in m_running; those that
    // have since stopped, ended or gone are dropped here.
    QList<HttpDownLoader *> running;
    for (auto it = m_running.begin(); it != m_running.end();) {
        HttpDownLoader *task = it->data();
        if (task && task->m_info.state == State_Downloading) {
            running.append(task);
            ++it;
        } else {
            // erase returns the next position, so entries are dropped without breaking the loop.
            it = m_running.erase(it);
        }
    }
    return running;
}

// Each task's signals are connected once, however often it is started, so
// that every event is handled once.
void DownloadManage::listenTo(HttpDownLoader *task)
{
    // Qt::UniqueConnection makes a repeated connect do nothing, so a restarted task still calls
    // each handler only once.
    connect(task, &HttpDownLoader::error, this, &DownloadManage::onError, Qt::UniqueConnection);
    connect(task, &HttpDownLoader::readyWrite, this, &DownloadManage::onReadyWrite,
            Qt::UniqueConnection);
    connect(task, &HttpDownLoader::downFinished, this, &DownloadManage::onDownFinished,
            Qt::UniqueConnection);
}

// A stop aborts the running request, which the transfer reports as a failure.
// Where the stop is ours (shutdown, user switch, removal) that report must not
// start queued tasks, so the task is no longer listened to first.
void DownloadManage::stopQuietly(HttpDownLoader *task)
{
    // All of the task's connections to this object go; listenTo connects them again if the task is
    // started later.
    disconnect(task, nullptr, this, nullptr);
    task->stop();
}

void DownloadManage::addDownload(DownloadInfo info)
{
    const qint64 now = nowMs();
    // Adds that arrive sooner than AddSpacingMs after the last accepted add are dropped. Only an
    // accepted add moves m_lastAddTime, so a stream of rejected calls does not push the window
    // forward.
    if (now - m_lastAddTime < AddSpacingMs) {
        qDebug() << "DownloadManage::addDownload failed timestamp=" << now
                 << " lasttimestamp=" << m_lastAddTime;
        return;
    }
    m_lastAddTime = now;

    for (HttpDownLoader *task : std::as_const(tasks())) {
        qDebug() << "DownloadManage::addDownload Current fid: " << task->m_info.fid
                 << " video.fid=" << info.fid;
        // A task with the same fid already exists: no second task is made, and the page is only
        // sent to the matching tab.
        if (task->m_info.fid != info.fid)
            continue;
        task->m_changed = true;
        // The stored state is checked before the transfer's own status: a row that says finished
        // always goes to the downloaded tab.
        if (task->m_info.state == State_Finished) {
            qDebug() << "DownloadManage::addDownload downloader->m_info.state == State_Finished fid: "
                     << info.fid;
            emit jump_downloaded();
            return;
        }
        const int status = task->getStatus();
        qDebug() << "DownloadManage::addDownload state: " << status;
        switch (status) {
        // A task that was never started is started here. It does not pass the MaxActiveDownloads
        // check that a new task does.
        case HttpDownLoader::StatusNew:
            qDebug() << "DownloadManage::addDownload start  fid: " << info.fid;
            listenTo(task);
            setDownloading(task);
            task->start();
            emit jump_downloading();
            break;
        case HttpDownLoader::StatusPaused:
            qDebug() << "DownloadManage::addDownload state = t_Pause  fid: " << info.fid;
            emit jump_downloading();
            break;
        case HttpDownLoader::StatusFinished:
            qDebug() << "DownloadManage::addDownload already Finished fid: " << info.fid;
            emit jump_downloaded();
            break;
        default:
            qDebug() << "DownloadManage::addDownload other state fid: " << info.fid;
            emit jump_downloading();
            break;
        }
        return;
    }

    QString folder = getDownloadPath();
    QDir dir;
    if (!dir.exists(folder)) {
        if (dir.mkpath(folder)) {
            qDebug() << "Path created successfully: " << folder;
        } else {
            qWarning() << "Failed to create path: " << folder;
            // When the chosen folder cannot be created, the settings' storage path is used, made
            // if needed.
            folder = m_settings.storagePath();
            if (!dir.exists(folder))
                dir.mkpath(folder);
        }
    }

    // The name comes from the page; it must not lead out of the folder, and
    // it must fit the file system.
    const QString plainName = SaveName::fit(plainFileName(info.filename));
    // A path is held by a task of this user or by a row of any user: their
    // files share the folders.
    const QSet<QString> storedPaths = m_store->storedSavePaths();
    const auto heldByTask = [this, &storedPaths](const QString &candidate) {
        return taskHoldingPath(candidate) || storedPaths.contains(SaveName::pathKey(candidate));
    };
    // A path is free when no file is there and no task holds it.
    const QString proposed = SaveName::firstFree(folder, plainName, [&heldByTask](const QString &candidate) {
        return QFileInfo::exists(candidate) || heldByTask(candidate);
    });
    QString name;
    QString path;
    // With the default path, the proposed free path is used without a dialog. Otherwise the dialog
    // starts at it, and the user's choice is checked only against tasks and rows, because the
    // dialog has already confirmed replacing an existing file.
    if (info.is_default_path) {
        path = proposed;
    } else {
        path = askSavePath(parentWidget(), proposed);
        if (path.isEmpty()) {
            qDebug() << "DownloadManage filePath.isEmpty() ";
            return;
        }
        if (heldByTask(path)) {
            qWarning() << "DownloadManage::addDownload the file" << path << "belongs to another task; not added";
            emit report_message(QStringLiteral("download_path_in_use"));
            return;
        }
    }
    // The file name is taken from the final path, so a name the user typed wins over the page's.
    name = QFileInfo(path).fileName();

    // The manager is the parent, and the task is deleted in removeTask or in the destructor.
    auto *task = new HttpDownLoader(this);
    task->m_info = info;

    emit jump_downloading();
    qDebug() << "DownloadManage Selected File Name: " << name;
    qDebug() << "DownloadManage Selected Full Path: " << path;

    task->m_info.filename = name;
    task->m_info.savefile = path;
    // Either a free path or a replacement the user confirmed: the task
    // writes its file from byte 0.
    task->m_replaceFile = true;
    listenTo(task);
    task->m_changed = true;

    // The row is written before the task joins the list; prepend puts the newest task first.
    insertDB(task->m_info);
    tasks().prepend(task);

    // The count does not yet include this task. When the count has already reached
    // MaxActiveDownloads, the new task waits.
    const int n = getActiveDownloadCount();
    qDebug() << "DownloadManage::addDownload active download count: " << n;
    if (n >= MaxActiveDownloads) {
        // The Waiting state must be set before queueing: takeNextFromWaitingQueue skips any queued
        // id whose task is not Waiting.
        task->m_info.state = State_Waiting;
        addToWaitingQueue(task);
        qDebug() << "DownloadManage::addDownload added to waiting queue, task id: "
                 << task->m_info.id;
    } else {
        // The state goes first: a file that is already complete finishes
        // inside start(). The row too: start() makes the file, and a crash
        // right after must not leave a row that never said it began.
        setDownloading(task);
        storeTask(task);
        task->start();
    }
    // Stores the final outcome of either branch, the Waiting state or whatever start() left.
    storeTask(task);
    emit signal_download_list_change();
}

void DownloadManage::addSimpleVideoDownload(SimpleVideo video)
{
    DownloadInfo info;
    // The id is the current millisecond count as text.
    info.id = QString::number(nowMs());
    info.fid = video.fid;
    info.filename = video.filename;
    info.filesize = video.filesize;
    info.videourl = video.videourl;
    info.uid = m_uid;
    info.state = State_Start;
    addDownload(info);
}

void DownloadManage::startDownload(HttpDownLoader *task)
{
    if (!task)
        return;
    task->m_changed = true;
    const int s = task->getStatus();
    const int n = getActiveDownloadCount();
    const QString id = task->m_info.id;
    qDebug() << "DownloadManage::startDownload active download count: " << n
             << " task state: " << task->m_info.state;
    // Whether the task is queued is checked before any queue change below.
    const bool queued = m_waitingQueue.contains(id);
    // The address a cloud task failed with may have expired: ask the service
    // for a fresh one first.
    if (s == HttpDownLoader::StatusFailed && task->m_info.is_magnet)
        task->m_info.videourl.clear();

    // With a free slot the task leaves the queue. Paused or failed tasks that still have an
    // address resume. New tasks, and those whose address was just cleared, start from the
    // beginning.
    if (n < MaxActiveDownloads) {
        if (queued)
            removeFromWaitingQueue(id);
        // A magnet task that failed now has an empty address. It skips resume, goes to the start()
        // branch below and asks for a new address.
        if (s != HttpDownLoader::StatusNew && !task->m_info.videourl.isEmpty()) {
            if (s == HttpDownLoader::StatusPaused || s == HttpDownLoader::StatusFailed) {
                setDownloading(task);
                task->resume();
            }
        } else if (s == HttpDownLoader::StatusNew || s == HttpDownLoader::StatusPaused
                   || s == HttpDownLoader::StatusFailed) {
            listenTo(task);
            setDownloading(task);
            task->start();
        }
        qDebug() << "DownloadManage::startDownload started task id: " << id;
    } else if (queued) {
        qDebug() << "DownloadManage::startDownload task already in waiting queue, task id: " << id;
    } else {
        task->m_info.state = State_Waiting;
        addToWaitingQueue(task);
        qDebug() << "DownloadManage::startDownload added to waiting queue, task id: " << id;
    }
    storeTask(task);
    emit signal_download_list_change();
    updateSpeedControl();
}

void DownloadManage::pauseDownload(HttpDownLoader *task)
{
    if (!task)
        return;
    task->m_changed = true;
    qDebug() << "DownloadManage::pauseDownload state=" << task->getStatus();
    // Only a downloading task frees a slot. Outside batch mode the slot goes to the next waiting
    // task at once; in batch mode it is only counted.
    if (task->m_info.state == State_Downloading) {
        task->pause();
        task->m_info.state = State_Paused;
        qDebug() << "DownloadManage::pauseDownload paused task id: " << task->m_info.id;
        if (m_batchMode)
            ++m_batchCount;
        else
            startNextWaitingTask(false);
    } else if (task->m_info.state == State_Waiting) {
        removeFromWaitingQueue(task->m_info.id);
        task->m_info.state = State_Paused;
        qDebug() << "DownloadManage::pauseDownload removed waiting task from queue and set to paused, task id: "
                 << task->m_info.id;
    }
    storeTask(task);
    // In batch mode the page is not told about each change.
    if (!m_batchMode)
        emit signal_download_list_change();
    updateSpeedControl();
}

// Shared by deleteDownload and deleteDownload_file: the task leaves the
// queue, the table and the list, and its place goes to the next waiting task.
void DownloadManage::removeTask(HttpDownLoader *task, bool removeFile, const char *logPrefix)
{
    const QString prefix = QString::fromLatin1(logPrefix);
    qDebug().noquote() << prefix + QStringLiteral(" start");
    removeFromWaitingQueue(task->m_info.id);
    // Whether the task held a slot is read before the stop changes its state.
    const bool wasRunning = task->m_info.state == State_Downloading;
    task->m_changed = true;
    // The quiet stop comes before the row and the task are removed, so the abort's failure report
    // reaches no handler.
    stopQuietly(task);
    qDebug().noquote() << prefix + QStringLiteral(" stoped");
    deleteDB(task->m_info.id);
    qDebug().noquote() << prefix + QStringLiteral(" deleteDownloadDB");
    // The task leaves the list before it is deleted, so no lookup can return it afterwards.
    tasks().removeAll(task);

    if (removeFile && !task->m_info.savefile.isEmpty()) {
        QFile file(task->m_info.savefile);
        if (file.exists()) {
            if (file.remove())
                qDebug().noquote() << prefix + QStringLiteral(" File removed successfully");
            else
                qDebug().noquote() << prefix + QStringLiteral(" Error removing file:") << file.errorString();
        } else {
            qDebug().noquote() << prefix + QStringLiteral(" File does not exist");
        }
    }
    // Deleted only after the file step, which reads the save path from the task.
    delete task;

    // Only a task that held a slot hands it on; removing a paused or waiting task starts nothing.
    if (wasRunning) {
        if (m_batchMode)
            ++m_batchCount;
        else
            startNextWaitingTask(false);
    }
}

void DownloadManage::deleteDownload(HttpDownLoader *task)
{
    if (!task)
        return;
    removeTask(task, false, "DownloadManage::deleteDownload");
    if (!m_batchMode)
        emit signal_download_list_change();
    updateSpeedControl();
}

void DownloadManage::deleteDownload_file(HttpDownLoader *task)
{
    if (!task)
        return;
    removeTask(task, true, "DownloadManage::deleteDownload_file");
    updateSpeedControl();
}

void DownloadManage::priority_download(QString id)
{
    qDebug() << "DownloadManage::priority_download id: " << id;
    // Ids that are not queued are ignored.
    if (m_waitingQueue.contains(id))
        promoteInWaitingQueue(id);
}

// ---------------------------------------------------------------- queue

void DownloadManage::addToWaitingQueue(HttpDownLoader *task)
{
    // The task's own m_priority decides its place, so a promoted task keeps its priority when it
    // is queued again.
    m_waitingQueue.add(task->m_info.id, task->m_priority);
    qDebug() << "DownloadManage::addToWaitingQueue task id: " << task->m_info.id
             << " priority: " << task->m_priority << " waiting queue size: " << m_waitingQueue.size();
}

void DownloadManage::removeFromWaitingQueue(const QString &id)
{
    if (m_waitingQueue.remove(id))
        qDebug() << "DownloadManage::removeFromWaitingQueue removed task id: " << id;
}

HttpDownLoader *DownloadManage::takeNextFromWaitingQueue()
{
    if (m_waitingQueue.isEmpty())
        return nullptr;
    HttpDownLoader *found = nullptr;
    // The queue offers ids in its order. The first one whose task exists and is Waiting is taken;
    // the rest are logged as skipped. An empty id means no candidate passed.
    const QString id = m_waitingQueue.takeNext([this, &found](const QString &candidate) {
        HttpDownLoader *task = findTask(candidate);
        if (task && task->m_info.state == State_Waiting) {
            found = task;
            return true;
        }
        qDebug() << "DownloadManage::takeNextFromWaitingQueue skipping non-waiting task id: "
                 << candidate << " state: " << (task ? task->m_info.state : QString());
        return false;
    });
    if (id.isEmpty()) {
        qDebug() << "DownloadManage::takeNextFromWaitingQueue no waiting tasks found in queue";
        return nullptr;
    }
    qDebug() << "DownloadManage::takeNextFromWaitingQueue taking task id: " << id;
    return found;
}

void DownloadManage::promoteInWaitingQueue(const QString &id)
{
    // promote reports false when the id is not queued, and then the task's priority is left
    // unchanged.
    if (!m_waitingQueue.promote(id))
        return;
    // The priority is kept on the task too, so a later addToWaitingQueue puts it back among
    // promoted tasks.
    if (HttpDownLoader *task = findTask(id))
        task->m_priority = WaitingQueue::PromotedPriority;
    qDebug() << "DownloadManage::promoteInWaitingQueue promoted task id: " << id;
}

void DownloadManage::startNextWaitingTask(bool force)
{
    // force lets a caller start a task even in batch mode. The slot limit still applies.
    if (m_batchMode && !force)
        return;
    if (getActiveDownloadCount() >= MaxActiveDownloads)
        return;
    HttpDownLoader *task = takeNextFromWaitingQueue();
    if (!task)
        return;
    listenTo(task);
    setDownloading(task);
    task->start();
    // The row is written after start(), so it holds the state start() left.
    storeTask(task);
    qDebug() << "DownloadManage::startNextWaitingTask started task id: " << task->m_info.id;
    emit signal_download_list_change();
}

// ---------------------------------------------------------------- others

void DownloadManage::updateDownloadMagnet(MagnetVideo video)
{
    for (HttpDownLoader *task : std::as_const(tasks())) {
        // Every task with this fid that has no address yet gets the service's answer; tasks that
        // already have one keep it.
        if (task->m_info.fid != video.fid)
            continue;
        qDebug() << "DownloadManage::updateDownloadMagnet fid=" << video.fid;
        if (!task->m_info.videourl.isEmpty())
            continue;
        task->m_info.videourl = video.videourl;
        task->m_info.is_enc = video.is_enc;
        // The headers object is kept in the row as compact JSON text.
        task->m_info.headers =
            QString::fromUtf8(QJsonDocument(video.headers).toJson(QJsonDocument::Compact));
        task->m_info.source = video.source;
        updateDB(task->m_info);
    }
}

void DownloadManage::setUserUid(QString uid)
{
    // The same uid again does nothing, so the list is not loaded twice.
    if (uid == m_uid)
        return;
    qDebug() << "DownloadManage::setUserUid uid change=" << uid;
    m_uid = uid;
    // The new user's limits are applied before their list is loaded.
    m_downloadLimit = getDownloadSpeedLimit();
    m_uploadLimit = getUploadSpeedLimit();
    qDebug() << "DownloadManage::setUserUid apply speed limits - download:" << m_downloadLimit
             << "upload:" << m_uploadLimit;
    updateSpeedControl();
    emit speedLimitsLoaded(m_downloadLimit, m_uploadLimit);
    loadDB();
}

// ---------------------------------------------------------------- events

void DownloadManage::onError(QString errorString, HttpDownLoader *downloader)
{
    qDebug() << "DownloadManage::onError errorString: " << errorString
             << " fid=" << (downloader ? downloader->getFid() : QString());
    // Only a task still in the list is stored. The next waiting task is tried either way, since a
    // failure may have freed a slot.
    if (downloader && tasks().contains(downloader)) {
        qWarning().noquote() << "DownloadManage::onError task" << downloader->m_info.id << "failed:" << errorString;
        storeTask(downloader);
    }
    startNextWaitingTask(false);
}

void DownloadManage::onReadyWrite(HttpDownLoader *downloader, qint64 readnum, qint64 totalsize)
{
    if (!downloader)
        return;
    downloader->m_info.currentSize = readnum;
    qDebug() << "DownloadManage::onReadyWrite readnum: " << readnum << " total:" << totalsize
             << " fid=" << downloader->getFid();
    // The row follows the bytes on disk closely enough for a crash, and a
    // total the transfer took from the server at once.
    if (nowMs() - m_storedAt.value(downloader->m_info.id) >= StoreProgressMs
        || m_storedTotal.value(downloader->m_info.id, -1) != downloader->m_info.filesize)
        storeTask(downloader);
}

void DownloadManage::onDownFinished(HttpDownLoader *downloader)
{
    if (!downloader)
        return;
    DownloadInfo &info = downloader->m_info;
    // The progress is set to the full size, so the row shows the file as complete.
    info.currentSize = info.filesize;
    info.state = State_Finished;
    if (info.is_magnet) {
        // The manager's current token is preferred; the one kept in the task's row is the
        // fallback.
        const QString token = m_token.isEmpty() ? info.token : m_token;
        m_requestCommon->download_complete_client(token, info.fid, info.uid, info.source);
    }
    storeTask(downloader);
    qDebug() << "DownloadManage::onDownFinished fid=" << downloader->getFid()
             << " total=" << downloader->getTotalSize();
    startNextWaitingTask(false);

    // Counted after the next waiting task was started. The page moves to the downloaded tab only
    // when nothing is running and it is on the transfer page.
    const int running = getActiveDownloadCount();
    if (running == 0 && m_mainPageUrl.contains(QLatin1String("/#/trans"))) {
        qDebug() << "DownloadManage::onDownFinished jump_downloaded() count=" << running;
        emit jump_downloaded();
    }
}

void DownloadManage::closeEvent(QCloseEvent *event)
{
    qDebug() << "DownloadManage::~closeEvent()";
    for (HttpDownLoader *task : std::as_const(tasks())) {
        // Only tasks whose transfer is downloading are paused and stored; the window still closes
        // as usual.
        if (task->getStatus() == HttpDownLoader::StatusDownloading) {
            task->pause();
            // The row says how far the file got, as any pause does.
            task->m_changed = true;
            storeTask(task);
            qDebug() << "DownloadManage::~closeEvent() downloader->pause() fid=" << task->m_info.fid;
        }
    }
    QWebEngineView::closeEvent(event);
}

void DownloadManage::stopAllAndSave()
{
    for (HttpDownLoader *task : std::as_const(tasks())) {
        // Only downloading tasks are stopped, and quietly, so their abort reports start nothing
        // queued.
        if (task->m_info.state != State_Downloading)
            continue;
        stopQuietly(task);
        qDebug() << "DownloadManage::~DownloadManage() fid: " << task->m_info.fid;
    }
    // The store is opened again before all rows are saved.
    initDB();
    saveAllDB();
}

void DownloadManage::storeTask(HttpDownLoader *task)
{
    // The time and the size recorded here are what onReadyWrite compares against to decide when to
    // store again.
    m_storedAt.insert(task->m_info.id, nowMs());
    m_storedTotal.insert(task->m_info.id, task->m_info.filesize);
    updateDB(task->m_info);
}
