#pragma once

#include <QObject>

// Swallows right-button presses and releases of the object it watches.
class RightClickFilter : public QObject
{
    Q_OBJECT
public:
    explicit RightClickFilter(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
