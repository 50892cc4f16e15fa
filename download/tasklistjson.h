#pragma once
// The download page's task list as JSON text. The page asks for it on every
// change of the list, and the list can hold thousands of finished tasks, so
// each task's object is kept as text and made again only when something it
// shows has changed.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

class HttpDownLoader;

class TaskListJson
{
public:
    // One task as the page sees it.
    static QJsonObject taskObject(HttpDownLoader *task);
    // The same object as compact JSON text, written directly: a list of
    // thousands is built in a fraction of the time QJsonDocument takes.
    static QByteArray taskText(HttpDownLoader *task);
    // The whole array built from scratch (compact JSON).
    static QString fullBuild(const QList<HttpDownLoader *> &tasks);

    // The same text as fullBuild, from the kept objects where they still hold.
    QString build(const QList<HttpDownLoader *> &tasks);
    // Objects made afresh by the last build.
    int rebuiltCount() const { return m_rebuilt; }

private:
    // What a task's object is made of, and the object's text.
    struct Entry
    {
        QString id;
        QString filename;
        QString state;
        qint64 filesize = 0;
        qint64 currentSize = 0;
        qint64 speed = 0;
        QByteArray text;
    };
    static bool holds(const Entry &entry, HttpDownLoader *task, qint64 speed);
    void prune(const QList<HttpDownLoader *> &tasks);

    QHash<HttpDownLoader *, Entry> m_entries;
    QList<HttpDownLoader *> m_lastTasks;
    QString m_lastText;
    bool m_haveText = false;
    int m_rebuilt = 0;
};
