// The player window's playback: starting, switching between videos, and closing.
#include "widget.h"

#include "alertb.h"
#include "dbutils.h"
#include "globals.h"
#include "logtext.h"
#include "mpvwidget.h"
#include "playeralert.h"
#include "playercommands.h"
#include "playerwindowrules.h"
#include "playlistmanager.h"
#include "slider.h"
#include "widget_p.h"
#include "widgetform.h"

#include <QCloseEvent>
#include <QDebug>
#include <QImage>
#include <QLabel>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

#include <stdexcept>

using widgetdetail::nowSeconds;

void Widget::loadIntoMpv(const QString &text)
{
    // The address is kept in m_urlBytes as UTF-8, and libmpv is given a string rebuilt from those
    // bytes.
    m_urlBytes = text.toUtf8();
    qDebug() << "Widget::loadIntoMpv url=" << logtext::address(text);
    m_mpv->loadFile(QString::fromUtf8(m_urlBytes));
}

void Widget::stopMpv()
{
    // Does nothing when there is no video surface.
    if (!m_mpv)
        return;
    m_mpv->stopFile();
}

bool Widget::replacedFileEnding() const
{
    // True between replacing or stopping a file and that file's end event. During that time the
    // event handlers ignore what the old file reports.
    return m_mpv && m_mpv->replacedEndPending();
}

void Widget::armStartupTimer()
{
    // A running timer is stopped and deleted later. The new single-shot timer calls
    // slot_ThreadOperation after m_startupTimeoutMs.
    if (m_startupTimer) {
        m_startupTimer->stop();
        m_startupTimer->deleteLater();
    }
    m_startupTimer = new QTimer(this);
    m_startupTimer->setSingleShot(true);
    connect(m_startupTimer, &QTimer::timeout, this, &Widget::slot_ThreadOperation);
    m_startupTimer->start(m_startupTimeoutMs);
}

void Widget::serviceVideoRequested(const MagnetVideo &video)
{
    // A service video is requested before its address exists. The time-out starts now, and
    // m_addressAwaited lets slot_ThreadOperation act although no load has set m_playStartTime.
    qDebug() << "Widget::serviceVideoRequested fid=" << video.fid;
    is_magnet = true;
    m_video = video;
    m_addressAwaited = true;
    armStartupTimer();
}

void Widget::serviceAddressFailed()
{
    qDebug() << "Widget::serviceAddressFailed";
    // Ignored once closing has begun or when no address is awaited. Before the first start has
    // settled, the failure ends like a start-up time-out, with its report.
    if (m_isClosing || !m_addressAwaited)
        return;
    if (!m_startupSettled) {
        endStartup();
        return;
    }
    // A later episode: nothing to play, nothing to wait for.
    m_isClosing = true;
    player_error_report();
    stopMpv();
    scheduleWidgetClosed(0);
}

void Widget::PlayVideo(QString url, bool)
{
    // is_magnet gates every sig_video_report, so no reports are sent for this file.
    is_magnet = false;
    // A local file or plain address has no start-up time-out.
    m_addressAwaited = false;
    if (m_startupTimer)
        m_startupTimer->stop();
    m_freeBadge->hide();
    // An empty address leaves the current playback running, although the time-out is already
    // stopped and the badge hidden.
    if (url.isEmpty()) {
        qDebug() << "文件为空....";
        return;
    }
    // The position belongs to the file being left; the fid may already name the new one.
    m_lastPosition = 0;
    // Request headers of an earlier service video are not for this address.
    m_mpv->setHeaders(QJsonArray());
    loadIntoMpv(url);
    ui->MediaPauseBtn->setChecked(false);
    m_mpv->setProperty(QStringLiteral("pause"), false);
    // This start time in seconds is the base of the loading time measured in slot_loadingShow.
    m_playStartTime = nowSeconds();
}

