#pragma once
// A place to save files that fills up after a few bytes: a small tmpfs where
// the test may mount one, else a file-size limit (RLIMIT_FSIZE) on this
// process while limit() is in force.

#include <QString>
#include <QTemporaryDir>

#include <sys/resource.h>

class SmallDisk
{
public:
    SmallDisk() = default;
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    ~SmallDisk();

    bool setUp(qint64 bytes);
    QString path(const QString &name) const { return m_dir.filePath(name); }
    bool mounted() const { return m_mounted; }

    // Only the fallback needs these; with a tmpfs they do nothing.
    void limit();
    void unlimit();

private:
    QTemporaryDir m_dir;
    qint64 m_bytes = 0;
    bool m_ready = false;
    bool m_mounted = false;
    bool m_limited = false;
    rlimit m_saved{};
};
