#pragma once
// The order in which waiting download tasks get a free place. Tasks are named
// by id; promoted tasks (priority 999) stay ahead of tasks never promoted, and
// equal priorities keep their arrival order. Plain data, no Qt objects, so the
// rules can be driven without transfers.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class WaitingQueue
{
public:
    static constexpr int PromotedPriority = 999;

    // Inserts before the first entry whose priority is lower than priority.
    void add(const QString &id, int priority);
    // Removes the first entry with that id; false when there was none.
    bool remove(const QString &id);
    bool contains(const QString &id) const;
    // Takes entries off the front until one passes isWaiting and returns its
    // id; the others are dropped and their ids appended to skipped. Empty when
    // the queue runs out.
    QString takeNext(const std::function<bool(const QString &)> &isWaiting,
                     QStringList *skipped = nullptr);
    // Moves a queued entry to the front with the promoted priority. False
    // when the id is absent or already in front.
    bool promote(const QString &id);
    void clear() { m_entries.clear(); }

    bool isEmpty() const { return m_entries.isEmpty(); }
    int size() const { return m_entries.size(); }
    QStringList ids() const;

private:
    struct Entry
    {
        QString id;
        int priority = 0;
    };
    int indexOf(const QString &id) const;

    QList<Entry> m_entries;
};
