#pragma once
// The one rule for a server that is away, shared by the stream protocol and
// the download transfer: which failures are asked again, the pauses between
// the asks, the most of a Retry-After that is honoured, and how long a run
// of failures may go on without a new byte before the server counts as
// away for good. One object per stream or transfer.

#include <QElapsedTimer>
#include <QList>
#include <QNetworkReply>
#include <QString>

class ServerAway
{
public:
    // A run of failures without a new byte ends the stream or the transfer
    // after this long.
    static constexpr int GiveUpMs = 60000;
    // A busy server's Retry-After is honoured up to this.
    static constexpr int MaxRetryAfterMs = 10000;

    struct Limits
    {
        int giveUpMs = GiveUpMs;
        int maxRetryAfterMs = MaxRetryAfterMs;
        // Pauses before the second, third, ... ask in a row (the last one
        // repeats); the first goes out at once.
        QList<int> pausesMs{200, 500, 1000, 2000, 4000};
        int maxAttempts = -1; // asks in a row without a new byte; -1: no count limit
    };

    ServerAway();
    explicit ServerAway(const Limits &limits);

    void setLimits(const Limits &limits);
    const Limits &limits() const { return m_limits; }

    // A new stream or transfer: nothing is known of its host yet.
    void reset();
    // The server gave an HTTP answer (any status): its name resolves.
    void answered() { m_hostAnswered = true; }
    bool hostAnswered() const { return m_hostAnswered; }
    // A new byte arrived: the run of failures is over.
    void progressed() { m_attempt = 0; }

    // A failure of the connection rather than an answer of the server.
    // A failed look-up counts once the host has answered in this stream or
    // transfer (a resolver away for a moment); a first request to a host
    // that never answered fails at once.
    bool isWorthAskingAgain(QNetworkReply::NetworkError error) const;

    // A failure worth asking again happened: how long to wait before the
    // next ask (at least the server's Retry-After, within its bound; -1 when
    // it named none), or -1 when the server counts as away for good.
    qint64 failed(qint64 retryAfterMs = -1);

    int attempt() const { return m_attempt; }
    // How long the current run of failures has gone on; 0 outside one.
    qint64 awayMs() const { return m_attempt > 0 ? m_since.elapsed() : 0; }
    // Why the server counts as away for good, for a failure text.
    QString givenUpText(const QString &cause) const;

private:
    Limits m_limits;
    bool m_hostAnswered = false;
    int m_attempt = 0;
    QElapsedTimer m_since;
};
