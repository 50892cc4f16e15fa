#pragma once
// The download page's web-channel object ("bridge"): the page's calls become
// calls of DownloadManage, answers come back as results or signals. Also the
// page's thumbnails, loaded off the GUI thread.

#include "records.h"
#include "tasklistjson.h"

#include <QAtomicInt>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QTimer>

class DownloadManage;
class HttpDownLoader;

class DownloadBridge : public QObject
{
    Q_OBJECT

public:
    static constexpr int ThumbnailSize = 48;
    static constexpr int MaxPoolThreads = 4;

    explicit DownloadBridge(DownloadManage *holder);
    ~DownloadBridge() override;

    static QString formatFileSize(qint64 bytes);
    static QString formatSizeUnit(double value, const QString &unit);

public slots:
    void open_url(QString url);
    void log_status(bool status);
    void msg_logout();
    void open_browser_url(QString url);
    void setUid(QString uid);
    void send_web_message(QString message);
    void start_batch_operation();
    void end_batch_operation();
    void priority_download(QString id);
    QString load_list();
    void start_download(QString id);
    void stop_download(QString id);
    void retry_download(QString id);
    QString get_user_status(QString uid);
    void del_download(QString id);
    void del_download_file(QString id);
    void open_download(QString id);
    void play_download(QString id);
    QString alert_one(QString id);
    void clean_up();
    void clean_up_file();
    void start_all();
    void pause_all();
    void delete_all(bool deleteLocalFiles);
    void clear_all_records(bool deleteLocalFiles);
    void update_ui();
    void get_download_path();
    void set_download_path(QString path);
    void select_download_path();
    void set_download_speed_limit(int limit);
    void set_upload_speed_limit(int limit);
    void get_speed_limits();

    // Thumbnails.
    void requestThumbnail(QString fid);
    bool hasThumbnail(QString fid);
    QString getThumbnailPath(QString fid);

signals:
    void show_popup_sig(QString popup, QString uid, QString phone, QString fid);
    void list_change();
    void alert_sig(QString popup, QString uid, QString phone, QString fid, QString homeurl);
    void jump_downloading();
    void jump_downloaded();
    void jump_feedback();
    void jump_svip();
    void jump_vip();
    void player_error();
    void report_message(QString message);
    void sig_msg_logout();
    void sig_log_status(bool status);
    void downloadPathReceived(QString path);
    void downloadPathSelected(QString path);
    void speedLimitsReceived(int downloadLimit, int uploadLimit);
    void thumbnailReady(QString fid, QString base64Data);
    void thumbnailNotAvailable(QString fid);

private slots:
    // Results of a load, called by the task by name. Not public: the web
    // channel publishes public slots only, and no page may call these.
    // The task hands over an image because pixmaps belong to the GUI thread.
    void handleThumbnailLoaded(QString fid, QImage image);
    void handleThumbnailNotAvailable(QString fid);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString pixmapToBase64(QPixmap pixmap);
    HttpDownLoader *findTask(const QString &id) const;
    void pageReadsList();
    void refreshList();
    void prepareList();

    DownloadManage *holder;
    QTimer m_uiTimer;
    TaskListJson m_taskList;

    QHash<QString, QString> m_thumbnailCache;
    QMutex m_thumbnailMutex;
    QHash<QString, bool> m_pendingThumbnails;
    // Loads started and not yet finished; the destructor waits for zero.
    QAtomicInt m_runningThumbnailTasks;
};
