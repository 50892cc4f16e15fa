#include "singleinstance.h"

#include <QCryptographicHash>
#include <QDir>

#include <unistd.h>

namespace platform {

namespace {

QString lockPath(const QString &key)
{
    // Beside the local socket and the segment's key file, so every instance
    // of the user finds the same lock whatever its environment.
    return QDir::tempPath() + QLatin1Char('/') + key + QStringLiteral(".lock");
}

} // namespace

QString SingleInstance::keyFor(const QString &applicationName)
{
    // Per user (and per home, so isolated test homes do not meet): the
    // segment and the socket live in name spaces shared by all users.
    const QByteArray owner = QByteArray::number(::getuid()) + ':' + QDir::homePath().toUtf8();
    const QByteArray tag = QCryptographicHash::hash(owner, QCryptographicHash::Sha1).toHex().left(12);
    return applicationName + QLatin1Char('-') + QString::fromLatin1(tag);
}

SingleInstance::SingleInstance(const QString &applicationName)
    : m_key(keyFor(applicationName))
    , m_memory(m_key)
    , m_lock(lockPath(m_key))
{
    // Only a dead owner makes the lock stale, never its age.
    m_lock.setStaleLockTime(0);
}

bool SingleInstance::attachRunning()
{
    if (!m_memory.attach(QSharedMemory::ReadWrite)) {
        // No segment: an instance may still be starting, and it holds the lock.
        return !m_lock.tryLock(0) && m_lock.error() == QLockFile::LockFailedError;
    }
    if (!m_lock.tryLock(0))
        return true; // the owner is alive
    // The segment's owner died without removing it. Our detach is the last
    // one, which removes the segment, so create() starts afresh.
    m_memory.detach();
    return false;
}

bool SingleInstance::create()
{
    if (!m_lock.isLocked() && !m_lock.tryLock(0))
        return false;
    if (m_memory.create(1, QSharedMemory::ReadWrite))
        return true;
    // A segment left by a dead owner can still be there when attaching to it
    // failed (for example after a permission change); try once more.
    if (m_memory.error() == QSharedMemory::AlreadyExists && m_memory.attach()) {
        m_memory.detach();
        return m_memory.create(1, QSharedMemory::ReadWrite);
    }
    return false;
}

} // namespace platform
