#include "logrecorder.h"

#include <QMutex>

namespace {
QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_mutex);
        g_lines << message;
    }
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

LogRecorder::LogRecorder()
{
    clear();
    g_previous = qInstallMessageHandler(record);
}

LogRecorder::~LogRecorder()
{
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
}

QStringList LogRecorder::lines() const
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

void LogRecorder::clear()
{
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}
