#pragma once
// Runs a script in a web page and waits (about five seconds at most) for its
// result as text; an empty text when it did not answer.

#include <QWebEnginePage>
#include <QtTest>

inline QString runPageScript(QWebEnginePage *page, const QString &code)
{
    QString out;
    bool done = false;
    page->runJavaScript(code, [&](const QVariant &v) {
        out = v.toString();
        done = true;
    });
    for (int i = 0; i < 200 && !done; ++i)
        QTest::qWait(25);
    return out;
}
