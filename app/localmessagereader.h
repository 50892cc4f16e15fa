#pragma once
// Splits what a second start writes on the single-instance socket into
// messages: each ends with a NUL byte (an argument cannot hold one), or with
// the sender's disconnection; the receiver answers each message ended by the
// byte with one Confirmation byte. An unfinished message has a size limit, so
// a sender that never ends one cannot grow the buffer without bound.

#include <QByteArray>
#include <QList>

class LocalMessageReader
{
public:
    static constexpr char Terminator = '\0';
    // The running instance's answer to each whole message it took.
    static constexpr char Confirmation = '\x06';
    static constexpr qsizetype MaxMessageBytes = 1024 * 1024;
    // Senders served at once; each holds a file descriptor.
    static constexpr int MaxConnections = 16;

    // Adds bytes as they arrive; returns the messages they complete, in order.
    // Once an unfinished message passes the limit, it and everything after it
    // are dropped and overflowed() is true.
    QList<QByteArray> append(const QByteArray &bytes);
    // The unfinished message when the sender has gone (may be empty).
    QByteArray finish();
    bool overflowed() const { return m_overflowed; }

private:
    QByteArray m_pending;
    bool m_overflowed = false;
};
