/*
 * Connects the download page to its DownloadManage holder: the page's calls are logged and passed
 * on to the holder, by task id or as holder signals, and results go back as this object's signals.
 * While the holder's window is shown, a 500 ms timer tells the page to reload its list. Thumbnails
 * are loaded on the global thread pool; handleThumbnailLoaded and handleThumbnailNotAvailable
 * cache the base64 JPEG text per fid. A mutex guards that cache and the set of pending fids, and
 * an atomic count of running loads holds the destructor back until all have finished.
 */
#include "downloadbridge.h"

#include "downloadmanage.h"
#include "globals.h"
#include "logtext.h"
#include "httpdownloader.h"
#include "thumbnailloadtask.h"

#include <QBuffer>
#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringBuilder>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

DownloadBridge::DownloadBridge(DownloadManage *holder)
    : QObject(nullptr), holder(holder)
{
    // The refresh tells the manager's own window, so it runs only while that
    // window is shown (eventFilter).
    m_uiTimer.setParent(this);
    m_uiTimer.setObjectName(QStringLiteral("listRefresh"));
    m_uiTimer.setInterval(500);
    connect(&m_uiTimer, &QTimer::timeout, this, &DownloadBridge::refreshList);
    if (holder) {
        holder->installEventFilter(this);
        // A window already visible when the bridge is made gets no Show event, so the timer is
        // started here.
        if (holder->isVisible())
            m_uiTimer.start();
    }
    // The page asks for the list when it opens: made beforehand, once the
    // user's list is in, its first answer only checks that the list holds.
    if (holder) {
        // Queued, so prepareList runs on this object's thread once control returns to the event
        // loop, not inside the holder's emit.
        connect(holder, &DownloadManage::signal_download_list_loaded, this, &DownloadBridge::prepareList,
                Qt::QueuedConnection);
        // The page is told the limits that apply whenever they change with
        // the user, not only when it asks.
        connect(holder, &DownloadManage::speedLimitsLoaded, this, [this](int downloadLimit, int uploadLimit) {
            qDebug() << "DownloadBridge speed limits - download:" << downloadLimit << "upload:" << uploadLimit;
            emit speedLimitsReceived(downloadLimit, uploadLimit);
        });
    }
    // This sets the process-wide pool that thumbnail loads run on, so it caps every other user of
    // the global pool too.
    QThreadPool::globalInstance()->setMaxThreadCount(MaxPoolThreads);
}

DownloadBridge::~DownloadBridge()
{
    // Stopping first keeps the timer from firing during teardown; the loop then sleeps 1 ms at a
    // time until the count raised for each started load reads zero, with no time limit.
    m_uiTimer.stop();
    // Running loads post back to this object; let them finish first.
    while (m_runningThumbnailTasks.loadAcquire() > 0)
        QThread::msleep(1);
}

void DownloadBridge::pageReadsList()
{
    // The download list asks for its rows once it has joined the channel
    // and listens to the signals: what was held for it can go now.
    if (holder)
        holder->pageJoined();
}

HttpDownLoader *DownloadBridge::findTask(const QString &id) const
{
    // Without a holder every lookup fails, so the slots that start from findTask do nothing.
    return holder ? holder->findTask(id) : nullptr;
}

// QStringBuilder joins the three parts into one string: formatSizeUnit(1.5, "KB") gives "1.5 KB".
QString DownloadBridge::formatSizeUnit(double value, const QString &unit)
{
    // One allocation: the page's list formats thousands of these.
    return QString::number(value, 'f', 1) % QLatin1Char(' ') % unit;
}

QString DownloadBridge::formatFileSize(qint64 bytes)
{
    // Binary steps of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB", 1048576 gives "1.0 MB", and
    // anything from 1024 TB up stays in TB.
    const qint64 KB = 1024;
    const qint64 MB = KB * 1024;
    const qint64 GB = MB * 1024;
    const qint64 TB = GB * 1024;
    if (bytes < KB)
        return QString::number(bytes) % QLatin1String(" B");
    if (bytes < MB)
        return formatSizeUnit(double(bytes) / KB, QStringLiteral("KB"));
    if (bytes < GB)
        return formatSizeUnit(double(bytes) / MB, QStringLiteral("MB"));
    if (bytes < TB)
        return formatSizeUnit(double(bytes) / GB, QStringLiteral("GB"));
    return formatSizeUnit(double(bytes) / TB, QStringLiteral("TB"));
}

void DownloadBridge::open_url(QString url)
{
    qDebug() << "DownloadBridge open_url url=" << logtext::cut(url);
    emit holder->signal_openurl(url);
}

void DownloadBridge::log_status(bool status)
{
    qDebug() << "DownloadBridge log_status=" << status;
    emit sig_log_status(status);
}

