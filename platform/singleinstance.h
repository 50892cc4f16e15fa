#pragma once

#include <QLockFile>
#include <QString>

namespace platform {

// Marks the one running instance of the program for the current user.
//
// The mark is a lock file held by the running instance. A killed instance
// leaves its file behind, but the file names a process that is gone, so the
// next start takes it over; nothing outlives the process the way a System V
// segment would. The lock and the local socket the running instance serves
// both live in one per-user folder (runtimeFolder), so that two starts of the
// same user meet whatever their TMPDIR.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &applicationName);

    // The per-user key that names the lock and the socket.
    QString key() const { return m_key; }
    // The local socket's full path, as QLocalServer and QLocalSocket take it.
    QString serverName() const { return m_serverName; }

    // True when another live instance holds the key.
    bool attachRunning();

    // Claims the key for this process. False when the lock cannot be taken.
    bool create();

    static QString keyFor(const QString &applicationName);
    static QString serverNameFor(const QString &applicationName);
    // XDG_RUNTIME_DIR, else a private folder of the user's under /tmp (made
    // on first use). Never TMPDIR, which may differ between two starts.
    static QString runtimeFolder();

private:
    QString m_key;
    QString m_serverName;
    QLockFile m_lock;
};

} // namespace platform
