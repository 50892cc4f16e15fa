#include "heldinput.h"

bool HeldInput::hold(const QString &text, bool fromUserAction)
{
    const bool room = m_items.size() < MaxHeld;
    if (!room)
        m_items.removeFirst();
    m_items.append(Item{text, fromUserAction});
    return room;
}

QList<HeldInput::Item> HeldInput::takeAll()
{
    QList<Item> items;
    items.swap(m_items);
    return items;
}
