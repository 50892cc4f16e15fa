#include "localmessagereader.h"

QList<QByteArray> LocalMessageReader::append(const QByteArray &bytes)
{
    QList<QByteArray> messages;
    qsizetype start = 0;
    while (!m_overflowed && start <= bytes.size()) {
        const qsizetype end = bytes.indexOf(Terminator, start);
        const qsizetype length = (end < 0 ? bytes.size() : end) - start;
        if (m_pending.size() + length > MaxMessageBytes) {
            m_pending.clear();
            m_overflowed = true;
            break;
        }
        m_pending += QByteArrayView(bytes).sliced(start, length);
        if (end < 0)
            break;
        messages << m_pending;
        m_pending.clear();
        start = end + 1;
    }
    return messages;
}

QByteArray LocalMessageReader::finish()
{
    QByteArray rest;
    rest.swap(m_pending);
    return rest;
}
