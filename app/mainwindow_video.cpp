// The main window's video requests: answers about a video to play or download.
#include "mainwindow.h"

#include "downloadmanage.h"
#include "globals.h"
#include "logtext.h"
#include "pagemessage.h"
#include "requestcommon.h"
#include "widget.h"

#include <QDebug>
#include <QJsonObject>
#include <QJsonValue>

void MainWindow::getIsPlay(bool isplay)
{
    // True remakes the player window: the old one is released and a new one shown. False only
    // makes sure the download manager exists.
    if (isplay)
        onWidgetReset();
    else
        ensureDownloadManager();
}

// Only raises and shows an open player. The address itself is not passed on here.
void MainWindow::getVideoUrlSlot(VideoPlay_Struct data)
{
    if (data.url.isEmpty())
        return;
    if (player) {
        player->raise();
        player->show();
        qDebug() << "getVideoUrlSlot url=" << logtext::address(data.url);
    } else {
        qDebug() << "getVideoUrlSlot player closed=";
    }
}

void MainWindow::getMagnetVideoReq(MagnetVideo data)
{
    qDebug() << "getMagnetVideoReq data.videourl=" << logtext::address(data.videourl);
    qDebug() << "MagnetVideo:";
    qDebug() << "videourl: " << logtext::address(data.videourl);
    qDebug() << "is_enc: " << data.is_enc;
    qDebug() << "fid: " << data.fid;
    qDebug() << "uid: " << data.uid;
    qDebug() << "phone: " << logtext::token(data.phone);
    qDebug() << "is_playing: " << data.is_playing;
    qDebug() << "btih: " << data.btih;
    qDebug() << "source: " << data.source;
    qDebug() << "idx: " << data.idx;
    qDebug() << "headersArray:";
    for (const QJsonValue &header : std::as_const(data.headers)) {
        const QJsonObject object = header.toObject();
        qDebug() << "  key: " << object.value(QStringLiteral("key")).toString()
                 << ", value: " << object.value(QStringLiteral("value")).toString();
    }

    // An empty address ends the request. A request that is not for playing updates the download
    // instead.
    if (data.videourl.isEmpty())
        return;

    if (!data.is_playing) {
        ensureDownloadManager();
        m_download->updateDownloadMagnet(data);
        qDebug() << "getMagnetVideoReq download videourl=" << logtext::address(data.videourl);
        return;
    }
    // m_currentFid is set by slot_switch_video, so an answer for a video that was switched away
    // from is dropped.
    if (m_currentFid != data.fid) {
        qDebug() << "getMagnetVideoReq 不是当前文件 currentFid=" << m_currentFid << " data.fid=" << data.fid;
        return;
    }
    if (!player) {
        qDebug() << "getMagnetVideoReq player== null";
        return;
    }
    // The play-enter event is reported before the player gets its fields and starts.
    m_requset->video_player_report(data, PageMessage::reportInfo(Event_play_enter_player), m_playId);
    player->m_fid = data.fid;
    player->m_uid = data.uid;
    player->setUserTag(m_usertag);
    player->PlayVideoMagnet(data, false);
    qDebug() << "getMagnetVideoReq player->PlayVideo videourl=" << logtext::address(data.videourl);
}

void MainWindow::getSimpleVideoReq(SimpleVideo data)
{
    qDebug() << "getSimpleVideoReq data.videourl=" << logtext::address(data.videourl);
    if (data.videourl.isEmpty())
        return;
    if (data.isPlay) {
        // init_player leaves player null when libmpv cannot be loaded, and then the play is
        // dropped. The fields and playlist request are set before PlayVideo starts.
        init_player();
        if (!player)
            return;
        player->raise();
        player->show();
        player->m_fid = data.fid;
        player->m_uid = m_uid;
        player->m_filesize = data.filesize;
        player->setFilename(data.filename);
        player->get_playlist_info();
        player->setUserTag(m_usertag);
        player->PlayVideo(data.videourl, false);
        qDebug() << "getSimpleVideoReq player->PlayVideo videourl=" << logtext::address(data.videourl);
        return;
    }
    // A video that is not for playing is handed to the download manager, which is made if needed.
    ensureDownloadManager();
    m_download->addSimpleVideoDownload(data);
    qDebug() << "getSimpleVideoReq download url=" << logtext::address(data.videourl);
}

void MainWindow::slot_get_video_url_error(QString fid, QString code)
{
    qDebug() << "slot_get_video_url_error code=" << code << " fid=" << fid;
    // The player waits for this address: without one it cannot start.
    if (player && fid == m_currentFid)
        player->serviceAddressFailed();
}
