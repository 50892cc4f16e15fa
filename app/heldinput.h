#pragma once
// Outside input that arrived before the page could take it, kept in the
// order it came until the site's page can take it.

#include <QList>
#include <QString>

class HeldInput
{
public:
    // Past this many, the oldest goes: a flood before start-up ends must not
    // grow without bound.
    static constexpr int MaxHeld = 32;

    struct Item
    {
        QString text;
        bool fromUserAction = false; // a second start or the start argument
        // Not outside input: a notice of the download store for the page.
        bool storeNotice = false;
        // Copied on the desktop: logged by its length only, also when it is
        // handed over later.
        bool copied = false;
    };

    // False when the oldest held item had to make room.
    bool hold(const QString &text, bool fromUserAction, bool copied = false);
    bool holdNotice(const QString &notice);
    // Everything held, oldest first; nothing is held afterwards.
    QList<Item> takeAll();

    bool isEmpty() const { return m_items.isEmpty(); }
    qsizetype size() const { return m_items.size(); }
    const QList<Item> &items() const { return m_items; }

private:
    QList<Item> m_items;
};
