// The main window's user status and pop-up polling on its worker thread.
#include "mainwindow.h"

#include "downloadmanage.h"
#include "requestcommon.h"
#include "statuspoll.h"
#include "widget.h"

#include <QDateTime>
#include <QDebug>
#include <QThread>
#include <QTimer>

void MainWindow::slot_GetUserInfo(QString token, QString uid)
{
    qDebug() << "MainWindow::slot_GetUserInfo";
    if (!m_uid.isEmpty() && m_uid != uid) {
        qDebug() << "MainWindow::slot_GetUserInfo 用户发生变化 旧用户为=" << m_uid << "新用户状态为=" << uid;
        // Nothing of the previous user carries over: the next poll asks the
        // service for the new user's tier and pop-up.
        m_usertag.clear();
        m_statusRequested.clear();
        m_downloadPopupData.clear();
        if (m_download)
            m_download->m_usertang.clear();
    }
    const bool first = m_uid.isEmpty();
    // The download page names the user without a token: keep the one the
    // site gave for that same user instead of wiping it.
    if (!token.isEmpty() || uid != m_uid)
        m_token = token;
    m_uid = uid;
    if (first)
        startStatusThread();
}

void MainWindow::startStatusThread()
{
    // One poll thread for the whole run: a report without a user id must not
    // start another one.
    if (m_statusThread)
        return;
    qDebug() << "MainWindow::startStatusThread";
    m_statusThread = new QThread(this);
    m_statusTimer = new QTimer();
    connect(m_statusThread, &QThread::started, this, &MainWindow::onStatusThreadStarted);
    m_statusThread->start(QThread::InheritPriority);
}

void MainWindow::onStatusThreadStarted()
{
    m_statusTimer->moveToThread(m_statusThread);
    connect(m_statusTimer, &QTimer::timeout, this, &MainWindow::slot_ThreadOperation);
    QMetaObject::invokeMethod(m_statusTimer, "start", Qt::QueuedConnection, Q_ARG(int, statuspoll::IntervalMs));
    slot_ThreadOperation();
}

void MainWindow::stopStatusThread()
{
    // The timer lives in the worker thread: it is stopped there, and deleted
    // once that thread has ended.
    if (m_statusThread && m_statusThread->isRunning() && m_statusTimer
        && m_statusTimer->thread() == m_statusThread) {
        QMetaObject::invokeMethod(m_statusTimer, "stop", Qt::BlockingQueuedConnection);
    } else if (m_statusTimer) {
        m_statusTimer->stop();
    }
    if (m_statusThread) {
        m_statusThread->quit();
        m_statusThread->wait();
    }
    delete m_statusTimer;
    m_statusTimer = nullptr;
}

void MainWindow::slot_ThreadOperation()
{
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - m_lastLeaveTime;
    qDebug() << "MainWindow::slot_ThreadOperation elapsed=" << elapsed;
    if (statuspoll::statusDue(QDateTime::currentMSecsSinceEpoch(), m_lastLeaveTime, !m_statusRequested.isEmpty())) {
        qDebug() << "执行get_user_status_client函数 距离时间" << elapsed << "ms";
        m_statusRequested = QStringLiteral("get");
        m_requset->get_user_status_client(m_token, m_uid);
    }
    if (statuspoll::popupDue(m_downloadPopupData))
        m_requset->get_popups_client(m_token, m_uid, statuspoll::DownloadPopupTag, DownloadPopup);
}

void MainWindow::slot_getUserStatus(QString usertag)
{
    qDebug() << "MainWindow::slot_getUserStatus usertag=" << usertag;
    if (!m_usertag.isEmpty() && m_usertag != usertag)
        qDebug() << "MainWindow::slot_getUserStatus 用户状态发生变化 旧用户状态为=" << m_usertag
                 << "新用户状态为=" << usertag;
    m_usertag = usertag;
    if (m_download)
        m_download->m_usertang = usertag;
    if (player)
        player->setUserTag(usertag);
}

void MainWindow::slot_get_popups_client(QString popdata, PopupsType type)
{
    qDebug() << "slot_get_popups_client popdata=" << popdata;
    if (type == DownloadPopup) {
        m_downloadPopupData = popdata;
        if (m_download)
            m_download->setPopupData(popdata, type);
    }
}
