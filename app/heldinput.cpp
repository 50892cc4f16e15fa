#include "heldinput.h"

#include "outsideinput.h"

#include <QDebug>
#include <QTimer>

namespace {

// Drops are logged at once, then summed up at most once a second.
constexpr int DropLineIntervalMs = 1000;

} // namespace

HeldInput::Road HeldInput::Item::road() const
{
    if (storeNotice)
        return Road::StoreNotice;
    if (fromUserAction)
        return Road::UserAction;
    if (copied)
        return Road::Copied;
    return Road::WebReachable;
}

HeldInput::HeldInput() = default;

HeldInput::~HeldInput()
{
    logDropped();
}

std::optional<HeldInput::Item> HeldInput::hold(const QString &text, bool fromUserAction, bool copied)
{
    return add(Item{text, fromUserAction, false, copied, 0});
}

std::optional<HeldInput::Item> HeldInput::holdNotice(const QString &notice)
{
    return add(Item{notice, false, true, false, 0});
}

std::optional<HeldInput::Item> HeldInput::add(const Item &item)
{
    std::optional<Item> dropped;
    const Road road = item.road();
    qsizetype first = -1;
    int count = 0;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).road() != road)
            continue;
        if (first < 0)
            first = i;
        ++count;
    }
    if (count >= MaxHeld) {
        dropped = m_items.takeAt(first);
        noteDropped(kindOf(*dropped) + QStringLiteral(" from the ") + roadName(road));
    }
    m_items.append(item);
    return dropped;
}

void HeldInput::noteDropped(const QString &what)
{
    const qsizetype at = m_droppedKinds.indexOf(what);
    if (at < 0) {
        m_droppedKinds << what;
        m_droppedCounts << 1;
    } else {
        ++m_droppedCounts[at];
    }
    if (!m_lastDropLine.isValid() || m_lastDropLine.elapsed() >= DropLineIntervalMs) {
        logDropped();
        return;
    }
    if (!m_dropLine) {
        m_dropLine = std::make_unique<QTimer>();
        m_dropLine->setSingleShot(true);
        QObject::connect(m_dropLine.get(), &QTimer::timeout, [this] { logDropped(); });
    }
    if (!m_dropLine->isActive())
        m_dropLine->start(int(qMax<qint64>(0, DropLineIntervalMs - m_lastDropLine.elapsed())));
}

void HeldInput::logDropped()
{
    if (m_droppedKinds.isEmpty())
        return;
    QStringList parts;
    for (qsizetype i = 0; i < m_droppedKinds.size(); ++i)
        parts << QStringLiteral("%1 %2").arg(m_droppedCounts.at(i)).arg(m_droppedKinds.at(i));
    qWarning().noquote() << "inputMessage: more than" << MaxHeld << "inputs held from one road, the oldest dropped:"
                         << parts.join(QLatin1String(", "));
    m_droppedKinds.clear();
    m_droppedCounts.clear();
    m_lastDropLine.start();
    if (m_dropLine)
        m_dropLine->stop();
}

QString HeldInput::roadName(Road road)
{
    switch (road) {
    case Road::UserAction:
        return QStringLiteral("second start");
    case Road::Copied:
        return QStringLiteral("clipboard");
    case Road::StoreNotice:
        return QStringLiteral("download store");
    case Road::WebReachable:
        break;
    }
    return QStringLiteral("WebSocket");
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

void HeldInput::sent(const Item &item, quint64 mark)
{
    if (mark == 0)
        return;
    // A page that confirms nothing (busy for long) keeps a bounded list: the
    // oldest is taken as heard.
    if (m_sent.size() >= MaxUnconfirmed)
        m_sent.removeFirst();
    Item tracked = item;
    tracked.sentMark = mark;
    m_sent.append(Sent{tracked, mark});
}

void HeldInput::confirmed(quint64 mark)
{
    for (qsizetype i = 0; i < m_sent.size(); ++i) {
        if (m_sent.at(i).mark == mark) {
            m_sent.removeAt(i);
            return;
        }
    }
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).sentMark == mark) {
            m_items.removeAt(i);
            return;
        }
    }
}

int HeldInput::holdUnconfirmed()
{
    if (m_sent.isEmpty())
        return 0;
    QList<Item> items;
    for (const Sent &sent : std::as_const(m_sent))
        items << sent.item;
    m_sent.clear();
    QList<Item> later;
    later.swap(m_items);
    for (const Item &item : std::as_const(items))
        add(item);
    for (const Item &item : std::as_const(later))
        add(item);
    return int(items.size());
}
