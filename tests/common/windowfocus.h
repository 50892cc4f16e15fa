#pragma once
// Gives a window the keyboard focus on a display that other test programs
// share: they may take the focus at any time, so the request is repeated
// (as a user would click again) until the window is active.

#include <QElapsedTimer>
#include <QWidget>
#include <QtTest>

inline bool giveWindowFocus(QWidget *window, int timeoutMs = 30000)
{
    QElapsedTimer sinceRequest;
    return QTest::qWaitFor([&] {
        if (window->isActiveWindow())
            return true;
        if (!sinceRequest.isValid() || sinceRequest.elapsed() >= 500) {
            window->raise();
            window->activateWindow();
            sinceRequest.start();
        }
        return false;
    }, timeoutMs);
}
