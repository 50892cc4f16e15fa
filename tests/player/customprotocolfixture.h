// Shared by the CustomProtocol test programs: the stand-in service and the
// misbehaving stream server serving one random file, and a thread of the test
// playing libmpv's part (the callbacks) while the test's own thread runs the
// event loop that the protocol's requests live on.
#pragma once

#include "bytequeue.h"
#include "customprotocol.h"
#include "logrecorder.h"
#include "standinprocess.h"

#include <QtTest>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

using HeaderMap = QMap<QString, QString>;

// One stream as libmpv sees it.
struct Stream
{
    mpv_stream_cb_info info{};
    int openResult = 0;

    int open(CustomProtocol *cp, const QString &url)
    {
        QByteArray uri = (cp->protocolName() + QStringLiteral("://") + url).toUtf8();
        openResult = CustomProtocol::open_fn(cp, uri.data(), &info);
        return openResult;
    }
    int64_t seek(int64_t at) { return info.seek_fn(info.cookie, at); }
    int64_t size() { return info.size_fn(info.cookie); }
    int64_t read(char *buf, uint64_t n) { return info.read_fn(info.cookie, buf, n); }
    void close() { info.close_fn(info.cookie); }

    // Reads until want bytes, the end (0) or a failure (-1); *last gets the
    // last answer.
    QByteArray readUpTo(qint64 want, int64_t *last, qint64 chunk = 65536)
    {
        QByteArray out;
        QByteArray buf(int(chunk), 0);
        *last = 1;
        while (out.size() < want) {
            const int64_t n = read(buf.data(), uint64_t(std::min<qint64>(chunk, want - out.size())));
            *last = n;
            if (n <= 0)
                break;
            out.append(buf.constData(), int(n));
        }
        return out;
    }
};

CustomProtocol::Limits quickRetries();

// Runs f on a thread of its own and keeps this thread's event loop turning
// until it returns (the callbacks' own bounded waits end every case).
void onMpvThread(const std::function<void()> &f);

// Reads the stream from its start, on a thread of its own, asking for up to
// want bytes; last takes the final read's answer.
QByteArray readFromStart(CustomProtocol &cp, const QString &url, qint64 want, int64_t *last);

// A read on a thread of its own that waits on a server sending nothing, on
// a protocol with no silence limit: only a seek, a close or a finish ends it.
// Then, still on that thread, runs `then`.
struct WaitingRead
{
    std::atomic<bool> reading{false};
    std::atomic<bool> done{false};
    int64_t answer = 1;
    Stream s;
    std::thread thread;

    void start(CustomProtocol &cp, const QString &url, std::function<void()> then = {})
    {
        CustomProtocol::Limits limits;
        limits.stallMs = 100000000;
        cp.setLimits(limits);
        thread = std::thread([this, &cp, url, then] {
            s.open(&cp, url);
            s.seek(0);
            reading = true;
            char buf[16];
            answer = s.read(buf, sizeof buf);
            done = true;
            if (then)
                then();
        });
    }
};

// Reads a whole stream on a thread of its own, keeping count of what came.
struct WholeRead
{
    std::atomic<qint64> got{0};
    std::atomic<bool> done{false};
    std::atomic<int64_t> last{1};
    QByteArray bytes;
    Stream s;
    std::thread thread;

    void start(CustomProtocol &cp, const QString &url, qint64 total)
    {
        thread = std::thread([this, &cp, url, total] {
            s.open(&cp, url);
            s.seek(0);
            QByteArray buf(65536, 0);
            while (bytes.size() <= total) {
                const int64_t n = s.read(buf.data(), uint64_t(buf.size()));
                last = n;
                if (n <= 0)
                    break;
                bytes.append(buf.constData(), int(n));
                got = bytes.size();
            }
            done = true;
        });
    }
};

class CustomProtocolFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

protected:
    QString url(bool scrambled, const QString &name = QStringLiteral("data.bin")) const
    {
        return m_standin.url((scrambled ? QStringLiteral("media-x/") : QStringLiteral("media/")) + name);
    }
    int mediaRequests() const;
    // The misbehaving stream server, serving the same file under /plain/.
    bool startStreams(quint16 port = 0);
    QString streamsUrl() const { return m_streams.url(QStringLiteral("plain/data.bin")); }
    QJsonArray streamRequests() const;

    QTemporaryDir m_dir;
    StandinProcess m_standin;
    StandinProcess m_streams;
    QByteArray m_data;
};
