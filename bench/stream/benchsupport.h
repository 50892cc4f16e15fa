// What every part of the stream bench shares: the stop on a failure, the
// bench video's figures, the min / median / max rows and small helpers.
#pragma once

#include <QDir>
#include <QList>
#include <QProcess>
#include <QString>
#include <QtGlobal>

#include <algorithm>

// The file server, stopped before a failure ends the run, and the tmpfs
// folder, removed then: an abort skips the destructors, and the folder
// holds the video twice in memory.
extern QProcess *s_server;
extern QString s_scratch;
#define FAIL(...)                                       \
    do {                                                \
        if (s_server)                                   \
            s_server->terminate();                      \
        if (!s_scratch.isEmpty())                       \
            QDir(s_scratch).removeRecursively();        \
        qFatal(__VA_ARGS__);                            \
    } while (0)

// The bench's video.
constexpr int VideoSeconds = 150;
constexpr int FrameRate = 25;
constexpr int FrameMs = 1000 / FrameRate;

struct Figures
{
    QList<double> values;
    void add(double v) { values << v; }
    QString text(int decimals = 2) const
    {
        QList<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.isEmpty())
            return QStringLiteral("-");
        return QStringLiteral("%1 / %2 / %3")
            .arg(v.first(), 0, 'f', decimals)
            .arg(v.at(v.size() / 2), 0, 'f', decimals)
            .arg(v.last(), 0, 'f', decimals);
    }
};

double epochSeconds();

// Turns the event loop for a while.
void spin(int ms);

quint16 freePort();

void row(const char *title, const QString &a, const QString &b = QString(), const QString &c = QString());
