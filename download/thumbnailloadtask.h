#pragma once
// Loads one fid's cover from the cover cache and shrinks it to fit the
// download list's thumbnail size; runs on the global thread pool and answers
// its receiver by queued calls by name.

#include <QAtomicInt>
#include <QObject>
#include <QRunnable>
#include <QString>

class ThumbnailLoadTask : public QRunnable
{
public:
    // running, when given, was counted up by the caller and is counted down
    // as the task's last step.
    ThumbnailLoadTask(QString fid, QObject *receiver, QAtomicInt *running = nullptr);
    ~ThumbnailLoadTask() override;

    void run() override;

    // "<cache>/videocut_cache/<fid>.png"; empty for a fid that is not a
    // plain name (separators, "..").
    static QString coverPath(const QString &fid);
    static bool isPlainFid(const QString &fid);

private:
    QString m_fid;
    QObject *m_receiver;
    QAtomicInt *m_running;
};
