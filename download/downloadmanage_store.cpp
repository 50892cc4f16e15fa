// The download manager's task rows: written through TaskStore, and the
// list made from the rows the store reads on a worker thread.
#include "downloadmanage.h"

#include "httpdownloader.h"
#include "taskstore.h"

#include <QDebug>
#include <QSet>

#include <optional>

void DownloadManage::initDB()
{
    m_store->open();
}

void DownloadManage::pageJoined()
{
    m_store->pageJoined();
}

void DownloadManage::loadDB()
{
    for (HttpDownLoader *task : std::as_const(tasks())) {
        stopQuietly(task);
        qDebug() << "DownloadManage::~DownloadManage() fid: " << task->m_info.fid;
    }
    saveAllDB();
    qDeleteAll(m_tasks);
    m_tasks.clear();
    // The queue and the batch refer to the tasks just deleted.
    m_waitingQueue.clear();
    m_batchMode = false;
    m_batchCount = 0;
    m_store->startRead(m_uid);
}

QList<HttpDownLoader *> &DownloadManage::tasks()
{
    adoptPendingRows();
    return m_tasks;
}

void DownloadManage::adoptPendingRows()
{
    if (!m_store->readPending())
        return;
    const std::optional<QList<DownloadInfo>> rows = m_store->finishRead();
    if (!rows)
        return;
    // A list read again after the store was held joins the tasks taken
    // before (the rows it still owed, tasks added since): newest first.
    QSet<QString> known;
    for (HttpDownLoader *task : std::as_const(m_tasks))
        known.insert(task->m_info.id);
    QList<HttpDownLoader *> merged;
    merged.reserve(m_tasks.size() + rows->size());
    qsizetype next = 0;
    int added = 0;
    for (const DownloadInfo &info : *rows) {
        if (known.contains(info.id))
            continue;
        while (next < m_tasks.size() && m_tasks.at(next)->m_info.id > info.id)
            merged.append(m_tasks.at(next++));
        auto *task = new HttpDownLoader(this);
        task->m_info = info;
        task->getProgress();
        merged.append(task);
        ++added;
    }
    while (next < m_tasks.size())
        merged.append(m_tasks.at(next++));
    m_tasks = std::move(merged);
    qDebug().noquote() << QStringLiteral("DownloadManage::loadDB %1 tasks of uid %2 loaded").arg(added).arg(m_uid);
    emit signal_download_list_loaded();
    // A page that showed the list while the store was held asks again.
    if (m_store->readAfterHold())
        emit signal_download_list_change();
}

void DownloadManage::insertDB(DownloadInfo info)
{
    m_store->insert(info);
}

void DownloadManage::updateDB(DownloadInfo info)
{
    m_store->update(info);
}

void DownloadManage::deleteDB(QString id)
{
    m_store->remove(id);
}

void DownloadManage::saveAllDB()
{
    // Only tasks made from the store or since can have changed.
    QList<DownloadInfo> changed;
    for (HttpDownLoader *task : std::as_const(m_tasks)) {
        if (task->m_changed)
            changed.append(task->m_info);
    }
    m_store->saveAll(changed);
}
