/*
 * Decides, by event type, whether a pop-up's filter answers an event itself and whether a key
 * press goes to the owner first. apply runs that decision for one event.
 */
#include "popupkeyroute.h"

#include <QDebug>
#include <QKeyEvent>

PopupKeyRoute PopupKeyRoute::forEvent(QEvent::Type type, bool hasOwner, Orphans orphans)
{
    PopupKeyRoute route;
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
        qDebug() << "AlertB::eventFilter:KeyPress";
        // A pop-up without an owner that leaves keys to the base class gets no decision.
        if (!hasOwner && orphans == OrphanKeysToBase)
            break;
        route.decided = true;
        route.consumed = true;
        // Releases and shortcuts are consumed but never forwarded.
        route.forward = hasOwner && type == QEvent::KeyPress;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        route.decided = true;
        break;
    default:
        break;
    }
    return route;
}

std::optional<bool> PopupKeyRoute::apply(QEvent *event, bool hasOwner, Orphans orphans,
                                         const std::function<void(QKeyEvent *)> &forward)
{
    const PopupKeyRoute route = forEvent(event->type(), hasOwner, orphans);
    if (route.forward)
        forward(static_cast<QKeyEvent *>(event));
    if (!route.decided)
        return std::nullopt;
    return route.consumed;
}
