// What the download manager does for the main window and the bridge: play
// a finished download from disk, keep the page's pop-up data and sum the
// running tasks' speeds.
#include "downloadmanage.h"

#include "globals.h"
#include "httpdownloader.h"

#include <QDebug>
#include <QFile>

#include <limits>

namespace {
// A finished task played from disk.
SimpleVideo localPlayback(const DownloadInfo &info)
{
    // The task's save file is used as the video address; the size is left at 0 and isPlay is set.
    SimpleVideo video;
    video.videourl = info.savefile;
    video.fid = info.fid;
    video.filename = info.filename;
    video.filesize = 0;
    video.isPlay = true;
    return video;
}
} // namespace

void DownloadManage::play_download_video(DownloadInfo info)
{
    if (QFile::exists(info.savefile)) {
        qDebug() << "play_download_video File  exist: " << info.savefile;
        // Sent with is_reset true; check_download_video sends the same video with false.
        emit signal_open_download_url(localPlayback(info), true);
    } else {
        qDebug() << "play_download_video File does not exist: " << info.savefile;
        emit report_message(QStringLiteral("play_download_noexist"));
    }
}

bool DownloadManage::check_download_video(QString fid)
{
    for (HttpDownLoader *task : std::as_const(tasks())) {
        // Only the first finished task with this fid is looked at: if its file is gone, false
        // comes back without trying any later task with the same fid.
        if (task->m_info.fid != fid || task->m_info.state != State_Finished)
            continue;
        const DownloadInfo &info = task->m_info;
        if (!QFile::exists(info.savefile)) {
            qDebug() << "play_download_video File does not exist: " << info.savefile;
            return false;
        }
        qDebug() << "check_download_video File  exist: " << info.savefile;
        emit signal_open_download_url(localPlayback(info), false);
        return true;
    }
    return false;
}

void DownloadManage::setPopupData(QString popdata, PopupsType type)
{
    qDebug() << "DownloadManage::setPopupData popdata=" << popdata;
    // Data for other pop-up types is logged and dropped.
    if (type == DownloadPopup)
        m_popupData = popdata;
}

int DownloadManage::getTotalDownloadSpeed()
{
    // Speeds are summed in 64 bits and clamped to the int range, so many fast tasks cannot wrap
    // the total to a negative value.
    qint64 total = 0;
    for (HttpDownLoader *task : runningTasks())
        total += task->getSpeed();
    return int(qMin<qint64>(total, std::numeric_limits<int>::max()));
}
