#pragma once
// Where downloads are saved and how fast they may go: the folder the user
// chose (the default folder when that is not writable) and the per-user
// speed limits, kept in the program's settings.

#include <QSettings>
#include <QString>

class DownloadSettings
{
public:
    // Makes the default folder if it is missing.
    DownloadSettings();

    // The default folder, under the user's Downloads location.
    QString storagePath() const { return m_storagePath; }
    // The folder last chosen while it is a writable folder, else the default.
    QString downloadPath();
    void setDownloadPath(const QString &path);

    // Per-user limits in KB/s, -1 for none. A setter gives the settings key
    // it wrote, or an empty one when the limit was refused (no user, or
    // below 1 and not -1).
    QString setDownloadLimit(const QString &uid, int limit);
    QString setUploadLimit(const QString &uid, int limit);
    // -1 when none is stored or there is no user.
    int downloadLimit(const QString &uid);
    int uploadLimit(const QString &uid);

private:
    QString storeLimit(const QString &uid, const char *caller, const char *keySuffix, int limit);
    int storedLimit(const QString &uid, const char *caller, const char *keySuffix);

    QString m_storagePath;
    QSettings m_settings;
};
