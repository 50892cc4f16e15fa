// The player window's control bar: time line, seek and play buttons, report and tier buttons.
#include "widget.h"

#include "logtext.h"
#include "mpvwidget.h"
#include "playercommands.h"
#include "slider.h"
#include "widgetform.h"

#include <QDebug>

// m_duration holds whole seconds of the current file, while ms is a position in milliseconds.
// PlayerCommands::seekCommand picks the seek from both values, and the log only repeats its
// comparison with ExactSeekLimit.
void Widget::position_seek(int ms)
{
    if (m_duration <= PlayerCommands::ExactSeekLimit)
        qDebug() << "position_seek 使用精准seek 总时长为:" << m_duration;
    else
        qDebug() << "position_seek 使用快速seek 总时长为:" << m_duration;
    m_mpv->command(PlayerCommands::seekCommand(ms, m_duration));
    qDebug() << "点击位置:" << ms / 1000.0;
}

// The time line's range is set to the duration in milliseconds, so its value can be passed on
// unchanged.
void Widget::position_seek()
{
    qDebug() << "position_seek";
    position_seek(ui->horizontalSlider_PlayPosition->value());
}

void Widget::onTimeSliderLeave() {}

void Widget::onTimeSliderHover(int, int) {}

void Widget::on_MediaPrevBtn_clicked()
{
    // The step is built from the time line's value and maximum, both in milliseconds. An empty
    // command means no step is possible, and then neither a seek nor a tip goes out.
    const QVariantList command = PlayerCommands::stepSeekCommand(
        ui->horizontalSlider_PlayPosition->value(), ui->horizontalSlider_PlayPosition->maximum(), -5);
    if (command.isEmpty())
        return;
    m_mpv->command(command);
    showTips(QStringLiteral("快退5秒"), 2);
}

void Widget::on_MediaPlayBtn_clicked()
{
    const QVariantList command = PlayerCommands::stepSeekCommand(
        ui->horizontalSlider_PlayPosition->value(), ui->horizontalSlider_PlayPosition->maximum(), 5);
    if (command.isEmpty())
        return;
    m_mpv->command(command);
    showTips(QStringLiteral("快进5秒"), 2);
}

void Widget::on_MediaPauseBtn_clicked(bool checked)
{
    // A checked pause button pauses libmpv, and an unchecked one resumes it.
    m_mpv->setProperty(QStringLiteral("pause"), checked);
}

void Widget::on_FullScreenBtn_clicked(bool)
{
    toggleFullScreen();
}

void Widget::on_Svipbutton_clicked()
{
    // Full screen is left first. A "free" tag then sends the jumpvip message, and any other tag
    // emits sig_jump_svip.
    if (m_isFullScreen)
        toggleFullScreen();
    if (m_userTag == QStringLiteral("free"))
        emit sig_player_message(QStringLiteral("jumpvip"));
    else
        emit sig_jump_svip();
}

void Widget::onReportButtonClicked()
{
    qDebug() << "请求举报视频...";
    // Without an fid there is nothing to name in the report message, which reads "reportvideo:"
    // followed by the fid.
    if (m_fid.isEmpty()) {
        qDebug() << "当前没有播放中的视频，无法举报";
        return;
    }
    qDebug() << "当前播放视频的fid:" << m_fid;
    const QString message = QStringLiteral("reportvideo:%1").arg(m_fid);
    emit sig_player_message(message);
    qDebug() << "已发送举报消息:" << message;
}

void Widget::slot_openurl(QString openurl)
{
    qDebug() << "Widget::slot_openurl openurl=" << logtext::address(openurl);
    emit signal_openurl(openurl);
}

void Widget::slot_testsuper()
{
    qDebug() << "slot_testsuper";
}