void Widget::PlayVideoMagnet(MagnetVideo video, bool)
{
    is_magnet = true;
    m_video = video;
    // Clearing m_switching lets slot_videoplayerror act on errors again, now for this video.
    m_switching = false;
    if (m_video.videourl.isEmpty()) {
        qDebug() << "PlayVideoMagnet 文件为空....";
        return;
    }
    m_addressAwaited = false;
    qDebug() << "PlayVideoMagnet name=" << logtext::address(m_video.videourl) << " is_enc=" << m_video.is_enc;
    if (!m_mpv) {
        qDebug() << "PlayVideoMagnet m_mpv == null";
        return;
    }

    resetPlaybackDisplay();

    QString text;
    // There are four ways to load. Encrypted videos and plain service streams go through the
    // protocol named by getProtocolName, as "<protocol>://<address>"; other addresses go to libmpv
    // directly, with their own headers or with none.
    if (m_video.is_enc) {
        qDebug() << "PlayVideoMagnet playtype 加密视频 ";
        qDebug() << "PlayVideoMagnet playtype 加密视频 ";
        m_mpv->setProtoCB(m_video.videourl, m_video.is_enc, m_video.headers, m_video.filesize);
        text = m_mpv->getProtocolName() + QStringLiteral("://") + m_video.videourl;
    } else if (PlayerWindowRules::isStreamAddress(m_video.videourl)) {
        // A plain stream of the service takes the stream protocol too, with
        // scrambling off: it rides out cuts and outages, where libmpv's own
        // reader takes a failed read for the file's end and loops the file
        // from its start. Its headers go with the protocol's requests.
        qDebug() << "PlayVideoMagnet playtype 不加密 (stream protocol)";
        m_mpv->setHeaders(QJsonArray());
        m_mpv->setProtoCB(m_video.videourl, false, m_video.headers, m_video.filesize);
        text = m_mpv->getProtocolName() + QStringLiteral("://") + m_video.videourl;
    } else if (!m_video.headers.isEmpty()) {
        qDebug() << "PlayVideoMagnet playtype header视频";
        m_mpv->setHeaders(m_video.headers);
        text = m_video.videourl;
    } else {
        qDebug() << "PlayVideoMagnet playtype 不加密没有header视频";
        // Headers of an earlier video must not travel to this one's host.
        m_mpv->setHeaders(QJsonArray());
        text = m_video.videourl;
    }

    m_lastPosition = 0;
    loadIntoMpv(text);
    ui->MediaPauseBtn->setChecked(false);
    m_mpv->setProperty(QStringLiteral("pause"), false);
    // The time-out of a start that began with the request runs on.
    if (!m_startupTimer || !m_startupTimer->isActive())
        armStartupTimer();
    m_playStartTime = nowSeconds();
}

void Widget::setFilename(QString name)
{
    qDebug() << "setFilename:" << name;
    m_filename = name;
    // The title and the playlist panel follow the name. When there is no panel yet,
    // m_panelOwesVideo is set instead.
    if (m_titleLabel)
        m_titleLabel->setText(PlayerWindowRules::titleText(name));
    if (m_playlistManager)
        m_playlistManager->setCurrentVideo(m_fid, m_path, m_filename, m_filesize);
    else
        m_panelOwesVideo = true;
}

void Widget::setUserTag(QString tag)
{
    qDebug() << "Widget::setUserTag user_tag=" << tag;
    // The free badge shows only for a "free" user watching a service video. The panel gets the tag
    // only when the tag changes; when there is no panel, m_panelOwesTag is set instead.
    if (tag == QStringLiteral("free") && is_magnet) {
        m_freeBadge->show();
        m_freeBadge->raise();
    } else {
        m_freeBadge->hide();
    }
    if (tag != m_userTag) {
        if (m_playlistManager)
            m_playlistManager->setUsertag(tag);
        else
            m_panelOwesTag = true;
    }
    m_userTag = tag;
}

void Widget::get_playlist_info()
{
    qDebug() << "Widget::get_playlist_info m_fid=" << m_fid << " m_path=" << m_path;
    // Without a path only the "like" list is requested, since "three" and "all" are sent only with
    // a path.
    if (!m_path.isEmpty())
        emit sig_get_playlist_info(m_fid, m_path, QStringLiteral("three"));
    emit sig_get_playlist_info(m_fid, m_path, QStringLiteral("like"));
    if (!m_path.isEmpty())
        emit sig_get_playlist_info(m_fid, m_path, QStringLiteral("all"));
}

// A list for another video or folder comes too late: the panel keeps what it shows.
void Widget::slot_get_playlist_all(QString fid, QString path, QList<PlaylistItem> items)
{
    qDebug() << "Widget::slot_get_playlist_all fid:" << fid << " path:" << path << " items count:" << items.size();
    if (fid != m_fid) {
        qDebug() << "Widget::slot_get_playlist_all 当前id不一致 fid:" << fid << " m_fid:" << m_fid;
        return;
    }
    if (path != m_path) {
        qDebug() << "Widget::slot_get_playlist_all 当前path不一致 path:" << path << " m_path:" << m_path;
        return;
    }
    playlistPanel()->updateAllPlaylistItems(items);
    qDebug() << "All playlist data updated successfully";
}

