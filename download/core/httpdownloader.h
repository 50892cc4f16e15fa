#pragma once
// One download task over HTTP: ranged GETs appended to the save file, resumed
// from the bytes on disk, descrambled on the way, read through a speed limit.

#include "records.h"
#include "retrybudget.h"
#include "serveraway.h"
#include "speedbudget.h"
#include "transferanswer.h"
#include "transferspeed.h"
#include "transfervalidators.h"

#include <QBasicTimer>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QMap>
#include <QObject>
#include <QString>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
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

    // Answers in a row that leave the file no larger before the task fails.
    static constexpr int MaxEmptyAnswers = RetryBudget::MaxInRow;
    // A request that brings no byte for this long is given up and asked again.
    static constexpr int DefaultStallTimeoutMs = 30000;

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

    // The stall time-out of this loader, and the one new loaders take.
    void setStallTimeoutMs(int ms) { m_stallTimeoutMs = ms; }
    static void setDefaultStallTimeoutMs(int ms);
    // The server-away rule new loaders take (tests shorten its times).
    static void setDefaultAwayLimits(const ServerAway::Limits &limits);

    // Why the task last failed; empty while it has not.
    QString lastError() const { return m_lastError; }

    // Header text of a task ("[{"key": k, "value": v}, ...]") as a name map.
    static QMap<QString, QString> parseHeadersJson(const QString &text);
    static QMap<QString, QString> headersFromJsonArray(const QJsonArray &array);

    DownloadInfo m_info;
    bool m_changed = false;
    int m_priority = 0;
    // The first open empties whatever the save path holds: a new task never
    // continues a file it did not write.
    bool m_replaceFile = false;

signals:
    void error(QString errorString, HttpDownLoader *downloader);
    void readyWrite(HttpDownLoader *downloader, qint64 readnum, qint64 totalsize);
    void readyWriteId(QString id, qint64 readnum, qint64 totalsize);
    void downFinished(HttpDownLoader *downloader);

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void onReplyFinished();
    void onReadyReadWithLimit();
    void slot_get_video_url(MagnetVideo video);
    void onSpeedResetTimeout();
    void onControlledReadTimeout();
    void onSizeProbeFinished();

private:
    // Outcome of looking at an answer's status line and headers.
    enum class ReplyCheck { Pending, Accepted, NotData, Rejected };

    void realstart();
    void beginTransfer(bool probe);
    void continueFromDisk();
    void get_video_url();
    void setUrl(const QString &url);
    bool openFile(const QString &path);
    bool truncateFile();
    QNetworkRequest fileRequest() const;
    void requestFile();
    void learnServerSize();
    void askServerTotal();
    TransferAnswer::Transfer transferNow() const;
    void onUnsatisfiable(qint64 serverTotal);
    void startOverChanged(const QString &how);
    void retryOrFail(const QString &reason);
    void askAgainWhileAway(const QString &reason, qint64 retryAfterMs = -1);
    void startRetryTimer(qint64 delayMs);
    void checkStall();
    bool processDownloadData(const QByteArray &data);
    ReplyCheck checkReply(QNetworkReply *reply);
    void endReply(QNetworkReply *reply);
    void updateSpeedAndProgress();
    void handleFileSizeMismatch(const QString &reason = QString());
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
    QNetworkReply *finishedCurrentReply();
    void releaseFinishedReply(QNetworkReply *reply);

    bool m_totalSizeKnown = false;
    TransferSpeed m_speed;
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
    // Bounds the re-requests of one start; 416 answers met in it.
    RetryBudget m_retry;
    // While the server is away (failed connections, silences, "not now"
    // statuses): how long the transfer asks again without a new byte.
    ServerAway m_away;
    int m_unsatisfiable = 0;
    // The version of the file the bytes on disk belong to (read from the
    // store at the first start).
    TransferValidators m_validators;
    bool m_validatorsLoaded = false;
    // The version of the bytes on disk is known: this loader began them, or
    // the store kept their validators.
    bool m_versionKnown = false;
    // A basic timer: a list of thousands of idle tasks holds no timer objects.
    QBasicTimer m_retryTimer;
    // The next ask goes out no earlier: a server's Retry-After is a least
    // wait, and a timer may fire early.
    QDeadlineTimer m_retryDue;
    // Why the server counts as away, for the text when the task gives up.
    QString m_awayReason;
    // The last byte of the request in flight arrived at this time.
    qint64 m_lastDataMs = 0;
    int m_stallTimeoutMs = DefaultStallTimeoutMs;
    // What the file looked like when this loader last closed it (device,
    // inode, size, modification time): a file put in its place, or changed,
    // while it was closed is not continued.
    struct FileStamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        bool valid() const { return inode != 0; }
        bool operator==(const FileStamp &o) const
        {
            return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
        }
        bool operator!=(const FileStamp &o) const { return !(*this == o); }
    };
    static FileStamp stampOf(const QString &path);
    void closeFile();
    FileStamp m_stamp;
    QString m_lastError;

    // Speed limiter.
    SpeedBudget m_budget;
    QTimer *m_windowTimer = nullptr;
    QTimer *m_readTimer = nullptr;
    bool m_inRead = false;
    // The request in flight has finished with more bytes waiting than the
    // window allowed: the paced reads take them, then its end is handled.
    bool m_draining = false;
};