void DownloadBridge::msg_logout()
{
    qDebug() << "DownloadBridge msg_logout=";
    emit sig_msg_logout();
}

void DownloadBridge::open_browser_url(QString url)
{
    qDebug() << "DownloadBridge open_browser_url url=" << logtext::cut(url);
    // The page's text must not reach the system's handlers for local files
    // or other schemes.
    const QUrl parsed = QUrl::fromUserInput(url);
    // fromUserInput adds http to a bare host such as example.com and turns a local path into a
    // file URL, which the scheme test then refuses; the scheme is compared in lower case.
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qDebug() << "DownloadBridge open_browser_url refused:" << logtext::cut(url);
        return;
    }
    QDesktopServices::openUrl(parsed);
}

void DownloadBridge::setUid(QString uid)
{
    qDebug() << "DownloadBridge setUid uid=" << uid;
    holder->setUserUid(uid);
    // The holder is told the new uid both directly and through its update signal, with an empty
    // first argument.
    emit holder->signal_update_user_info(QString(), uid);
}

void DownloadBridge::send_web_message(QString message)
{
    qDebug() << "DownloadBridge send_web_message=" << logtext::message(message);
    emit holder->signal_web_message(message);
}

void DownloadBridge::start_batch_operation()
{
    qDebug() << "DownloadBridge start_batch_operation";
    holder->startBatchOperation();
}

void DownloadBridge::end_batch_operation()
{
    qDebug() << "DownloadBridge end_batch_operation";
    holder->endBatchOperation();
}

void DownloadBridge::priority_download(QString id)
{
    qDebug() << "DownloadBridge priority_download id=" << logtext::cut(id);
    holder->priority_download(id);
}

QString DownloadBridge::load_list()
{
    // Reading the list counts as the page having joined, so the holder is told before the rows are
    // built.
    pageReadsList();
    return m_taskList.build(holder->downloadList());
}

void DownloadBridge::start_download(QString id)
{
    qDebug() << "DownloadBridge start_download id=" << logtext::cut(id);
    HttpDownLoader *task = findTask(id);
    if (!task)
        return;
    qDebug() << "DownloadBridge start_download downloader->m_info.state=" << task->m_info.state;
    // Only a paused task is started; a request for a task in any other state is logged and
    // ignored.
    if (task->m_info.state == State_Paused)
        holder->startDownload(task);
}

void DownloadBridge::stop_download(QString id)
{
    qDebug() << "DownloadBridge stop_download id=" << logtext::cut(id);
    HttpDownLoader *task = findTask(id);
    if (!task)
        return;
    qDebug() << "DownloadBridge stop_download downloader->m_info.state=" << task->m_info.state;
    // Unlike start and retry, pause is passed on whatever the task's state.
    holder->pauseDownload(task);
}

void DownloadBridge::retry_download(QString id)
{
    qDebug() << "DownloadBridge retry_download id=" << logtext::cut(id);
    HttpDownLoader *task = findTask(id);
    if (!task)
        return;
    qDebug() << "DownloadBridge retry_download downloader->m_info.state=" << task->m_info.state;
    // Retry acts on a failed task only, and starts it the same way as a paused one.
    if (task->m_info.state == State_Failed)
        holder->startDownload(task);
}

QString DownloadBridge::get_user_status(QString uid)
{
    Q_UNUSED(uid);
    qDebug() << "DownloadBridge get_user_status holder->m_usertang=" << holder->m_usertang;
    // An empty m_usertang reads as "free"; the uid argument is not consulted.
    return holder->m_usertang.isEmpty() ? QStringLiteral("free") : holder->m_usertang;
}

void DownloadBridge::del_download(QString id)
{
    qDebug() << "DownloadBridge del_download id=" << logtext::cut(id);
    if (HttpDownLoader *task = findTask(id))
        holder->deleteDownload(task);
}

void DownloadBridge::del_download_file(QString id)
{
    qDebug() << "DownloadBridge del_download_file id=" << logtext::cut(id);
    if (HttpDownLoader *task = findTask(id))
        holder->deleteDownload_file(task);
}

void DownloadBridge::open_download(QString id)
{
    qDebug() << "DownloadBridge open_download id=" << logtext::cut(id);
    HttpDownLoader *task = findTask(id);
    if (!task)
        return;
    qDebug() << "DownloadBridge open_download savefile=" << task->m_info.savefile;
    // Opens the folder holding the saved file, not the file itself.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFileInfo(task->m_info.savefile).absolutePath()));
}

void DownloadBridge::play_download(QString id)
{
    qDebug() << "DownloadBridge play_download id=" << logtext::cut(id);
    if (HttpDownLoader *task = findTask(id))
        holder->play_download_video(task->m_info);
}

