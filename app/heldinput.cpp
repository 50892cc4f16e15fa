#include "heldinput.h"

#include "outsideinput.h"

#include <QDebug>
#include <QStringList>

std::optional<HeldInput::Item> HeldInput::hold(const QString &text, bool fromUserAction, bool copied,
                                               bool logDropped)
{
    std::optional<Item> dropped;
    if (m_items.size() >= MaxHeld) {
        dropped = m_items.takeFirst();
        if (logDropped)
            qWarning().noquote() << "inputMessage: more than" << MaxHeld
                                 << "inputs held, the oldest dropped:" << kindOf(*dropped);
    }
    m_items.append(Item{text, fromUserAction, false, copied});
    return dropped;
}

std::optional<HeldInput::Item> HeldInput::holdNotice(const QString &notice)
{
    std::optional<Item> dropped = hold(notice, false);
    m_items.last().storeNotice = true;
    return dropped;
}

QString HeldInput::kindOf(const Item &item)
{
    if (item.storeNotice)
        return QStringLiteral("store notice");
    if (item.text == QLatin1String("SHOW_WINDOW"))
        return QStringLiteral("show window");
    switch (OutsideInput::parse(item.text).kind) {
    case OutsideInput::Magnet:
    case OutsideInput::MagnetWithoutHash:
        return QStringLiteral("magnet");
    case OutsideInput::Report:
        return QStringLiteral("report");
    case OutsideInput::LocalFile:
        return QStringLiteral("file");
    case OutsideInput::Unrecognised:
        break;
    }
    return QStringLiteral("other input");
}

QString HeldInput::countsByKind() const
{
    QStringList kinds;
    QList<int> counts;
    for (const Item &item : m_items) {
        const QString kind = kindOf(item);
        const qsizetype at = kinds.indexOf(kind);
        if (at < 0) {
            kinds << kind;
            counts << 1;
        } else {
            ++counts[at];
        }
    }
    QStringList parts;
    for (qsizetype i = 0; i < kinds.size(); ++i)
        parts << QStringLiteral("%1 %2").arg(counts.at(i)).arg(kinds.at(i));
    return parts.join(QLatin1String(", "));
}

QList<HeldInput::Item> HeldInput::takeAll()
{
    QList<Item> items;
    items.swap(m_items);
    return items;
}
