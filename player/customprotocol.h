#pragma once

// A read-only libmpv stream source for one HTTP(S) URL. libmpv calls the
// static callbacks on its own threads; the bytes are fetched with ranged GETs
// on a network thread of the object's own and handed over through a buffer
// guarded by one mutex, on which the callbacks wait. Scrambled streams are
// XORed with 0x01 on delivery.
//
// A response cut short, a connection that fails or stays silent and a server
// that says "not now" (429, 5xx) are asked again from the next byte still
// missing, with growing pauses, while the read waits: before the file's end a
// read never ends the stream because the network failed. Only an answer that
// cannot get better (403, 404, a changed file, ...) or a server away for
// longer than the give-up time fails the stream.

#include "bytequeue.h"
#include "serveraway.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>

#include <mpv/stream_cb.h>

class QNetworkAccessManager;
class QThread;
class QTimer;

class CustomProtocol : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int stallMs = 10000;     // no byte for this long: the request is made again
        int sizeWaitMs = 10000;  // how long size_fn waits for the length
        // While the server is away: the pauses, the Retry-After bound and
        // the give-up time (tests shorten them).
        ServerAway::Limits away;
        // A failure of a playing stream keeps the read waiting this long at
        // most for the player to end the file (libmpv would take the read's
        // -1 for the end of the file and play it again from its start).
        int failHoldMs = 10000;
        qint64 bufferCap = 52428800; // 50 MiB
    };
    // Sees every delivered (descrambled) run of bytes with its stream offset.
    using DeliveryObserver = std::function<void(const QString &protocol, qint64 pos, const char *data, qint64 n)>;

    CustomProtocol(QUrl url, QMap<QString, QString> headers, bool is_encrypted, qint64 filesize,
                   QString protocol);
    ~CustomProtocol() override;

    // Limits and observer taken by every object constructed afterwards
    // (tests shorten the time limits and check the bytes).
    static void setDefaultLimits(const Limits &limits);
    static Limits defaultLimits();
    static void setDeliveryObserver(DeliveryObserver observer);

    // Withdraws the object for good: every waiting callback returns, and every
    // later callback (a reopen included) answers with an error at once. The
    // network thread and its objects go at once; what libmpv may still call
    // stays until the object is deleted.
    void finish();
    // The stream failed (streamFailed) before the player has a file to end:
    // the read held for it answers -1 now, so libmpv fails the load.
    void releaseFailure();
    // False once the first answer showed a server that cannot serve ranges
    // (no Accept-Ranges, no length): libmpv then reads from the start.
    bool isSeekable() const { return m_seekable.load() != 0; }
    bool isFinished() const { return m_finished.load(); }
    // True once libmpv has closed every stream it opened on this object, so
    // nothing of libmpv can reach it any more (it is never opened again after
    // finish()).
    bool wasOpenedAndClosed() const;
    bool isOpen() const;
    // Where the stream stands: moves on with every open and seek, whether the
    // seek is served from the buffer, by skipping ahead or by a new request.
    quint64 requestGeneration() const;
    // The player started a seek that its cache cannot serve when the stream
    // stood at `since`. A read still waiting there on a silent server gives
    // way (-1), so that libmpv can move the stream instead of waiting on the
    // old place. Once libmpv has moved the stream (any seek since), the
    // waiting read is the seek's own and keeps waiting: giving way there
    // would end the file.
    void seekRequested(quint64 since);

    void setLimits(const Limits &limits);
    qint64 totalSize() const { return total_size.load(); }
    // Bytes fetched and not yet delivered.
    qint64 bufferedBytes() const { return m_bufferSize.load(); }
    QString protocolName() const { return protocol; }
    // Requests made so far, re-requests included.
    int requestCount() const { return m_requestCount.load(); }

    static int open_fn(void *user_data, char *uri, mpv_stream_cb_info *info);
    static int64_t read_fn(void *cookie, char *buf, uint64_t nbytes);
    static int64_t seek_fn(void *cookie, int64_t offset);
    static int64_t size_fn(void *cookie);
    static void close_fn(void *cookie);
    static void cancel_fn(void *cookie);

signals:
    void createNetworkManagerSignal();
    // The stream cannot go on: the server refused it, or every attempt to ask
    // again failed. From the network thread.
    void streamFailed(QString why);

