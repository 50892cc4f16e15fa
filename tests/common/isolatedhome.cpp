#include "isolatedhome.h"

#include <QDir>
#include <QFile>

IsolatedHome::IsolatedHome()
{
    for (const char *sub : {"config", "cache", "data", "runtime", "Documents"})
        QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(m_dir.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QStringList IsolatedHome::environment() const
{
    return {"HOME=" + m_dir.path(), "XDG_CONFIG_HOME=" + m_dir.filePath("config"),
            "XDG_CACHE_HOME=" + m_dir.filePath("cache"), "XDG_DATA_HOME=" + m_dir.filePath("data"),
            "XDG_RUNTIME_DIR=" + m_dir.filePath("runtime"), "XDG_DOCUMENTS_DIR=" + m_dir.filePath("Documents"),
            "QTWEBENGINE_DISABLE_SANDBOX=1", "QT_QPA_PLATFORM=xcb"};
}
