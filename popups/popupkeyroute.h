#pragma once

#include <QEvent>

#include <functional>
#include <optional>

class QKeyEvent;

// What a pop-up does with an event on its own window. Both pop-ups sit on
// top of the player and hand key presses on to it, so that the player's keys
// keep working while a pop-up has the focus.
struct PopupKeyRoute
{
    bool decided = false;  // false: the base class's handling
    bool consumed = false; // the filter's answer when decided
    bool forward = false;  // pass the event to the owner first

    // Whether a pop-up without an owner still swallows key events: the web
    // pop-up always does, the native one leaves them to the base class.
    enum Orphans { OrphanKeysToBase, OrphanKeysConsumed };

    // Presses only are forwarded: the player acts on each event it gets, so
    // passing releases on too would act twice per key. Mouse events always go
    // on to the window itself.
    static PopupKeyRoute forEvent(QEvent::Type type, bool hasOwner, Orphans orphans);

    // The filter's answer for an event on the pop-up itself, forwarding
    // through forward where the route says so; empty for the base class.
    static std::optional<bool> apply(QEvent *event, bool hasOwner, Orphans orphans,
                                     const std::function<void(QKeyEvent *)> &forward);
};
