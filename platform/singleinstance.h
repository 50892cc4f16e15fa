#pragma once

#include <QLockFile>
#include <QSharedMemory>
#include <QString>

namespace platform {

// Marks the one running instance of the program for the current user.
//
// The mark is a one-byte shared-memory segment named after the application,
// as on Windows. A System V segment outlives a killed process on Linux, so a
// lock file held by the running instance tells a live owner from a stale
// segment; a stale segment is removed and the caller becomes the first
// instance. The same key names the local socket the running instance serves.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &applicationName);

    // The per-user key: segment key and local socket name.
    QString key() const { return m_key; }

    // True when another live instance holds the key.
    bool attachRunning();

    // Claims the key for this process. False when the segment cannot be made.
    bool create();

    static QString keyFor(const QString &applicationName);

private:
    QString m_key;
    QSharedMemory m_memory;
    QLockFile m_lock;
};

} // namespace platform
