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

qint64 ByteQueue::take(char *dst, qint64 n)
{
    qint64 done = 0;
    while (done < n && !m_chunks.empty()) {
        const QByteArray &front = m_chunks.front();
        const qint64 part = std::min<qint64>(n - done, front.size() - m_head);
        if (dst)
            std::memcpy(dst + done, front.constData() + m_head, size_t(part));
        done += part;
        m_head += part;
        if (m_head == front.size()) {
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
    m_chunks.clear();
    m_head = 0;
    m_size = 0;
}
