/*
 * Holds a queue of chunks. append adds whole chunks, and take copies across chunk borders, with
 * m_head as the offset into the front chunk. Each chunk that is used up or cleared is offered to
 * retire, which may keep it as a spare for newChunk to hand out again.
 */
#include "bytequeue.h"

#include <algorithm>
#include <cstring>

void ByteQueue::append(QByteArray chunk)
{
    if (chunk.isEmpty())
        return;
    m_size += chunk.size();
    m_chunks.push_back(std::move(chunk));
}

namespace {

void copyXor(char *dst, const char *src, qint64 n, quint8 x)
{
    // The byte x repeated in all eight bytes, so 0x5A gives 0x5A5A5A5A5A5A5A5A; memcpy keeps the
    // word access free of alignment rules.
    const quint64 mask = 0x0101010101010101ull * x;
    qint64 i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 w;
        std::memcpy(&w, src + i, 8);
        w ^= mask;
        std::memcpy(dst + i, &w, 8);
    }
    for (; i < n; ++i)
        dst[i] = char(src[i] ^ x);
}

} // namespace

qint64 ByteQueue::take(char *dst, qint64 n, quint8 xorByte)
{
    qint64 done = 0;
    while (done < n && !m_chunks.empty()) {
        const QByteArray &front = m_chunks.front();
        // With chunks of 10 and 6 bytes and m_head 4, a take of 8 copies 6 bytes, retires the
        // first chunk, then copies 2 and leaves m_head at 2.
        const qint64 part = std::min<qint64>(n - done, front.size() - m_head);
        if (dst && xorByte)
            copyXor(dst + done, front.constData() + m_head, part, xorByte);
        else if (dst)
            std::memcpy(dst + done, front.constData() + m_head, size_t(part));
        done += part;
        m_head += part;
        if (m_head == front.size()) {
            retire(m_chunks.front());
            m_chunks.pop_front();
            m_head = 0;
        }
    }
    m_size -= done;
    return done;
}

qint64 ByteQueue::skip(qint64 n)
{
    return take(nullptr, n);
}

void ByteQueue::clear()
{
    for (QByteArray &chunk : m_chunks)
        retire(chunk);
    m_chunks.clear();
    m_head = 0;
    m_size = 0;
}

void ByteQueue::keepSpares(qint64 capacity, qint64 limit)
{
    dropSpares();
    m_spareCapacity = capacity;
    m_spareLimit = limit;
}

// With a capacity of 65536, n of 40000 uses a spare while 20000 gets its own memory; with no
// spares set (capacity 0) every chunk gets its own memory.
QByteArray ByteQueue::newChunk(qint64 n)
{
    // A small chunk in a spare's memory would hold most of it idle.
    if (n > m_spareCapacity || n < m_spareCapacity / 2)
        return QByteArray(n, Qt::Uninitialized);
    QByteArray chunk;
    if (!m_spares.empty()) {
        chunk = std::move(m_spares.back());
        m_spares.pop_back();
    } else {
        // The whole capacity now, so that the chunk can be a spare later.
        chunk = QByteArray(m_spareCapacity, Qt::Uninitialized);
    }
    chunk.resize(n);
    return chunk;
}

void ByteQueue::dropSpares()
{
    m_spares.clear();
}

// With a capacity of 1 MiB and a limit of 4 MiB, at most four spares are kept; a refused chunk
// stays in place and is freed with the queue's copy.
void ByteQueue::retire(QByteArray &chunk)
{
    // Only a chunk of the spares' size that nothing else holds.
    if (chunk.capacity() != m_spareCapacity || !chunk.isDetached()
        || qint64(m_spares.size() + 1) * m_spareCapacity > m_spareLimit)
        return;
    m_spares.push_back(std::move(chunk));
}