private:
    // Network thread.
    void createNetworkManagerSlot();
    void onReadyRead(QNetworkReply *r);
    void onNetworkReply(QNetworkReply *r);
    void onNetworkError(QNetworkReply *r, QNetworkReply::NetworkError code);
    void issue(qint64 from, bool again);
    void dropReply(); // network thread
    bool checkResponse(QNetworkReply *r);
    void drain();
    void failCurrent(const QString &why);
    void tryAgain(const QString &why, qint64 retryAfterMs = -1);
    void stopNetwork();
    bool noteValidator(QNetworkReply *r);
    void checkStall();
    void releaseReply();
    void shutDownNetwork();
    void runOnNetwork(std::function<void()> f);

    void logStatus(QString operation);
    int64_t doRead(char *buf, uint64_t nbytes);
    int64_t doSeek(int64_t offset);
    int64_t doSize();
    void requestFrom(qint64 at); // under m_mutex

    std::atomic<bool> is_closed{true};
    std::atomic<bool> is_error{false};
    std::atomic<bool> is_seeking{false};
    QMutex m_mutex;
    QWaitCondition m_cond; // with m_mutex: bytes, failure, close, a new request
    std::atomic<qint64> total_size{0};
    const bool is_encrypted;
    QUrl url;
    const QMap<QString, QString> headers;
    QNetworkAccessManager *manager = nullptr;
    QPointer<QNetworkReply> reply;
    ByteQueue buffer;
    std::atomic<qint64> offset{0}; // first byte of the current range
    QElapsedTimer *m_elapsed = nullptr;
    std::atomic<quint32> seekCount{0};
    std::atomic<quint32> readCount{0};
    std::atomic<quint32> networkErrorCount{0};
    const QString protocol;

    QThread *m_thread = nullptr;
    QObject *m_net = nullptr; // lives on m_thread; context of the network work

    // Under m_mutex: the stream position of the buffer's first byte, and the
    // request generations (wanted by the last seek or open, issued by the
    // network thread). Bytes and failures of a request that is no longer the
    // wanted one are ignored.
    qint64 m_readPos = 0;
    quint64 m_wanted = 0;
    quint64 m_issued = 0;
    bool m_atEnd = false;     // positioned at the total: reads answer 0
    bool m_replyDone = false; // the current reply ended cleanly and is drained
    qint64 m_dropAhead = 0;   // bytes still to arrive that a forward seek skipped
    bool m_seekWake = false;  // the player seeks away from a waiting read
    bool m_readWaiting = false; // a read waits for bytes of wish m_wanted
    bool m_cancelled = false; // libmpv abandons the stream until it reopens it
    bool m_releasedForSeek = false; // a waiting read gave way to a seek
    quint64 m_moves = 0;      // opens and seeks so far
    bool m_holdFailure = false; // a failure keeps the read waiting for the player
    qint64 m_failedAt = 0;    // on m_elapsed, when the stream failed

    // Network thread only: the current response and its retries.
    bool m_checked = false;
    bool m_rejected = false;
    qint64 m_skip = 0;        // body bytes before the wanted offset
    qint64 m_expected = -1;   // body bytes the response promised, -1 unknown
    qint64 m_received = 0;    // body bytes taken from the current reply
    qint64 m_skipped = 0;     // of those, bytes before the wanted offset
    qint64 m_askedFrom = 0;   // the offset the current reply was asked for
    ServerAway m_away;        // re-requests since the last new byte; the host answered
    QUrl m_finalUrl;          // where the redirects of this stream led
    QString m_etag;           // the version the stream began with: the first
    QString m_lastModified;   // answer's ETag and Last-Modified
    QElapsedTimer m_sinceByte;
    QTimer *m_stallTimer = nullptr;
    QTimer *m_retryTimer = nullptr;
    QDeadlineTimer m_retryDue;  // the next ask goes out no earlier
    QString m_awayWhy;          // the last failure of the current run

    Limits m_limits;
    DeliveryObserver m_observer;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_pullPending{false};
    std::atomic<bool> m_sizeSettled{false};
    std::atomic<int> m_seekable{-1}; // -1 not known yet
    std::atomic<bool> m_networkStopped{false};
    std::atomic<qint64> m_bufferSize{0};
    std::atomic<qint64> m_lastDump{0};
    std::atomic<qint64> m_lastByteAt{-1000000}; // on m_elapsed
    std::atomic<int> m_openCount{0};
    std::atomic<int> m_closeCount{0};
    std::atomic<int> m_requestCount{0};
};
