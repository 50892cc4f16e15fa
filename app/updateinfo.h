#pragma once
// The update and address information of the service's start-up answer, as
// the tray menu holds it, and the texts the update dialog shows from it.

#include <QString>

class UpdateInfo
{
public:
    // Takes the members present in the answer (JSON text) and keeps the
    // others as they are. False when the text is not a JSON object.
    bool read(const QString &json);

    // A version newer than this program's was announced.
    bool hasNewerVersion() const;
    // Notes, new version and current version, as the update dialog shows them.
    QString updateText() const;

    // The site and member-centre addresses, or the built-in ones when the
    // answer gave none.
    QString siteAddress() const;
    QString memberCenterAddress() const;

    static QString currentVersionText();
    static QString defaultNotes();
    static QString builtInSiteUrl();
    static QString builtInMemberCenterUrl();

    int versionCode = 0;
    QString versionName;
    QString downloadUrl;
    bool forced = false;
    QString notes;
    QString siteUrl;
    QString memberCenterUrl;
};
