// The main window's download manager and the relays from downloads, player and tray to the page.
#include "mainwindow.h"

#include "logtext.h"
#include "downloadbridge.h"
#include "dbutils.h"
#include "downloadmanage.h"
#include "globals.h"
#include "logtext.h"
#include "requestcommon.h"

#include <QDateTime>
#include <QDebug>
#include <QTimer>

// Relays every request of the download manager to the window's own slots. ensureDownloadManager
// calls it right after making the manager, so each connection is made once per manager.
void MainWindow::connectDownloadManager()
{
    connect(m_download, &DownloadManage::signal_openurl, this, &MainWindow::slot_openurl);
    connect(m_download, &DownloadManage::signal_open_download_url, this, &MainWindow::slot_open_download_video);
    connect(m_download, &DownloadManage::signal_download_list_change, this, &MainWindow::slot_download_list_change);
    connect(m_download, &DownloadManage::signal_download_alert_sig, this, &MainWindow::slot_download_alert_sig);
    connect(m_download, &DownloadManage::signal_update_user_info, this, &MainWindow::slot_GetUserInfo);
    connect(m_download, &DownloadManage::jump_downloading, this, &MainWindow::slot_jump_downloading);
    connect(m_download, &DownloadManage::jump_downloaded, this, &MainWindow::slot_jump_downloaded);
    connect(m_download, &DownloadManage::signal_web_message, this, &MainWindow::slot_web_message);
    connect(m_download, &DownloadManage::report_message, this, &MainWindow::slot_report_down_message);
    // A damaged pool.db was replaced: the position store's table goes too.
    connect(m_download, &DownloadManage::signal_store_reset, this, [this] {
        // No position store may exist yet, so the reset is skipped then.
        if (m_dbUtils)
            m_dbUtils->init();
    });
}

// Makes the download manager on first need and keeps it afterwards. It is parented to the window,
// so Qt deletes it with the window. Callers that use m_download call this first, so it is never
// null there.
void MainWindow::ensureDownloadManager()
{
    if (m_download)
        return;
    m_download = new DownloadManage(this);
    connectDownloadManager();
}

void MainWindow::bringForward()
{
    showAndRaise();
}

void MainWindow::slot_add_download(DownloadInfo info)
{
    qDebug() << "MainWindow::slot_add_download";
    ensureDownloadManager();
    raise();
    showNormal();
    // The download is added 500 ms after the window is shown. The lambda keeps its own copy of
    // info, and the single-shot timer deletes itself once it has fired.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, info, timer]() {
        ensureDownloadManager();
        m_download->addDownload(info);
        timer->deleteLater();
    });
    timer->start(500);
}

void MainWindow::slot_update_download(MagnetVideo video)
{
    qDebug() << "MainWindow::slot_update_download";
    ensureDownloadManager();
    m_download->updateDownloadMagnet(video);
}

void MainWindow::slot_open_download_video(SimpleVideo data, bool isreset)
{
    // When a reset is asked for, the player window is remade before the play starts. The request
    // itself waits 1000 ms on a timer that deletes itself.
    if (isreset)
        onWidgetReset();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, data, timer]() {
        getSimpleVideoReq(data);
        timer->deleteLater();
    });
    timer->start(1000);
}

void MainWindow::slot_download_list_change()
{
    if (m_downbridge)
        emit m_downbridge->list_change();
}

void MainWindow::slot_download_alert_sig(QString popup, QString uid, QString phone, QString fid, QString homeurl)
{
    qDebug() << "slot_download_alert_sig ";
    if (!m_downbridge)
        return;
    // The page is moved to the downloading list first and only then given the alert. With no
    // bridge, neither is sent.
    emit m_downbridge->jump_downloading();
    emit m_downbridge->alert_sig(popup, uid, phone, fid, homeurl);
}

void MainWindow::slot_jump_downloading()
{
    qDebug() << "slot_jump_downloading ";
    if (m_downbridge)
        emit m_downbridge->jump_downloading();
}

void MainWindow::slot_jump_downloaded()
{
    qDebug() << "slot_jump_downloaded ";
    if (m_downbridge)
        emit m_downbridge->jump_downloaded();
}

void MainWindow::slot_player_message(QString message)
{
    qDebug() << "slot_player_message message=" << logtext::cut(message);
    // "jumpvip" only goes to the bridge as a jump and is not sent to the page. Every other message
    // goes to both the bridge and the page as a stored notice. A message such as "reportvideo:123"
    // also raises the window.
    if (message == QLatin1String("jumpvip")) {
        if (m_downbridge)
            emit m_downbridge->jump_vip();
        bringForward();
        return;
    }
    if (m_downbridge)
        emit m_downbridge->report_message(message);
    HeldInput::Item notice;
    notice.text = message;
    notice.storeNotice = true;
    sentToPage(notice);
    qDebug() << "m_downbridge->report_message message=" << logtext::cut(message);
    if (message.startsWith(QLatin1String("reportvideo:")))
        bringForward();
}

void MainWindow::slot_jump_feedback()
{
    qDebug() << "slot_jump_feedback ";
    if (m_downbridge)
        emit m_downbridge->jump_feedback();
    bringForward();
}

void MainWindow::slot_jump_svip()
{
    qDebug() << "slot_jump_svip ";
    if (m_downbridge)
        emit m_downbridge->jump_svip();
    bringForward();
}

void MainWindow::slot_video_player_error()
{
    qDebug() << "slot_video_player_error ";
    if (m_downbridge)
        emit m_downbridge->player_error();
    bringForward();
}

void MainWindow::slot_web_message(QString message)
{
    qDebug() << "MainWindow::slot_web_message  message=" << logtext::message(message);
    if (message == QLatin1String("updatestatus")) {
        qDebug() << "MainWindow::slot_web_message updatestatus ";
        // The status poll measures from this time when it decides whether the user status is due
        // again.
        m_lastLeaveTime = QDateTime::currentMSecsSinceEpoch();
    } else if (message == QLatin1String("showweb")) {
        bringForward();
    }
}

void MainWindow::slot_report_down_message(QString message)
{
    // Unlike slot_player_message, the notice is sent only once the page listens; until then it is
    // held.
    if (!pageListening()) {
        // Said again, in order with held input, once the site's page hears it.
        input_message.holdNotice(message);
        qDebug() << "slot_report_down_message held until the site's page hears it:" << logtext::cut(message);
        return;
    }
    if (m_downbridge)
        emit m_downbridge->report_message(message);
    HeldInput::Item notice;
    notice.text = message;
    notice.storeNotice = true;
    sentToPage(notice);
    qDebug() << "m_downbridge->report_message message=" << logtext::cut(message);
}

void MainWindow::slot_update_status()
{
    qDebug() << "MainWindow::slot_update_status ";
    // The request is skipped until a user id is known.
    if (m_requset && !m_uid.isEmpty())
        m_requset->get_user_status_client(m_token, m_uid);
}

void MainWindow::slot_get_dravemo_url(QString url)
{
    qDebug() << "slot_get_dravemo_url url=" << url;
    // An empty address keeps the earlier jump address.
    if (url.isEmpty())
        return;
    m_dravemoJumpUrl = global_url_browser_search + url;
    qDebug() << "slot_get_dravemo_url jump_dravemo_url=" << m_dravemoJumpUrl;
}

void MainWindow::update_download_info()
{
    // Nothing happens when no download was ever started, since the manager is made only on need.
    if (m_download)
        m_download->stopAllAndSave();
}
