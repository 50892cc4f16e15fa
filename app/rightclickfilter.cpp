/*
 * Consumes right-button presses and releases on any object it is installed on and passes every
 * other event on unchanged.
 */
#include "rightclickfilter.h"

#include <QDebug>
#include <QMouseEvent>

RightClickFilter::RightClickFilter(QObject *parent)
    : QObject(parent)
{
}

bool RightClickFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::RightButton) {
            qDebug() << "Right-click event intercepted.";
            // Returning true stops the event here, so the watched object never sees the right
            // click.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
