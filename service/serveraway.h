#pragma once
// The one rule for a server that is away, shared by the stream protocol and
// the download transfer: which failures are asked again, the pauses between
// the asks, the most of a Retry-After that is honoured, and how long the
// server may go without sending a byte, while it fails, before it counts as
// away for good. One object per stream or transfer.

#include <QElapsedTimer>
#include <QList>
#include <QNetworkReply>
#include <QString>

class ServerAway
{
public:
    // Failures with no byte for this long, counted from the last byte (or
    // the start), end the stream or the transfer.
    static constexpr int GiveUpMs = 60000;
    // A busy server's Retry-After is honoured up to this.
    static constexpr int MaxRetryAfterMs = 10000;

    static QList<int> defaultPausesMs();

    struct Limits
    {
        int giveUpMs = GiveUpMs;
        int maxRetryAfterMs = MaxRetryAfterMs;
        // Pauses before the second, third, ... ask in a row (the last one
        // repeats); the first goes out at once.
        QList<int> pausesMs = defaultPausesMs(); // 200, 500, 1000, 2000, 4000
        int maxAttempts = -1; // asks in a row without a new byte; -1: no count limit
    };

    ServerAway();
    explicit ServerAway(const Limits &limits);

    void setLimits(const Limits &limits);
    const Limits &limits() const { return m_limits; }

    // A new stream or transfer: nothing is known of its host yet, and the
    // time without a byte counts from now.
    void reset();
    // The server gave an HTTP answer (any status): its name resolves.
    void answered() { m_hostAnswered = true; }
    bool hostAnswered() const { return m_hostAnswered; }
    // A new byte arrived (or bytes wait that the reader holds back): the run
    // of failures is over, and the time without a byte counts from now.
    void progressed();

    // A failure of the connection rather than an answer of the server.
    // A failed look-up counts once the host has answered in this stream or
    // transfer (a resolver away for a moment); a first request to a host
    // that never answered fails at once.
    bool isWorthAskingAgain(QNetworkReply::NetworkError error) const;

    // A failure worth asking again happened: how long to wait before the
    // next ask, or -1 when the server counts as away for good. retryAfterMs
    // is what the server's Retry-After asked for (HttpRules::retryAfterMs;
    // -1 when it named none): the wait is never shorter than that, up to
    // maxRetryAfterMs, even where it runs past the give-up time. The pauses
    // of the rule itself end at the give-up time.
    qint64 failed(qint64 retryAfterMs = -1);
    // Within a run of failures, the give-up time has passed since the last
    // byte: a request still under way without a byte is given up now.
    bool expired() const;

    int attempt() const { return m_attempt; }
    // How long the server has sent no byte, within a run of failures; 0
    // outside one.
    qint64 awayMs() const { return m_attempt > 0 ? m_sinceByte.elapsed() : 0; }
    // Why the server counts as away for good, for a failure text.
    QString givenUpText(const QString &cause) const;

private:
    Limits m_limits;
    bool m_hostAnswered = false;
    int m_attempt = 0;
    QElapsedTimer m_sinceByte;
};
