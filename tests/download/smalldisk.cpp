/*
 * Gives a directory that runs out of room after a set number of bytes. setUp tries to mount a
 * tmpfs of that size on a temporary directory. Without one, limit and unlimit cap this process's
 * file size around the writes under test. The destructor lifts the cap and lazily unmounts.
 */
#include "smalldisk.h"

#include <QDebug>
#include <QProcess>

#include <csignal>

SmallDisk::~SmallDisk()
{
    unlimit();
    if (m_mounted)
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir.path()});
}

bool SmallDisk::setUp(qint64 bytes)
{
    if (!m_dir.isValid())
        return false;
    m_bytes = bytes;
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"),
                                          m_dir.path()});
    // A mount that runs past 10 s, crashes or exits non-zero counts as no tmpfs, yet setUp still
    // succeeds.
    m_mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit
                && mount.exitCode() == 0;
    if (!m_mounted)
        qInfo() << "SmallDisk: no tmpfs here, using a file-size limit of" << bytes << "bytes";
    m_ready = true;
    return true;
}

void SmallDisk::limit()
{
    if (!m_ready || m_mounted || m_limited)
        return;
    // Beyond the limit a write fails with EFBIG instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    // The old limits are saved whole so unlimit restores them exactly; only the soft limit is
    // lowered.
    getrlimit(RLIMIT_FSIZE, &m_saved);
    rlimit small = m_saved;
    small.rlim_cur = rlim_t(m_bytes);
    m_limited = setrlimit(RLIMIT_FSIZE, &small) == 0;
}

void SmallDisk::unlimit()
{
    if (!m_limited)
        return;
    setrlimit(RLIMIT_FSIZE, &m_saved);
    m_limited = false;
}
