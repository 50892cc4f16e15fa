#pragma once

#include <QByteArray>

#include <deque>
#include <vector>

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

    // Chunks of `capacity` bytes that were taken or dropped whole are kept,
    // up to `limit` bytes of them, and handed out again by newChunk():
    // fresh memory for every chunk costs page faults, and freeing it at a
    // seek costs unmapping, on the threads that wait for the next bytes.
    void keepSpares(qint64 capacity, qint64 limit);
    // A chunk of n bytes to fill and append; one of at least half the
    // spares' capacity (and at most it) has that capacity, a spare's memory
    // when one is at hand.
    QByteArray newChunk(qint64 n);
    void dropSpares();

private:
    void retire(QByteArray &chunk);

    std::deque<QByteArray> m_chunks;
    qint64 m_head = 0; // bytes of the first chunk already taken
    qint64 m_size = 0;
    std::vector<QByteArray> m_spares;
    qint64 m_spareCapacity = 0;
    qint64 m_spareLimit = 0;
};