QString DownloadBridge::alert_one(QString id)
{
    qDebug() << "DownloadBridge alert_one id=" << logtext::cut(id);
    HttpDownLoader *task = findTask(id);
    if (!task)
        return QString();
    const QString popup = holder->popupData();
    if (popup.isEmpty())
        return QString();
    // The holder's popup text must parse as a JSON object; home_url and uid are then set on it,
    // replacing any keys of those names, and it is returned compact.
    const QJsonDocument doc = QJsonDocument::fromJson(popup.toUtf8());
    if (doc.isNull() || !doc.isObject()) {
        qDebug() << "DownloadBridge alert_one Error parsing JSON.";
        return QString();
    }
    QJsonObject o = doc.object();
    o.insert(QStringLiteral("home_url"), global_url_trans);
    o.insert(QStringLiteral("uid"), task->m_info.uid);
    const QString result = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    qDebug() << "DownloadBridge alert_one Final Result:" << result;
    return result;
}

void DownloadBridge::clean_up()
{
    qDebug() << "DownloadBridge clean_up.";
    holder->cleanup();
}

void DownloadBridge::clean_up_file()
{
    qDebug() << "DownloadBridge clean_up_file.";
    holder->cleanup_file();
}

void DownloadBridge::start_all()
{
    qDebug() << "DownloadBridge start_all";
    emit holder->startAllRequested();
}

void DownloadBridge::pause_all()
{
    qDebug() << "DownloadBridge pause_all";
    emit holder->pauseAllRequested();
}

void DownloadBridge::delete_all(bool deleteLocalFiles)
{
    qDebug() << "DownloadBridge delete_all deleteLocalFiles:" << deleteLocalFiles;
    emit holder->deleteAllRequested(deleteLocalFiles);
}

void DownloadBridge::clear_all_records(bool deleteLocalFiles)
{
    qDebug() << "DownloadBridge clear_all_records deleteLocalFiles:" << deleteLocalFiles;
    emit holder->clearAllRecordsRequested(deleteLocalFiles);
}

void DownloadBridge::update_ui()
{
    // The page's explicit refresh also counts as joining, and the refresh itself is still dropped
    // while the window is hidden.
    pageReadsList();
    refreshList();
}

bool DownloadBridge::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == holder) {
        // Starting only when inactive keeps a repeated Show from restarting the 500 ms interval.
        if (event->type() == QEvent::Show && !m_uiTimer.isActive())
            m_uiTimer.start();
        else if (event->type() == QEvent::Hide && !holder->isVisible()) // not for a minimised one
            m_uiTimer.stop();
    }
    // The event is always passed on; the filter only watches.
    return QObject::eventFilter(watched, event);
}

void DownloadBridge::prepareList()
{
    m_taskList.build(holder->downloadList());
}

void DownloadBridge::refreshList()
{
    // Both the timer and update_ui come through here, so nothing reaches the page while the window
    // is not visible.
    if (holder && holder->isVisible())
        emit list_change();
}

void DownloadBridge::get_download_path()
{
    qDebug() << "DownloadBridge get_download_path";
    // The path goes back to the page as a signal rather than as a return value.
    const QString path = holder->getDownloadPath();
    qDebug() << "DownloadBridge get_download_path result:" << logtext::cut(path);
    emit downloadPathReceived(path);
}

void DownloadBridge::set_download_path(QString path)
{
    qDebug() << "DownloadBridge set_download_path path=" << logtext::cut(path);
    holder->setDownloadPath(path);
}

void DownloadBridge::select_download_path()
{
    qDebug() << "DownloadBridge select_download_path";
    const QString path = holder->selectDownloadPath();
    qDebug() << "DownloadBridge select_download_path result:" << logtext::cut(path);
    emit downloadPathSelected(path);
}

void DownloadBridge::set_download_speed_limit(int limit)
{
    qDebug() << "DownloadBridge set_download_speed_limit:" << limit;
    holder->setDownloadSpeedLimit(limit);
}

void DownloadBridge::set_upload_speed_limit(int limit)
{
    qDebug() << "DownloadBridge set_upload_speed_limit:" << limit;
    holder->setUploadSpeedLimit(limit);
}

void DownloadBridge::get_speed_limits()
{
    qDebug() << "DownloadBridge get_speed_limits";
    const int d = holder->getDownloadSpeedLimit();
    const int u = holder->getUploadSpeedLimit();
    qDebug() << "DownloadBridge speed limits - download:" << d << "upload:" << u;
    // Emits the same signal that the holder's speedLimitsLoaded is forwarded to in the
    // constructor.
    emit speedLimitsReceived(d, u);
}

