#pragma once

#include <QByteArray>

#include <deque>

// Bytes in arrival order, kept as the chunks they came in: appending and
// taking from the front never move the bytes already held.
class ByteQueue
{
public:
    void append(QByteArray chunk);
    // Copies up to n bytes from the front into dst and drops them; the count.
    // With xorByte set, each copied byte is XORed with it on the way.
    qint64 take(char *dst, qint64 n, quint8 xorByte = 0);
    // Drops up to n bytes from the front; the count dropped.
    qint64 skip(qint64 n);
    void clear();
    qint64 size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

private:
    std::deque<QByteArray> m_chunks;
    qint64 m_head = 0; // bytes of the first chunk already taken
    qint64 m_size = 0;
};
