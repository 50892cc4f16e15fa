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
// instance. The segment's key file, the lock and the local socket the running
// instance serves all live in one per-user folder (runtimeFolder), so that two
// starts of the same user meet whatever their TMPDIR.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &applicationName);

    // The per-user key that names the segment and the socket.
    QString key() const { return m_key; }
    // The local socket's full path, as QLocalServer and QLocalSocket take it.
    QString serverName() const { return m_serverName; }

    // True when another live instance holds the key.
    bool attachRunning();

    // Claims the key for this process. False when the segment cannot be made.
    bool create();

    static QString keyFor(const QString &applicationName);
    static QString serverNameFor(const QString &applicationName);
    // XDG_RUNTIME_DIR, else a private folder of the user's under /tmp (made
    // on first use). Never TMPDIR, which may differ between two starts.
    static QString runtimeFolder();

private:
    QString m_key;
    QString m_serverName;
    QSharedMemory m_memory;
    QLockFile m_lock;
};

} // namespace platform
