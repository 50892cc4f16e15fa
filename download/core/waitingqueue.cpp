/*
 * Keeps task ids sorted by priority, highest first, with ties in arrival order; takeNext pops from
 * the front and promote moves an entry to the front.
 */
#include "waitingqueue.h"

void WaitingQueue::add(const QString &id, int priority)
{
    int pos = 0;
    // Walking past every entry of equal or higher priority puts a newcomer behind its equals:
    // adding 5 to [9, 5, 1] gives [9, 5, 5new, 1].
    while (pos < m_entries.size() && m_entries.at(pos).priority >= priority)
        ++pos;
    m_entries.insert(pos, Entry{id, priority});
}

bool WaitingQueue::remove(const QString &id)
{
    const int i = indexOf(id);
    if (i < 0)
        return false;
    m_entries.removeAt(i);
    return true;
}

bool WaitingQueue::contains(const QString &id) const
{
    return indexOf(id) >= 0;
}

QString WaitingQueue::takeNext(const std::function<bool(const QString &)> &isWaiting,
                               QStringList *skipped)
{
    while (!m_entries.isEmpty()) {
        const Entry front = m_entries.takeFirst();
        if (isWaiting(front.id))
            return front.id;
        if (skipped)
            skipped->append(front.id);
    }
    return QString();
}

bool WaitingQueue::promote(const QString &id)
{
    const int i = indexOf(id);
    // Index 0 is already first and -1 means absent; both leave the queue unchanged.
    if (i <= 0)
        return false;
    Entry e = m_entries.takeAt(i);
    e.priority = PromotedPriority;
    m_entries.prepend(e);
    return true;
}

QStringList WaitingQueue::ids() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        out << e.id;
    return out;
}

int WaitingQueue::indexOf(const QString &id) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).id == id)
            return i;
    }
    return -1;
}
