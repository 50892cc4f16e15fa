#pragma once

#include "profilecarryover.h"

#include <QObject>
#include <QString>

class QThread;

// The carry-over of the browser profile (ProfileCarryOver) on a thread of its
// own, so that the start-up goes on meanwhile; the profile is made only once
// it has finished.
class CarryOverJob : public QObject
{
    Q_OBJECT

public:
    CarryOverJob(const QString &base, const QString &prefix, const QString &version, QObject *parent = nullptr);
    // Cancels a copy still running and waits for it: nothing half made stays.
    ~CarryOverJob() override;

    // Starts the copy when there is an earlier profile to carry over; else
    // the job is finished at once.
    void start();
    bool isFinished() const;
    // Stops the copy between two files; its partial folder goes.
    void cancel();
    // Blocks until the copy has ended.
    void wait();

    bool carried() const { return m_carried; }
    qint64 bytesDone() const { return m_progress.bytesDone.load(); }
    qint64 bytesTotal() const { return m_progress.bytesTotal.load(); }

signals:
    // On the job's own thread's loop, once the copy has ended (or at once
    // from start() when there was nothing to copy).
    void finished();

private:
    const QString m_base;
    const QString m_prefix;
    const QString m_version;
    ProfileCarryOver::Progress m_progress;
    QThread *m_thread = nullptr;
    bool m_carried = false;
    bool m_started = false;
};
