#pragma once
// Outside input that arrived before the page could take it, kept in the
// order it came until the site's page can take it, and what was given to
// the page until the page confirms it.

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QTimer;

class HeldInput
{
public:
    // Past this many from one road, the oldest from that road goes: a flood
    // must not grow without bound, and input a web page can send (the
    // WebSocket) never pushes out the user's own (a second start, the start
    // argument, the clipboard) or the store's notices.
    static constexpr int MaxHeld = 32;
    // Given to the page and not yet confirmed, followed at most this many.
    static constexpr int MaxUnconfirmed = 4 * MaxHeld;

    enum class Road { UserAction, Copied, StoreNotice, WebReachable };

    struct Item
    {
        QString text;
        bool fromUserAction = false; // a second start or the start argument
        // Not outside input: a notice of the download store for the page.
        bool storeNotice = false;
        // Copied on the desktop: logged by its length only, also when it is
        // handed over later.
        bool copied = false;
        // Held again after it was sent behind this mark and not confirmed.
        quint64 sentMark = 0;
        Road road() const;
    };

    HeldInput();
    ~HeldInput();
    HeldInput(const HeldInput &) = delete;
    HeldInput &operator=(const HeldInput &) = delete;

    // The oldest held item of the same road when it had to make room.
    // Every drop is logged by its kind, at most one line a second.
    std::optional<Item> hold(const QString &text, bool fromUserAction, bool copied = false);
    std::optional<Item> holdNotice(const QString &notice);

    // What an item is, for the log: "magnet", "report", "file", "store
    // notice", "show window" or "other input"; never its text.
    static QString kindOf(const Item &item);
    static QString roadName(Road road);
    // The held items counted by kind, e.g. "2 magnet, 1 store notice", in
    // the order each kind first came; empty when nothing is held.
    QString countsByKind() const;
    // Everything held, oldest first; nothing is held afterwards.
    QList<Item> takeAll();

    bool isEmpty() const { return m_items.isEmpty(); }
    qsizetype size() const { return m_items.size(); }
    const QList<Item> &items() const { return m_items; }

    // item was given to the page behind the mark (a number above 0).
    void sent(const Item &item, quint64 mark);
    // The page was handed what was sent behind mark (also when it has been
    // held again meanwhile: then it goes).
    void confirmed(quint64 mark);
    // What was sent and not confirmed is held again, before what is held,
    // in the order it was sent; how many.
    int holdUnconfirmed();
    qsizetype unconfirmed() const { return m_sent.size(); }

    // Writes the line for drops not yet logged now.
    void logDropped();

private:
    struct Sent
    {
        Item item;
        quint64 mark;
    };
    std::optional<Item> add(const Item &item);
    void noteDropped(const QString &what);

    QList<Item> m_items;
    QList<Sent> m_sent;
    // Drops since the last line, by kind and road, in the order first seen.
    QStringList m_droppedKinds;
    QList<int> m_droppedCounts;
    QElapsedTimer m_lastDropLine;
    std::unique_ptr<QTimer> m_dropLine;
};
