#include "heldinput.h"

bool HeldInput::hold(const QString &text, bool fromUserAction, bool copied)
{
    const bool room = m_items.size() < MaxHeld;
    if (!room)
        m_items.removeFirst();
    m_items.append(Item{text, fromUserAction, false, copied});
    return room;
}

bool HeldInput::holdNotice(const QString &notice)
{
    const bool room = hold(notice, false);
    m_items.last().storeNotice = true;
    return room;
}

QList<HeldInput::Item> HeldInput::takeAll()
{
    QList<Item> items;
    items.swap(m_items);
    return items;
}
