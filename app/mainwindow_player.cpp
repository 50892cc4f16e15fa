// The main window's player hosting: making and releasing the player window, and relaying its requests.
#include "mainwindow.h"

#include "globals.h"
#include "mpvlibrary.h"
#include "requestcommon.h"
#include "widget.h"

#include <QDebug>

#include <exception>

void MainWindow::init_player()
{
    if (player)
        return;
    qDebug() << "MainWindow::init_player 创建播放器";
    // Without a usable libmpv no player window is made and the play ends
    // here; the rest of the program goes on. The log says why. The window
    // opens libmpv itself, loading it while its form is readied.
    try {
        player = new Widget(nullptr);
    } catch (const std::exception &e) {
        if (!MpvLibrary::isLoaded())
            qWarning().noquote() << "MainWindow::init_player no player: libmpv could not be loaded:"
                                 << MpvLibrary::errorString();
        else
            qWarning() << "MainWindow::init_player no player:" << e.what();
        player = nullptr;
        return;
    }
    connect(player, &Widget::widgetClosed, this, &MainWindow::onWidgetClosed);
    connect(player, &Widget::signal_openurl, this, &MainWindow::slot_openurl);
    connect(player, &Widget::sig_add_download, this, &MainWindow::slot_add_download);
    connect(player, &Widget::sig_update_download, this, &MainWindow::slot_update_download);
    connect(player, &Widget::sig_video_report, this, &MainWindow::slot_video_report);
    connect(player, &Widget::sig_jump_feedback, this, &MainWindow::slot_jump_feedback);
    connect(player, &Widget::sig_jump_svip, this, &MainWindow::slot_jump_svip);
    connect(player, &Widget::sig_player_message, this, &MainWindow::slot_player_message);
    connect(player, &Widget::sig_video_player_error, this, &MainWindow::slot_video_player_error);
    connect(player, &Widget::sig_get_playlist_info, this, &MainWindow::slot_get_playlist_info);
    connect(player, &Widget::sig_switch_video, this, &MainWindow::slot_switch_video);
    player->m_db = m_dbUtils;
}

void MainWindow::onWidgetClosed()
{
    qDebug() << "MainWindow received widgetClosed signal. Releasing player...";
    if (!player)
        return;
    qDebug() << "delete player.";
    Widget *old = player;
    player = nullptr;
    old->hide();
    // The window may be reporting its close from inside its own code: it goes
    // once that code has returned, and nothing of it reaches us any more.
    disconnect(old, nullptr, this, nullptr);
    old->deleteLater();
}

void MainWindow::onWidgetReset()
{
    qDebug() << "MainWindow onWidgetReset";
    onWidgetClosed();
    qDebug() << "MainWindow::onWidgetReset 创建播放器";
    init_player();
    if (!player)
        return;
    player->raise();
    player->show();
}

void MainWindow::slot_switch_video(QString fid)
{
    m_currentFid = fid;
    m_requset->get_video_url(m_token, fid, m_uid, global_phone, true, QString(), 0);
}

void MainWindow::slot_get_playlist_info(QString fid, QString path, QString type)
{
    qDebug() << "MainWindow::slot_get_playlist_info fid:" << fid << " path:" << path;
    if (type == QLatin1String("all"))
        m_requset->get_playlist_all(m_token, m_uid, fid, path);
    if (type == QLatin1String("three"))
        m_requset->get_playlist_three(m_token, m_uid, fid, path);
    if (type == QLatin1String("like"))
        m_requset->get_playlist_like(m_token, m_uid, fid, path);
}

void MainWindow::slot_get_playlist_all(QString fid, QString path, QList<PlaylistItem> list)
{
    qDebug() << "MainWindow::slot_get_playlist_all fid:" << fid << " path:" << path;
    if (player)
        player->slot_get_playlist_all(fid, path, list);
}

void MainWindow::slot_get_playlist_like(QString fid, QString path, QList<PlaylistItem> list)
{
    qDebug() << "MainWindow::slot_get_playlist_like fid:" << fid << " path:" << path;
    if (player)
        player->slot_get_playlist_like(fid, path, list);
}

void MainWindow::slot_get_playlist_three(QString fid, QString path, QList<PlaylistItem> list)
{
    qDebug() << "MainWindow::slot_get_playlist_three fid:" << fid << " path:" << path;
    if (player)
        player->slot_get_playlist_three(fid, path, list);
}

void MainWindow::slot_video_report(MagnetVideo video, VideoReportInfo info)
{
    if (m_requset)
        m_requset->video_player_report(video, info, m_playId);
}
