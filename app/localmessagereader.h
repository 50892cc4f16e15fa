#pragma once
// Splits what a second start writes on the single-instance socket into
// messages: each ends with a NUL byte (an argument cannot hold one), or with
// the sender's disconnection; the receiver answers each message ended by the
// byte with one Confirmation byte. A sender still waiting when the
// confirmation comes answers it with one Acknowledgement byte; only then is
// the message acted on, so a sender that gave up (its running instance did not
// answer in time, being stopped or busy) never sees its input acted on later.
// A sender writes its next message only after that byte.
// A message the sender leaves without ending was never confirmed, so it is
// never acted on, whatever it says. An unfinished message has a size limit,
// so a sender that never ends one cannot grow the buffer without bound.

#include <QByteArray>
#include <QList>

class LocalMessageReader
{
public:
    static constexpr char Terminator = '\0';
    // The running instance's answer to each whole message it took.
    static constexpr char Confirmation = '\x06';
    // The sender's answer to a confirmation that reached it in time.
    static constexpr char Acknowledgement = '\x06';
    static constexpr qsizetype MaxMessageBytes = 1024 * 1024;
    // Senders served at once; each holds a file descriptor.
    static constexpr int MaxConnections = 16;

    // Adds bytes as they arrive; returns the messages they complete, in order
    // (each to be confirmed). Once an unfinished message passes the limit, it
    // and everything after it are dropped and overflowed() is true.
    QList<QByteArray> append(const QByteArray &bytes);
    // The completed messages their sender has acknowledged since the last
    // call, in order: these are acted on.
    QList<QByteArray> takeAcknowledged();
    // Completed messages still waiting for their acknowledgement.
    qsizetype unacknowledged() const { return m_awaiting.size(); }
    // When the sender has gone: the unfinished message, to be dropped (may be
    // empty); completed messages never acknowledged are dropped too.
    QByteArray finish();
    bool overflowed() const { return m_overflowed; }

private:
    QByteArray m_pending;
    QList<QByteArray> m_awaiting;
    qsizetype m_awaitingBytes = 0;
    QList<QByteArray> m_acknowledged;
    bool m_overflowed = false;
};
