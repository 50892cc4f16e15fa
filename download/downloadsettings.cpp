/*
 * Keeps the download folder and per-user speed limits in the program's QSettings, and makes the
 * default folder under the user's Downloads location when it is built. A chosen folder is stored
 * as lastdownpath and is handed back only while a test file can be made in it; otherwise the
 * default is returned. Each limit is stored under the user id plus a suffix and synced at once. A
 * limit reads back as -1 when none is stored or no user is known.
 */
#include "downloadsettings.h"

#include "globals.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

const char DownLimitSuffix[] = "_down_limit";
const char UpLimitSuffix[] = "_up_limit";

// Linux has no drive letters: the default folder lives under the user's
// Downloads location.
QString makeStoragePath()
{
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // When the platform gives no Downloads location, a Downloads folder under home is used and
    // made.
    if (downloads.isEmpty())
        downloads = QDir::homePath() + QStringLiteral("/Downloads");
    QDir().mkpath(downloads);
    qDebug() << "DownloadManage Download path: " << downloads;
    const QString storagePath = downloads + QStringLiteral("/quenloraDownload");
    if (!QDir(storagePath).exists())
        QDir().mkpath(storagePath);
    qDebug() << "DownloadManage storagePath=" << storagePath;
    return storagePath;
}

// A folder files can be made in. The permission bits do not tell (root may
// write anywhere by them, /proc takes no files whatever they say): a file
// is made there and removed.
bool isWritableFolder(const QString &path)
{
    const QFileInfo fi(path);
    if (!fi.isDir())
        return false;
    // QTemporaryFile removes its file when the object goes out of scope, so the probe leaves
    // nothing behind; opening fails where no file can be made.
    QTemporaryFile probe(QDir(path).filePath(QStringLiteral(".quenlora-probe-XXXXXX")));
    return probe.open();
}

} // namespace

DownloadSettings::DownloadSettings()
    : m_storagePath(makeStoragePath())
    , m_settings(QLatin1String(Settings_Organization), QLatin1String(Settings_Application))
{
}

QString DownloadSettings::downloadPath()
{
    const QString last = m_settings.value(QStringLiteral("lastdownpath")).toString();
    if (!last.isEmpty()) {
        // A refused choice stays in the settings, so it is used again once it becomes a writable
        // folder.
        if (QFileInfo(last).isReadable() && isWritableFolder(last)) {
            qDebug() << "DownloadManage::getDownloadPath valid path: " << last;
            return last;
        }
        qWarning() << "DownloadManage::getDownloadPath" << last << "is not a writable folder; the default folder is used";
    }
    qDebug() << "DownloadManage::getDownloadPath using default path: " << m_storagePath;
    return m_storagePath;
}

void DownloadSettings::setDownloadPath(const QString &path)
{
    // Only existence or a successful mkpath is checked here; writability is tested later by
    // downloadPath, which may still fall back to the default.
    if (QDir(path).exists() || QDir().mkpath(path)) {
        m_settings.setValue(QStringLiteral("lastdownpath"), path);
        m_settings.sync();
        qDebug() << "DownloadManage::setDownloadPath path set to: " << path;
    } else {
        qWarning() << "DownloadManage::setDownloadPath failed to set path: " << path;
    }
}

QString DownloadSettings::setDownloadLimit(const QString &uid, int limit)
{
    return storeLimit(uid, "DownloadManage::setDownloadSpeedLimit", DownLimitSuffix, limit);
}

QString DownloadSettings::setUploadLimit(const QString &uid, int limit)
{
    return storeLimit(uid, "DownloadManage::setUploadSpeedLimit", UpLimitSuffix, limit);
}

int DownloadSettings::downloadLimit(const QString &uid)
{
    return storedLimit(uid, "DownloadManage::getDownloadSpeedLimit", DownLimitSuffix);
}

int DownloadSettings::uploadLimit(const QString &uid)
{
    return storedLimit(uid, "DownloadManage::getUploadSpeedLimit", UpLimitSuffix);
}

QString DownloadSettings::storeLimit(const QString &uid, const char *caller, const char *keySuffix, int limit)
{
    if (uid.isEmpty()) {
        qWarning() << caller << "uid is empty";
        return QString();
    }
    // -1 means no limit; 0 and other negatives are refused and nothing is written. For user 42, a
    // download limit of 500 is written as 500 under the key 42_down_limit.
    if (limit != -1 && limit < 1) {
        qWarning() << caller << "invalid limit:" << limit;
        return QString();
    }
    const QString key = uid + QLatin1String(keySuffix);
    m_settings.setValue(key, limit);
    m_settings.sync();
    return key;
}

int DownloadSettings::storedLimit(const QString &uid, const char *caller, const char *keySuffix)
{
    if (uid.isEmpty()) {
        qDebug() << caller << "uid is empty, return default -1";
        return -1;
    }
    const QString key = uid + QLatin1String(keySuffix);
    const int value = m_settings.value(key, -1).toInt();
    qDebug() << caller << key << "=" << value;
    return value;
}
