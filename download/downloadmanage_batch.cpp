// The download manager's operations on many tasks at once: start, pause,
// delete and clear all, and the removal of the finished tasks.
#include "downloadmanage.h"

#include "globals.h"
#include "httpdownloader.h"

#include <QDebug>
#include <QFile>

// Batch mode is turned on and the count reset; endBatchOperation reads that count to decide how
// many waiting tasks to start.
void DownloadManage::startBatchOperation()
{
    qDebug() << "DownloadManage::startBatchOperation - starting batch operation";
    m_batchMode = true;
    m_batchCount = 0;
}

void DownloadManage::endBatchOperation()
{
    qDebug() << "DownloadManage::endBatchOperation - ending batch operation, affected tasks:"
             << m_batchCount;
    m_batchMode = false;
    // Only as many waiting tasks are started as were affected, capped at MaxActiveDownloads: 5
    // affected gives k = 3, 1 affected gives 1. Each call passes force, and nothing starts when
    // nothing was affected.
    if (m_batchCount > 0) {
        const int k = qMin(m_batchCount, MaxActiveDownloads);
        for (int i = 0; i < k; ++i)
            startNextWaitingTask(true);
        qDebug() << "DownloadManage::endBatchOperation - started" << k << "waiting tasks";
    }
    m_batchCount = 0;
    emit signal_download_list_change();
}

void DownloadManage::processBatchOperations(const std::function<void(HttpDownLoader *)> &action,
                                            const std::function<bool(HttpDownLoader *)> &filter)
{
    int count = 0;
    // The list is copied because an action may remove tasks from it; the contains check skips a
    // task that an earlier action in the same pass has already taken out.
    const QList<HttpDownLoader *> snapshot = tasks();
    for (HttpDownLoader *task : snapshot) {
        if (!tasks().contains(task))
            continue;
        // An empty filter lets every remaining task through.
        if (filter && !filter(task))
            continue;
        action(task);
        ++count;
    }
    qDebug() << "DownloadManage::processBatchOperations processed" << count << "tasks";
    emit signal_download_list_change();
}

void DownloadManage::onStartAllRequested()
{
    qDebug() << "DownloadManage::onStartAllRequested";
    processBatchOperations([this](HttpDownLoader *t) { startDownload(t); },
                           [](HttpDownLoader *t) {
                               // Only paused and failed tasks are started; running, waiting and
                               // finished ones are left as they are.
                               return t->m_info.state == State_Paused
                                   || t->m_info.state == State_Failed;
                           });
}

void DownloadManage::onPauseAllRequested()
{
    qDebug() << "DownloadManage::onPauseAllRequested";
    processBatchOperations([this](HttpDownLoader *t) { pauseDownload(t); },
                           [](HttpDownLoader *t) {
                               // Waiting tasks are paused along with downloading ones; finished,
                               // paused and failed tasks are left alone.
                               return t->m_info.state == State_Downloading
                                   || t->m_info.state == State_Waiting;
                           });
}

void DownloadManage::onDeleteAllRequested(bool deleteLocalFiles)
{
    qDebug() << "DownloadManage::onDeleteAllRequested deleteLocalFiles:" << deleteLocalFiles;
    startBatchOperation();
    // Every unfinished task is gathered first, so the list is not changed while it is being
    // walked.
    QList<HttpDownLoader *> doomed;
    for (HttpDownLoader *task : std::as_const(tasks())) {
        if (task->m_info.state != State_Finished)
            doomed << task;
    }
    qDebug() << "DownloadManage::onDeleteAllRequested found" << doomed.size() << "tasks to delete";
    for (HttpDownLoader *task : std::as_const(doomed)) {
        // Each task leaves the waiting queue first, so the queue keeps no pointer to an object
        // deleted below. The task is then stopped before its row, list entry, file and object are
        // removed.
        removeFromWaitingQueue(task->m_info.id);
        task->m_changed = true;
        stopQuietly(task);
        deleteDB(task->m_info.id);
        tasks().removeAll(task);
        // The file is removed only when asked, and only when the task has a save path that exists
        // on disk; a failed removal is not reported.
        if (deleteLocalFiles && !task->m_info.savefile.isEmpty()
            && QFile::exists(task->m_info.savefile)) {
            if (QFile::remove(task->m_info.savefile))
                qDebug() << "DownloadManage::onDeleteAllRequested File removed successfully";
        }
        delete task;
    }
    endBatchOperation();
}

void DownloadManage::onClearAllRecordsRequested(bool deleteLocalFiles)
{
    qDebug() << "DownloadManage::onClearAllRecordsRequested deleteLocalFiles:" << deleteLocalFiles;
    startBatchOperation();
    QList<HttpDownLoader *> doomed;
    for (HttpDownLoader *task : std::as_const(tasks())) {
        if (task->m_info.state == State_Finished)
            doomed << task;
    }
    qDebug() << "DownloadManage::onClearAllRecordsRequested found" << doomed.size()
             << "tasks to delete";
    // Finished tasks go through the single-task delete calls, which choose whether the file goes.
    // Being inside the batch lets endBatchOperation start waiting tasks once, at the end.
    for (HttpDownLoader *task : std::as_const(doomed)) {
        if (deleteLocalFiles)
            deleteDownload_file(task);
        else
            deleteDownload(task);
    }
    endBatchOperation();
}

void DownloadManage::cleanup()
{
    qDebug() << "DownloadManage::cleanup()";
    removeFinishedTasks(false);
}

void DownloadManage::cleanup_file()
{
    qDebug() << "DownloadManage::cleanup_file()";
    removeFinishedTasks(true);
}

// Drops the finished tasks from the list and the store; with removeFiles
// their files on disk go too.
void DownloadManage::removeFinishedTasks(bool removeFiles)
{
    // Rows, and with removeFiles the files, are removed in the first pass. Tasks leave the list
    // only in the second, since removing them while walking tasks() would disturb the walk.
    QList<HttpDownLoader *> done;
    for (HttpDownLoader *task : std::as_const(tasks())) {
        if (task->m_info.state != State_Finished)
            continue;
        deleteDB(task->m_info.id);
        if (!removeFiles) {
            qDebug() << "DownloadManage::deleteDownload deleteDownloadDB";
        } else {
            qDebug() << "DownloadManage::cleanup_file deleteDownloadDB";
            // A task with no save path has nothing on disk to remove; a missing file is only
            // logged.
            if (!task->m_info.savefile.isEmpty()) {
                QFile file(task->m_info.savefile);
                if (file.exists()) {
                    if (file.remove())
                        qDebug() << "DownloadManage::cleanup_file File removed successfully";
                    else
                        qDebug() << "DownloadManage::cleanup_file Error removing file:"
                                 << file.errorString();
                } else {
                    qDebug() << "DownloadManage::cleanup_file File does not exist";
                }
            }
        }
        done << task;
    }
    for (HttpDownLoader *task : std::as_const(done)) {
        tasks().removeAll(task);
        removeFromWaitingQueue(task->m_info.id);
        stopQuietly(task);
        delete task;
    }
}
