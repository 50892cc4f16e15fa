#include "singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString SingleInstance::runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable())
        return QDir::cleanPath(runtime);

    // No session folder: one of our own in /tmp, made private. A folder of
    // that name that is not ours (or a link) is not used.
    const QByteArray folder = "/tmp/quenlora-" + QByteArray::number(::getuid());
    ::mkdir(folder.constData(), 0700);
    struct stat info = {};
    if (::lstat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) {
        if ((info.st_mode & 0077) != 0)
            ::chmod(folder.constData(), 0700);
        return QString::fromLocal8Bit(folder);
    }
    return QDir::homePath();
}

QString SingleInstance::keyFor(const QString &applicationName)
{
    // Per user and per home, so isolated test homes that share a runtime
    // folder do not meet.
    const QByteArray owner = QByteArray::number(::getuid()) + ':' + QDir::homePath().toUtf8();
    const QByteArray tag = QCryptographicHash::hash(owner, QCryptographicHash::Sha1).toHex().left(12);
    return applicationName + QLatin1Char('-') + QString::fromLatin1(tag);
}

QString SingleInstance::serverNameFor(const QString &applicationName)
{
    return runtimeFolder() + QLatin1Char('/') + keyFor(applicationName);
}

SingleInstance::SingleInstance(const QString &applicationName)
    : m_key(keyFor(applicationName))
    , m_serverName(serverNameFor(applicationName))
    , m_lock(m_serverName + QStringLiteral(".lock"))
{
    // Only a dead owner makes the lock stale, never its age.
    m_lock.setStaleLockTime(0);
}

bool SingleInstance::attachRunning()
{
    // A lock file whose process is gone is taken over here.
    if (m_lock.tryLock(0))
        return false;
    return m_lock.error() == QLockFile::LockFailedError;
}

bool SingleInstance::create()
{
    return m_lock.isLocked() || m_lock.tryLock(0);
}

} // namespace platform