void Widget::slot_get_playlist_like(QString fid, QString path, QList<PlaylistItem> items)
{
    qDebug() << "Widget::slot_get_playlist_like fid:" << fid << " path:" << path << " items count:" << items.size();
    // Recommendations are taken whatever fid and path they name.
    playlistPanel()->updateRecommendationItems(items);
    qDebug() << "Recommendation data updated successfully";
}

void Widget::slot_get_playlist_three(QString fid, QString path, QList<PlaylistItem> items)
{
    qDebug() << "Widget::slot_get_playlist_three fid:" << fid << " path:" << path << " items count:" << items.size();
    // The "three" list is checked against the path only, not the fid.
    if (path != m_path) {
        qDebug() << "Widget::slot_get_playlist_three 当前path不一致 path:" << path << " m_path:" << m_path;
        return;
    }
    playlistPanel()->updateThreePlaylistItems(items);
    qDebug() << "Three playlist data updated successfully";
}

void Widget::onMediaSnapshot()
{
    if (!m_mpv) {
        qDebug() << "onMediaSnapshot 截图失败: MPV未初始化";
        return;
    }
    if (m_lastPosition <= 0) {
        qDebug() << "onMediaSnapshot 截图失败: 视频未播放";
        return;
    }
    // The fid becomes a file name: it must name a file inside the cover folder.
    if (!PlayerWindowRules::isUsableFid(m_fid)) {
        qDebug() << "onMediaSnapshot 截图失败: fid不可用" << m_fid;
        return;
    }

    showTips(QString(), 1);

    // Covers go to videocut_cache under the cache location, which is created when missing, with
    // one file per fid from coverFilePath.
    m_coverDir = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                      + QStringLiteral("/videocut_cache"));
    if (!m_coverDir.exists())
        m_coverDir.mkpath(QStringLiteral("."));
    const QString target = PlayerWindowRules::coverFilePath(m_coverDir.absolutePath(), m_fid);

    const QImage frame = m_mpv->grabFramebuffer();
    if (frame.isNull()) {
        qDebug() << "截图失败: 无法从OpenGL控件获取图像";
        return;
    }
    // The frame is fitted within 400 by 300 keeping its shape, so 1920x1080 becomes 400x225. It is
    // then saved as PNG with quality 80.
    const QImage scaled = frame.scaled(400, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    // The old cover stays in place until the new one is complete.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || !scaled.save(&file, "PNG", 80) || !file.commit()) {
        qDebug() << "截图失败: 无法保存文件" << file.errorString();
        return;
    }
    qDebug() << "截图成功:" << target << "原始尺寸:" << frame.size() << "强制缩放后尺寸:" << scaled.size()
             << "刷新播放列表封面, FID:" << m_fid;
    // The panel reloads the cover for this fid.
    if (m_playlistManager)
        m_playlistManager->updateCoverForFid(m_fid);
}

void Widget::resetPlaybackDisplay()
{
    if (m_mpv)
        stopMpv();
    ui->horizontalSlider_PlayPosition->setValue(0);
    ui->label_current_Time->setText(QStringLiteral("00:00:00"));
    ui->label_Total_Time->setText(QStringLiteral("00:00:00"));
}

void Widget::showTips(QString text, int seconds)
{
    if (m_mpv)
        m_mpv->command(PlayerCommands::showTextCommand(text, seconds));
    qDebug() << "showTips tips=" << text;
}

void Widget::stopCurrentPlayback()
{
    // m_switching stays set until PlayVideoMagnet clears it. Meanwhile repeated calls do nothing
    // and slot_videoplayerror ignores errors. Exceptions from stopping are logged and never passed
    // on.
    if (m_switching) {
        qDebug() << "Widget::stopCurrentPlayback 正在停止中，忽略重复调用";
        return;
    }
    m_switching = true;
    qDebug() << "=== Widget::stopCurrentPlayback 开始停止当前播放 ===";
    try {
        if (m_mpv) {
            m_mpv->stopPlayback();
            qDebug() << "mpv停止播放完成";
        } else {
            qDebug() << "m_mpv为null，跳过mpv停止";
        }
        qDebug() << "Widget::stopCurrentPlayback 停止播放流程完成";
    } catch (const std::exception &e) {
        qDebug() << "Widget::stopCurrentPlayback 停止播放时出现异常:" << e.what();
    } catch (...) {
        qDebug() << "Widget::stopCurrentPlayback 停止播放时出现未知异常";
    }
}

