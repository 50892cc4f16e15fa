// The download manager's folder and speed limits (kept by DownloadSettings)
// and the once-a-second share of the limit among the running tasks.
#include "downloadmanage.h"

#include "httpdownloader.h"

#include <QDebug>
#include <QFileDialog>
#include <QTimer>

#include <limits>

QString DownloadManage::getDownloadPath()
{
    return m_settings.downloadPath();
}

void DownloadManage::setDownloadPath(QString path)
{
    m_settings.setDownloadPath(path);
}

QString DownloadManage::selectDownloadPath()
{
    const QString current = getDownloadPath();
    const QString answer = QFileDialog::getExistingDirectory(
        parentWidget(), QStringLiteral("选择下载目录"), current,
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (answer.isEmpty())
        return current;
    setDownloadPath(answer);
    return answer;
}

void DownloadManage::setDownloadSpeedLimit(int limit)
{
    const QString key = m_settings.setDownloadLimit(m_uid, limit);
    if (key.isEmpty())
        return;
    m_downloadLimit = limit;
    updateSpeedControl();
    qDebug() << "DownloadManage::setDownloadSpeedLimit set" << key << "to" << limit << "KB/s";
}

void DownloadManage::setUploadSpeedLimit(int limit)
{
    const QString key = m_settings.setUploadLimit(m_uid, limit);
    if (key.isEmpty())
        return;
    m_uploadLimit = limit;
    qDebug() << "DownloadManage::setUploadSpeedLimit set" << key << "to" << limit << "KB/s";
}

int DownloadManage::getDownloadSpeedLimit()
{
    return m_settings.downloadLimit(m_uid);
}

int DownloadManage::getUploadSpeedLimit()
{
    return m_settings.uploadLimit(m_uid);
}

void DownloadManage::startSpeedMonitor()
{
    // Started by the first task that downloads (setDownloading); it stops
    // itself once none does: with nothing running a tick has nothing to do.
    m_speedTimer = new QTimer(this);
    m_speedTimer->setObjectName(QStringLiteral("speedControl"));
    m_speedTimer->setInterval(1000);
    connect(m_speedTimer, &QTimer::timeout, this, &DownloadManage::onSpeedMonitorTimeout);
}

void DownloadManage::onSpeedMonitorTimeout()
{
    updateSpeedControl();
    if (runningTasks().isEmpty())
        m_speedTimer->stop();
}

void DownloadManage::updateSpeedControl()
{
    // Once a second: only the running tasks are looked at, not the list.
    const QList<HttpDownLoader *> active = runningTasks();
    if (m_downloadLimit < 1) {
        for (HttpDownLoader *task : std::as_const(active))
            task->setSpeedLimit(-1);
        return;
    }
    if (active.isEmpty())
        return;
    const int n = active.size();
    const int share = calculateFairLimit(m_downloadLimit, n);
    qDebug() << "DownloadManage::updateSpeedControl - Total limit:" << qint64(m_downloadLimit) * 1024
             << "bytes/s," << "Active tasks:" << n << "Fair limit per task:" << qint64(share) * 1024
             << "bytes/s";
    for (HttpDownLoader *task : std::as_const(active))
        task->setSpeedLimit(share);
}

int DownloadManage::calculateFairLimit(int limitKB, int activeCount)
{
    if (activeCount < 1)
        return 0;
    // 64-bit so that large limits do not overflow; a share is at least
    // 10 KB/s unless the whole limit is lower.
    const qint64 total = qint64(limitKB) * 1024;
    qint64 share = total / activeCount;
    if (share < 10240)
        share = qMin<qint64>(10240, total);
    return int(qMin<qint64>(share / 1024, std::numeric_limits<int>::max()));
}
