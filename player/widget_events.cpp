// The player window's playback events from the video surface, with the reports they send.
#include "widget.h"

#include "dbutils.h"
#include "globals.h"
#include "mpvwidget.h"
#include "playercommands.h"
#include "playerwindowrules.h"
#include "slider.h"
#include "widget_p.h"
#include "widgetform.h"

#include <QDebug>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

using widgetdetail::nowSeconds;

void Widget::slot_videoplayerror(QString error)
{
    qDebug() << "slot_videoplayerror error=" << error;
    // Events arrive in order: the next end after the window replaced or
    // stopped a file is that file's own end, not a failure of the new one.
    if (m_mpv && m_mpv->takeReplacedEnd()) {
        qDebug() << "slot_videoplayerror 被替换的文件已结束";
        return;
    }
    if (m_switching) {
        qDebug() << "slot_videoplayerror 当前正在切换中";
        return;
    }

    m_isClosing = true;
    if (error != QStringLiteral("success") && !isVideoPlayed) {
        m_report.error_code1 = error;
        m_report.status = Event_play_error;
        if (is_magnet)
            emit sig_video_report(m_video, m_report);
        m_startupSettled = true;
        player_error_report();
    }
    stopMpv();
    scheduleWidgetClosed(0);
}

void Widget::player_error_report()
{
    qDebug() << "player_error_report";
    emit sig_video_player_error();
}

void Widget::slot_ThreadOperation()
{
    qDebug() << "Widget::slot_ThreadOperation timeout 30s";
    // Started by the load, or by the request of a video whose address has not come.
    if (m_startupSettled || (m_playStartTime < 1 && !m_addressAwaited) || m_loadingEndTime != 0)
        return;
    endStartup();
}

void Widget::endStartup()
{
    if (m_startupTimer)
        m_startupTimer->stop();
    m_report.status = Event_play_time_out_30;
    if (is_magnet)
        emit sig_video_report(m_video, m_report);
    m_startupSettled = true;
    m_isClosing = true;
    if (!isVideoPlayed)
        player_error_report();
    stopMpv();
    scheduleWidgetClosed(0);
}

void Widget::slot_playEnd()
{
    qDebug() << "slot_playEnd";
    // A replaced file may end by reaching its end as well; counted once.
    if (m_mpv && m_mpv->takeReplacedEnd())
        return;
    showTips(QStringLiteral("播放完成，已自动重播"), 5);
    m_mpv->command(QVariantList{QStringLiteral("seek"), 0});
}

void Widget::slot_setSliderDuration(double duration)
{
    qDebug() << "duration:" << duration;
    if (replacedFileEnding())
        return;
    m_duration = static_cast<qint64>(duration);
    m_report.duration = m_duration;
    ui->horizontalSlider_PlayPosition->setRange(0, static_cast<int>(duration * 1000));
    ui->label_current_Time->setText(QStringLiteral("00:00:00"));
    ui->label_Total_Time->setText(PlayerWindowRules::clockText(static_cast<qint64>(duration * 1000)));
}

void Widget::slot_MediaPosition(double pos)
{
    // Until its end arrives, a replaced file may still report positions; they
    // must not count for the video that follows it.
    if (replacedFileEnding())
        return;
    const int ms = static_cast<int>(pos * 1000);
    const int s = ms / 1000;
    // Only a known duration has a last second: without one every position
    // of the first second would read as the end.
    if (PlayerCommands::isLastSecond(s, m_duration)) {
        qDebug() << "播放结束开始重播";
        showTips(QStringLiteral("播放完成，已自动重播"), 5);
    }
    m_lastPosition = s;
    // Position events come with every frame: the label redraws only a new
    // text, the time line only a handle that moved (Slider).
    ui->label_current_Time->setText(PlayerWindowRules::clockText(ms));
    // While the user holds the handle it is theirs: moving it here would
    // also report a move, which seeks.
    if (!ui->horizontalSlider_PlayPosition->isSliderDown())
        ui->horizontalSlider_PlayPosition->setValue(ms);
}

void Widget::slot_vidoSizeChanged(int64_t w, int64_t h)
{
    if (replacedFileEnding())
        return;
    m_videoWidth = w;
    m_videoHeight = h;
    ui->ResoltionLabel->setText(PlayerWindowRules::resolutionText(static_cast<int>(w), static_cast<int>(h)));
    m_report.video_width = w;
    m_report.video_height = h;
}

void Widget::slot_loadingShow(bool is_show)
{
    // The replaced file's last frame is no start of the next video.
    if (replacedFileEnding()) {
        qDebug() << "slot_loadingShow 被替换的文件:" << is_show;
        return;
    }
    if (is_show) {
        const bool paused = m_mpv->isPaused();
        qDebug() << "slot_loadingShow  paused:" << paused;
        if (paused) {
            qDebug() << "slot_loadingShow  ispaused is_show:" << is_show;
        } else {
            m_loadingLabel->show();
        }
        qDebug() << "slot_loadingShow:" << is_show;
        return;
    }

    m_loadingLabel->hide();
    // A restart is no start: libmpv restarts after a failed read as well.
    // Loading ends once a frame is shown or the position moves.
    if (m_loadingEndTime == 0 && m_mpv->hasPlaybackStarted()) {
        m_loadingEndTime = nowSeconds();
        qDebug() << "slot_loadingShow  end_loading_time:" << m_loadingEndTime
                 << " start_loading_time=" << m_playStartTime;

        if (m_loadingEndTime > m_playStartTime) {
            m_report.loading_time = m_loadingEndTime - m_playStartTime;
            qDebug() << "slot_loadingShow  m_report.loadingtime:" << m_report.loading_time;
        }
        m_report.status = Event_play_success;
        m_report.video_bitrate = m_mpv->getVideoBitrate();
        if (is_magnet)
            emit sig_video_report(m_video, m_report);

        m_startupSettled = true;
        isVideoPlayed = true;

        if (!ui->MediaPauseBtn->isChecked()) {
            qDebug() << "slot_loadingShow  第一次显示 当前状态:" << ui->MediaPauseBtn->isChecked();
            m_mpv->setProperty(QStringLiteral("pause"), false);
        }

        // A position stored under an empty fid would belong to no file.
        const qint64 last = (m_db && !m_fid.isEmpty()) ? m_db->getLastPlayTime(m_fid, m_uid) : 0;
        if (last < 1) {
            qDebug() << "dbutils Data not found or error occurred.";
        } else {
            qDebug() << "dbutils Last play time: " << last;
            position_seek(static_cast<int>(last * 1000));
            showTips(QStringLiteral("已为您定位至") + PlayerWindowRules::clockText(last * 1000), 3);
        }
    }
    qDebug() << "slot_loadingShow:" << is_show;
}