void Widget::playlistItemClicked(QString fid, QString path, QString filename, int64_t filesize)
{
    qDebug() << "Widget::playlistItemClicked fid=" << fid << " path" << path;
    if (fid == m_fid)
        qDebug() << "Widget::playlistItemClicked 点击的是当前播放视频 fid=" << fid;

    // Order matters here: the snapshot and the saved position are taken under the old fid, before
    // m_fid changes below.
    onMediaSnapshot();
    if (m_lastPosition > 0 && m_db && !m_fid.isEmpty())
        m_db->saveLastPlayTime(m_fid, m_uid, m_lastPosition);
    // Saved under the video being left; it must not follow into the next one.
    m_lastPosition = 0;

    resetPlaybackDisplay();
    stopCurrentPlayback();

    if (m_alert)
        m_alert->hide();
    if (m_alertB)
        m_alertB->hide();
    if (m_startupTimer)
        m_startupTimer->stop();

    // The window returns to its loading state: loading label up, nothing played, no loading end,
    // and an address awaited. serviceAddressFailed checks that last flag.
    m_loadingLabel->raise();
    m_loadingLabel->show();
    isVideoPlayed = false;
    m_loadingEndTime = 0;
    m_addressAwaited = true;

    // path is compared with m_path before m_path is replaced. "like" and "all" are requested only
    // when entering another folder, and "three" for any non-empty path.
    if (!path.isEmpty())
        emit sig_get_playlist_info(fid, path, QStringLiteral("three"));
    if (path != m_path) {
        emit sig_get_playlist_info(fid, path, QStringLiteral("like"));
        emit sig_get_playlist_info(fid, path, QStringLiteral("all"));
    }

    m_fid = fid;
    m_filename = filename;
    m_path = path;
    m_filesize = filesize;
    setFilename(filename);
    emit sig_switch_video(fid);
}

void Widget::scheduleWidgetClosed(int delayMs)
{
    // Any number of calls announce the close once. The video surface's signals are cut before
    // widgetClosed is emitted after delayMs.
    m_isClosing = true;
    if (m_closeAnnounced)
        return;
    m_closeAnnounced = true;
    // Nothing of the video surface matters any more, and a receiver of its
    // signals must not end up deleting this window inside the event drain.
    if (m_mpv)
        disconnect(m_mpv, nullptr, this, nullptr);
    QTimer::singleShot(delayMs, this, [this] { emit widgetClosed(); });
}

void Widget::onCloseButtonClicked()
{
    qDebug() << "请求关闭窗口...";
    onMediaSnapshot();

    // The window is disabled, hidden and made transparent to the mouse at once, and its title
    // buttons are disabled and silenced. Stopping libmpv waits for the next event-loop pass, and
    // widgetClosed comes 10 ms after that.
    setEnabled(false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    m_isClosing = true;

    for (QToolButton *button : {m_minBtn.data(), m_maxBtn.data(), m_closeBtn.data()}) {
        if (button) {
            button->setEnabled(false);
            button->blockSignals(true);
        }
    }

    QTimer::singleShot(0, this, [this] {
        if (m_mpv)
            stopMpv();
        scheduleWidgetClosed(10);
    });
}

void Widget::closeEvent(QCloseEvent *event)
{
    qDebug() << "closetest closeEvent!";
    setEnabled(false);
    hide();

    // A service video closed within 30 s of a recorded start, before a success, an error or a
    // time-out settled it, is reported as timed out by closing.
    if (!m_startupSettled && m_playStartTime >= 1 && nowSeconds() - m_playStartTime < 30) {
        m_report.status = Event_play_time_out_finish;
        if (is_magnet)
            emit sig_video_report(m_video, m_report);
    }

    m_isClosing = true;
    if (m_mpv) {
        QTimer::singleShot(0, this, [this] {
            if (m_mpv)
                stopMpv();
        });
    }
    // widgetClosed is scheduled once, however the close arrives: through the button, through the
    // window system, or both.
    scheduleWidgetClosed(10);
    event->accept();
}
