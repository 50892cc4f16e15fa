#pragma once
// The signed-in user's download tasks: the list (newest first), the waiting
// queue with at most three tasks downloading, and the per-user speed limit
// shared among running tasks. The rows are kept by TaskStore, the folder
// and the limits by DownloadSettings.
// A web view that is never shown; it is a top-level window of its own so its
// close event pauses the running transfers.

#include "downloadsettings.h"
#include "records.h"
#include "waitingqueue.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QString>
#include <QWebEngineView>

#include <functional>

class HttpDownLoader;
class QTimer;
class RequestCommon;
class TaskStore;

class DownloadManage : public QWebEngineView
{
    Q_OBJECT

public:
    static constexpr int MaxActiveDownloads = 3;
    static constexpr qint64 AddSpacingMs = 500;
    // A downloading task's row is brought up to date at least this often.
    static constexpr qint64 StoreProgressMs = 5000;

    explicit DownloadManage(QWidget *parent = nullptr);
    ~DownloadManage() override;

    // Task list and queue.
    void addDownload(DownloadInfo info);
    void addSimpleVideoDownload(SimpleVideo video);
    void startDownload(HttpDownLoader *task);
    void pauseDownload(HttpDownLoader *task);
    void deleteDownload(HttpDownLoader *task);
    void deleteDownload_file(HttpDownLoader *task);
    void priority_download(QString id);
    void startBatchOperation();
    void endBatchOperation();
    void processBatchOperations(const std::function<void(HttpDownLoader *)> &action,
                                const std::function<bool(HttpDownLoader *)> &filter);
    void updateDownloadMagnet(MagnetVideo video);
    void setUserUid(QString uid);
    void play_download_video(DownloadInfo info);
    bool check_download_video(QString fid);

    // Services for the main window and the bridge.
    void setPopupData(QString popdata, PopupsType type);
    int getTotalDownloadSpeed();
    void cleanup();
    void cleanup_file();
    void stopAllAndSave();

    // Folder and limits.
    QString getDownloadPath();
    void setDownloadPath(QString path);
    QString selectDownloadPath();
    void setDownloadSpeedLimit(int limit);
    void setUploadSpeedLimit(int limit);
    int getDownloadSpeedLimit();
    int getUploadSpeedLimit();
    void startSpeedMonitor();
    void updateSpeedControl();
    static int calculateFairLimit(int limitKB, int activeCount);

    // Read access for the bridge and the floating window.
    // Each of these waits for a list still being read from the store.
    const QList<HttpDownLoader *> &downloadList() { return tasks(); }
    HttpDownLoader *findTask(const QString &id);
    // The task whose save file is path, if any.
    HttpDownLoader *taskHoldingPath(const QString &path);
    QStringList waitingQueueIds() const { return m_waitingQueue.ids(); }
    bool isBatchMode() const { return m_batchMode; }
    QString userUid() const { return m_uid; }
    QString storagePath() const { return m_settings.storagePath(); }
    QString popupData() const { return m_popupData; }
    int getActiveDownloadCount();

    // The download page is on the channel and hears the notices: those
    // raised before it came are said now.
    void pageJoined();

    // The user's tier word as the service reports it (empty until known).
    QString m_usertang;
    // The site page's current address, written by the main window.
    QString m_mainPageUrl;
    // Token of the completion report; the task's own token is used when empty.
    QString m_token;

signals:
    void signal_openurl(QString openurl);
    void signal_open_download_url(SimpleVideo video, bool is_reset);
    void signal_download_list_change();
    // A user's list has been read from the store and is in use.
    void signal_download_list_loaded();
    // A notice for the download page; the main window relays it through the
    // bridge. The manager itself raises none yet.
    void signal_download_alert_sig(QString popup, QString uid, QString phone, QString fid, QString homeurl);
    void signal_update_user_info(QString token, QString uid);
    // The user changed and that user's stored limits (KB/s, -1 for none)
    // now apply; a page that asked before the user was known got -1.
    void speedLimitsLoaded(int downloadLimit, int uploadLimit);
    void signal_web_message(QString message);
    void jump_downloading();
    void jump_downloaded();
    void report_message(QString message);
    // pool.db was found damaged and replaced by an empty file: other tables
    // kept there must be made again.
    void signal_store_reset();
    void startAllRequested();
    void pauseAllRequested();
    void deleteAllRequested(bool deleteLocalFiles);
    void clearAllRecordsRequested(bool deleteLocalFiles);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onError(QString errorString, HttpDownLoader *downloader);
    void onReadyWrite(HttpDownLoader *downloader, qint64 readnum, qint64 totalsize);
    void onDownFinished(HttpDownLoader *downloader);
    void onStartAllRequested();
    void onPauseAllRequested();
    void onDeleteAllRequested(bool deleteLocalFiles);
    void onClearAllRecordsRequested(bool deleteLocalFiles);
    void onSpeedMonitorTimeout();

private:
    void addToWaitingQueue(HttpDownLoader *task);
    void removeFromWaitingQueue(const QString &id);
    HttpDownLoader *takeNextFromWaitingQueue();
    void promoteInWaitingQueue(const QString &id);
    void startNextWaitingTask(bool force);

    void listenTo(HttpDownLoader *task);
    void stopQuietly(HttpDownLoader *task);
    void removeTask(HttpDownLoader *task, bool removeFile, const char *logPrefix);
    void removeFinishedTasks(bool removeFiles);

    // Task rows, kept by m_store; the task benchmark fills them through insertDB.
    friend class TaskTableSeed;
    void initDB();
    void loadDB();
    void insertDB(DownloadInfo info);
    void updateDB(DownloadInfo info);
    void deleteDB(QString id);
    void saveAllDB();
    // Writes the task's row now (state and sizes).
    void storeTask(HttpDownLoader *task);

    // Sets a task downloading and notes it among the running ones.
    void setDownloading(HttpDownLoader *task);
    // The tasks downloading now, from m_running.
    QList<HttpDownLoader *> runningTasks();
    QList<QPointer<HttpDownLoader>> m_running;

    // The list, once read: every use goes through tasks().
    QList<HttpDownLoader *> &tasks();
    void adoptPendingRows();
    QList<HttpDownLoader *> m_tasks;
    WaitingQueue m_waitingQueue;
    QString m_uid;
    qint64 m_lastAddTime = 0;
    bool m_batchMode = false;
    int m_batchCount = 0;

    QString m_appDir;
    DownloadSettings m_settings;
    int m_downloadLimit = -1;
    int m_uploadLimit = -1;
    QTimer *m_speedTimer = nullptr;

    TaskStore *m_store = nullptr;
    // When each task's row was last written, by id.
    QHash<QString, qint64> m_storedAt;
    // The total each task's row was last written with, by id.
    QHash<QString, qint64> m_storedTotal;
    RequestCommon *m_requestCommon = nullptr;
    QString m_popupData;
};
