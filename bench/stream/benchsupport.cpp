/*
 * Holds the failure state that FAIL reads, plus small helpers: wall-clock seconds, a wait that
 * turns the event loop, a free local port and one table row.
 */
#include "benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>

#include <cstdio>
#include <ctime>

QProcess *s_server = nullptr;
QString s_scratch;

double epochSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

quint16 freePort()
{
    QTcpServer s;
    // Port 0 lets the system choose one; the listener closes on return and hands back only the
    // number.
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

void row(const char *title, const QString &a, const QString &b, const QString &c)
{
    std::printf("  %-44s %-26s %-26s %s\n", title, qPrintable(a), qPrintable(b), qPrintable(c));
}
