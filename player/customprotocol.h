#pragma once

// A read-only libmpv stream source for one HTTP(S) URL. libmpv calls the five
// static callbacks on its own threads; the bytes are fetched with ranged GETs
// on the GUI thread and handed over through a buffer guarded by one mutex.
// Scrambled streams are XORed with 0x01 on delivery.

#include "bytequeue.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEvent>
#include <QMap>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>

#include <mpv/stream_cb.h>

class QNetworkAccessManager;

class CustomProtocol : public QObject
{
    Q_OBJECT

public:
    // How many polling rounds each callback waits at most (1 ms rounds for a
    // seek, 2 ms rounds for read and size). Tests shorten them.
    struct PollLimits
    {
        int seekRounds = 5000;
        int readRounds = 5000;
        int sizeRounds = 5000;
        qint64 bufferCap = 52428800; // 50 MiB
    };

    CustomProtocol(QUrl url, QMap<QString, QString> headers, bool is_encrypted, qint64 filesize,
                   QString protocol);
    ~CustomProtocol() override;

    // Withdraws the object for good: every waiting callback returns, and every
    // later callback (a reopen included) answers with an error at once.
    void finish();
    bool isFinished() const { return m_finished.load(); }
    // True once libmpv has closed every stream it opened on this object, so
    // nothing of libmpv can reach it any more (it is never opened again after
    // finish()).
    bool wasOpenedAndClosed() const;
    bool isOpen() const;

    void setPollLimits(const PollLimits &limits);
    qint64 totalSize() const { return total_size.load(); }
    // Bytes fetched and not yet delivered.
    qint64 bufferedBytes() const { return m_bufferSize.load(); }
    QString protocolName() const { return protocol; }

    static int open_fn(void *user_data, char *uri, mpv_stream_cb_info *info);
    static int64_t read_fn(void *cookie, char *buf, uint64_t nbytes);
    static int64_t seek_fn(void *cookie, int64_t offset);
    static int64_t size_fn(void *cookie);
    static void close_fn(void *cookie);

protected:
    bool event(QEvent *e) override;

signals:
    void createNetworkManagerSignal();
    // From libmpv's thread to the GUI thread.
    void releaseReplySignal();
    void pullSignal();

private slots:
    void onNetworkReply();
    void onReadyRead();
    void onNetworkError(QNetworkReply::NetworkError code);
    void createNetworkManagerSlot();
    void logStatus(QString operation);
    void releaseReply();
    void pullFromReply();

private:
    static constexpr QEvent::Type RequestEvent = QEvent::Type(QEvent::User + 0x51);

    int64_t doRead(char *buf, uint64_t nbytes);
    int64_t doSeek(int64_t offset);
    int64_t doSize();
    void requestFrom(qint64 at); // under m_mutex
    void dropReply(bool abortNow = true); // GUI thread
    bool checkResponse(QNetworkReply *r);
    void drain();
    void failCurrent(const char *why);

    std::atomic<bool> is_closed{true};
    std::atomic<bool> is_error{false};
    std::atomic<bool> is_seeking{false};
    QMutex m_mutex;
    std::atomic<qint64> total_size{0};
    const bool is_encrypted;
    QUrl url;
    const QMap<QString, QString> headers;
    QNetworkAccessManager *manager = nullptr;
    QPointer<QNetworkReply> reply;
    ByteQueue buffer;
    std::atomic<qint64> offset{0}; // first byte of the current range
    QElapsedTimer *elapsed = nullptr;
    std::atomic<quint32> seekCount{0};
    std::atomic<quint32> readCount{0};
    std::atomic<quint32> networkErrorCount{0};
    const QString protocol;

    // Under m_mutex: the stream position of the buffer's first byte, and the
    // request generations (wanted by the last seek or
    // open, issued by the GUI thread). Bytes and failures of a request that
    // is no longer the wanted one are ignored.
    qint64 m_readPos = 0;
    quint64 m_wanted = 0;
    quint64 m_issued = 0;
    bool m_atEnd = false;     // positioned at the total: reads answer 0
    bool m_replyDone = false; // the current reply ended cleanly and is drained
    qint64 m_dropAhead = 0;   // bytes still to arrive that a forward seek skipped

    // GUI thread only: what the current response needs done to its body.
    bool m_checked = false;
    bool m_rejected = false;
    qint64 m_skip = 0;        // body bytes before the wanted offset
    qint64 m_expected = -1;   // body bytes the response promised, -1 unknown
    qint64 m_received = 0;    // body bytes taken from the current reply

    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_pullPending{false};
    std::atomic<bool> m_sizeSettled{false};
    std::atomic<qint64> m_bufferSize{0};
    std::atomic<qint64> m_lastDump{0};
    std::atomic<int> m_openCount{0};
    std::atomic<int> m_closeCount{0};
    std::atomic<int> m_seekRounds{5000};
    std::atomic<int> m_readRounds{5000};
    std::atomic<int> m_sizeRounds{5000};
    std::atomic<qint64> m_bufferCap{52428800};
};