// ---------------------------------------------------------------- thumbnails

void DownloadBridge::requestThumbnail(QString fid)
{
    qDebug() << "[Thumbnail] requestThumbnail called for fid:" << logtext::cut(fid);
    {
        // The cache and the pending set are read and changed only under this mutex.
        QMutexLocker lock(&m_thumbnailMutex);
        const QString cached = m_thumbnailCache.value(fid);
        // An empty cached text reads as no entry, so a fid once marked unavailable is looked up
        // again on its next request.
        if (!cached.isEmpty()) {
            qDebug() << "[Thumbnail] Found in cache, emitting thumbnailReady for fid:" << logtext::cut(fid);
            // The lock is released before emitting so that a slot called directly can request
            // again without blocking on the same mutex.
            lock.unlock();
            emit thumbnailReady(fid, cached);
            return;
        }
        // A second request while a load runs returns without a signal; the answer to the first
        // serves both.
        if (m_pendingThumbnails.value(fid, false)) {
            qDebug() << "[Thumbnail] Request already pending for fid:" << logtext::cut(fid);
            return;
        }
        // Marked pending before the file check, so concurrent requests for the same fid stop at
        // the check above.
        m_pendingThumbnails.insert(fid, true);
    }
    if (!hasThumbnail(fid)) {
        qDebug() << "[Thumbnail] No thumbnail file, emitting thumbnailNotAvailable for fid:" << logtext::cut(fid);
        {
            QMutexLocker lock(&m_thumbnailMutex);
            m_pendingThumbnails.remove(fid);
        }
        emit thumbnailNotAvailable(fid);
        return;
    }
    qDebug() << "[Thumbnail] Starting async load for fid:" << logtext::cut(fid);
    // Counted before the task is queued, so the destructor already waits for a load that has not
    // begun.
    m_runningThumbnailTasks.ref();
    // The task gets this object and the counter; priority 0 is the pool's default.
    QThreadPool::globalInstance()->start(new ThumbnailLoadTask(fid, this, &m_runningThumbnailTasks), 0);
}

bool DownloadBridge::hasThumbnail(QString fid)
{
    qDebug() << "[Thumbnail] hasThumbnail called for fid:" << logtext::cut(fid);
    const QString path = getThumbnailPath(fid);
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    qDebug() << "[Thumbnail] File exists:" << exists << "path:" << path;
    return exists;
}

QString DownloadBridge::getThumbnailPath(QString fid)
{
    return ThumbnailLoadTask::coverPath(fid);
}

void DownloadBridge::handleThumbnailLoaded(QString fid, QImage image)
{
    qDebug() << "[Thumbnail] handleThumbnailLoaded for fid:" << logtext::cut(fid);
    if (image.isNull()) {
        qDebug() << "[Thumbnail] Pixmap is null for fid:" << logtext::cut(fid);
        // A null image takes the same path as a missing file: pending cleared, unavailable
        // signalled.
        handleThumbnailNotAvailable(fid);
        return;
    }
    const QString text = pixmapToBase64(QPixmap::fromImage(image));
    if (text.isEmpty()) {
        qDebug() << "[Thumbnail] Failed to convert pixmap to base64 for fid:" << logtext::cut(fid);
        handleThumbnailNotAvailable(fid);
        return;
    }
    {
        QMutexLocker lock(&m_thumbnailMutex);
        // Caching and clearing pending in one locked step means a request after this point is
        // served from the cache.
        m_thumbnailCache.insert(fid, text);
        m_pendingThumbnails.remove(fid);
    }
    qDebug() << "[Thumbnail] Emitting thumbnailReady for fid:" << logtext::cut(fid) << "data size:" << text.size()
             << "bytes";
    emit thumbnailReady(fid, text);
}

void DownloadBridge::handleThumbnailNotAvailable(QString fid)
{
    qDebug() << "[Thumbnail] handleThumbnailNotAvailable for fid:" << logtext::cut(fid);
    {
        QMutexLocker lock(&m_thumbnailMutex);
        m_pendingThumbnails.remove(fid);
        m_thumbnailCache.insert(fid, QString());
    }
    emit thumbnailNotAvailable(fid);
}

QString DownloadBridge::pixmapToBase64(QPixmap pixmap)
{
    if (pixmap.isNull())
        return QString();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoded as JPEG at quality 85 into an in-memory buffer; the base64 text carries no data:
    // prefix, and any failure gives an empty string, which the caller treats as unavailable.
    if (!pixmap.save(&buffer, "JPEG", 85)) {
        qDebug() << "[Thumbnail] Failed to save pixmap to JPEG";
        return QString();
    }
    return QString::fromLatin1(bytes.toBase64());
}
