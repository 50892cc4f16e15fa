#include "tasklistjson.h"

#include "downloadbridge.h"
#include "globals.h"
#include "httpdownloader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

QJsonObject TaskListJson::taskObject(HttpDownLoader *task)
{
    const DownloadInfo &info = task->m_info;
    const qint64 speed = task->getSpeed();
    QJsonObject o;
    o.insert(QStringLiteral("task_id"), info.id);
    o.insert(QStringLiteral("filename"), info.filename);
    o.insert(QStringLiteral("speed"), info.state == State_Finished
                                          ? QString()
                                          : DownloadBridge::formatFileSize(speed) + QStringLiteral("/s"));
    o.insert(QStringLiteral("progress"), double(task->getProgress()));
    o.insert(QStringLiteral("state"), info.state);
    const QString total = DownloadBridge::formatFileSize(info.filesize);
    o.insert(QStringLiteral("content"),
             (info.currentSize > info.filesize ? total : DownloadBridge::formatFileSize(info.currentSize))
                 + QLatin1Char('/') + total);
    o.insert(QStringLiteral("filesize"), double(info.filesize));
    o.insert(QStringLiteral("currentSize"), double(info.currentSize));
    o.insert(QStringLiteral("speed_byte"), double(speed));
    return o;
}

QString TaskListJson::fullBuild(const QList<HttpDownLoader *> &tasks)
{
    QJsonArray array;
    for (HttpDownLoader *task : tasks)
        array.append(taskObject(task));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

bool TaskListJson::holds(const Entry &entry, HttpDownLoader *task, qint64 speed)
{
    // Progress follows from the two sizes; the id is the entry's key.
    const DownloadInfo &info = task->m_info;
    return entry.task == task && entry.speed == speed && entry.currentSize == info.currentSize
           && entry.filesize == info.filesize && entry.state == info.state && entry.filename == info.filename;
}

QString TaskListJson::build(const QList<HttpDownLoader *> &tasks)
{
    m_rebuilt = 0;
    // Copies share the kept text; pointers into the table would not survive
    // its growth.
    QList<QByteArray> parts;
    parts.reserve(tasks.size());
    qsizetype length = 2;
    for (HttpDownLoader *task : tasks) {
        // The speed reads the clock: it is what changes without any event.
        const qint64 speed = task->getSpeed();
        Entry &entry = m_entries[task->m_info.id];
        if (!holds(entry, task, speed)) {
            const DownloadInfo &info = task->m_info;
            entry.task = task;
            entry.filename = info.filename;
            entry.state = info.state;
            entry.filesize = info.filesize;
            entry.currentSize = info.currentSize;
            entry.speed = speed;
            // A compact array is its compact objects joined by commas.
            entry.text = QJsonDocument(taskObject(task)).toJson(QJsonDocument::Compact);
            ++m_rebuilt;
        }
        parts.append(entry.text);
        length += entry.text.size() + 1;
    }
    if (m_entries.size() > tasks.size())
        prune(tasks);

    if (m_haveText && m_rebuilt == 0 && tasks == m_lastTasks)
        return m_lastText;

    QByteArray out;
    out.reserve(length);
    out.append('[');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(parts.at(i));
    }
    out.append(']');
    m_lastTasks = tasks;
    m_lastText = QString::fromUtf8(out);
    m_haveText = true;
    return m_lastText;
}

void TaskListJson::prune(const QList<HttpDownLoader *> &tasks)
{
    QSet<QString> ids;
    ids.reserve(tasks.size());
    for (HttpDownLoader *task : tasks)
        ids.insert(task->m_info.id);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (ids.contains(it.key()))
            ++it;
        else
            it = m_entries.erase(it);
    }
}
