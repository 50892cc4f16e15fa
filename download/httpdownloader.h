#pragma once
// One download task over HTTP: ranged GETs appended to the save file, resumed
// from the bytes on disk, descrambled on the way, read through a speed limit.

#include "records.h"
#include "speedbudget.h"

#include <QJsonArray>
#include <QMap>
#include <QObject>
#include <QString>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class RequestCommon;

class HttpDownLoader : public QObject
{
    Q_OBJECT

public:
    enum Status {
        StatusNew = 0,
        StatusDownloading = 1,
        StatusPaused = 2,
        StatusFinished = 3,
        StatusStopped = 4,
        StatusFailed = 5,
    };

    // Consecutive answers without a single new byte before the task fails.
    static constexpr int MaxEmptyAnswers = 5;

    explicit HttpDownLoader(QObject *parent = nullptr);
    ~HttpDownLoader() override;

    void start();
    void pause();
    void resume();
    void stop();

    int getStatus() const { return m_status; }
    QString getFid() const { return m_info.fid; }
    qint64 getTotalSize() const { return m_nTotalSize; }
    qint64 getSpeed() const;
    qint64 getProgress();

    void setSpeedLimit(int kbps);
    const SpeedBudget &speedBudget() const { return m_budget; }

    // Header text of a task ("[{"key": k, "value": v}, ...]") as a name map.
    static QMap<QString, QString> parseHeadersJson(const QString &text);
    static QMap<QString, QString> headersFromJsonArray(const QJsonArray &array);

    // "bytes a-b/total" (total may be "*"); -1 for a part that is missing.
    struct ContentRange
    {
        bool valid = false;
        qint64 start = -1;
        qint64 end = -1;
        qint64 total = -1;
    };
    static ContentRange parseContentRange(const QByteArray &value);

    DownloadInfo m_info;
    bool m_changed = false;
    int m_priority = 0;

signals:
    void error(QString errorString, HttpDownLoader *downloader);
    void readyWrite(HttpDownLoader *downloader, qint64 readnum, qint64 totalsize);
    void readyWriteId(QString id, qint64 readnum, qint64 totalsize);
    void downFinished(HttpDownLoader *downloader);

private slots:
    void onReplyFinished();
    void onReadyReadWithLimit();
    void slot_get_video_url(MagnetVideo video);
    void onSpeedResetTimeout();
    void onControlledReadTimeout();

private:
    // Outcome of looking at an answer's status line and headers.
    enum class ReplyCheck { Pending, Accepted, NotData, Rejected };

    void realstart();
    void get_video_url();
    void setUrl(const QString &url);
    bool openFile(const QString &path);
    void requestFile();
    void scheduleRequest();
    bool processDownloadData(const QByteArray &data);
    ReplyCheck checkReply(QNetworkReply *reply);
    void updateSpeedAndProgress();
    void handleFileSizeMismatch();
    void controlledRead();
    void updateReadBufferSize();
    void updateReadTimer();
    void startRequestTimers();
    void stopReadTimer();
    void ensureTransport();
    void releaseTransport();
    void finishTransfer();
    void failTransfer(const QString &text);
    void dropCurrentReply();
    bool countEmptyAnswer();

    bool m_totalSizeKnown = false;
    qint64 m_speed = 0;
    qint64 m_lastSpeedTime = 0;
    qint64 m_lastSpeedSize = 0;
    qint64 m_progress = 0;
    int m_status = StatusNew;
    qint64 m_nTotalSize = 0;
    QFile *m_file = nullptr;
    qint64 m_nCurrentDownloadSize = 0;
    qint64 m_requestStart = 0;
    QNetworkAccessManager *m_manager = nullptr;
    QString m_cUrlString;
    bool m_scrambled = false;
    QMap<QString, QString> m_extraHeaders;
    QNetworkReply *m_currentReply = nullptr;
    RequestCommon *m_requestCommon = nullptr;

    // Per request: its answer was checked and its bytes may be written;
    // how many bytes it brought.
    bool m_replyAccepted = false;
    qint64 m_replyBytes = 0;
    // Answers in a row that brought nothing; bounds the re-requests.
    int m_emptyAnswers = 0;
    QTimer *m_retryTimer = nullptr;

    // Speed limiter.
    SpeedBudget m_budget;
    QTimer *m_windowTimer = nullptr;
    QTimer *m_readTimer = nullptr;
    bool m_inRead = false;
};
