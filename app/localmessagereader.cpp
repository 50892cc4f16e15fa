/*
 * Gathers bytes in m_pending up to a Terminator, then hands the message out and keeps it in
 * m_awaiting. Each Acknowledgement byte seen between messages moves the oldest awaiting message to
 * m_acknowledged, for takeAcknowledged. Awaiting messages count towards the size limit, and finish
 * discards them with the unfinished rest.
 */
#include "localmessagereader.h"

QList<QByteArray> LocalMessageReader::append(const QByteArray &bytes)
{
    QList<QByteArray> messages;
    qsizetype start = 0;
    while (!m_overflowed && start <= bytes.size()) {
        // Between messages, a confirmed one's acknowledgement.
        if (m_pending.isEmpty() && !m_awaiting.isEmpty() && start < bytes.size()
            && bytes.at(start) == Acknowledgement) {
            m_acknowledged << m_awaiting.takeFirst();
            m_awaitingBytes -= m_acknowledged.last().size();
            ++start;
            continue;
        }
        const qsizetype end = bytes.indexOf(Terminator, start);
        const qsizetype length = (end < 0 ? bytes.size() : end) - start;
        // Messages waiting for their acknowledgement count as well.
        if (m_awaitingBytes + m_pending.size() + length > MaxMessageBytes) {
            m_pending.clear();
            m_overflowed = true;
            break;
        }
        m_pending += QByteArrayView(bytes).sliced(start, length);
        if (end < 0)
            break;
        messages << m_pending;
        m_awaiting << m_pending;
        m_awaitingBytes += m_pending.size();
        m_pending.clear();
        start = end + 1;
    }
    return messages;
}

QList<QByteArray> LocalMessageReader::takeAcknowledged()
{
    QList<QByteArray> taken;
    taken.swap(m_acknowledged);
    return taken;
}

QByteArray LocalMessageReader::finish()
{
    m_awaiting.clear();
    m_awaitingBytes = 0;
    QByteArray rest;
    rest.swap(m_pending);
    return rest;
}
