#pragma once
// Outside input that arrived before the page could take it, kept in the
// order it came until the site's page can take it.

#include <QList>
#include <QString>

#include <optional>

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

    // The oldest held item when it had to make room (logged by its kind,
    // unless logDropped is false).
    std::optional<Item> hold(const QString &text, bool fromUserAction, bool copied = false, bool logDropped = true);
    std::optional<Item> holdNotice(const QString &notice);

    // What an item is, for the log: "magnet", "report", "file", "store
    // notice", "show window" or "other input"; never its text.
    static QString kindOf(const Item &item);
    // The held items counted by kind, e.g. "2 magnet, 1 store notice", in
    // the order each kind first came; empty when nothing is held.
    QString countsByKind() const;
    // Everything held, oldest first; nothing is held afterwards.
    QList<Item> takeAll();

    bool isEmpty() const { return m_items.isEmpty(); }
    qsizetype size() const { return m_items.size(); }
    const QList<Item> &items() const { return m_items; }

private:
    QList<Item> m_items;
};
