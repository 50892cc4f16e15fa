/*
 * Parses the start-up answer into plain members that persist between reads. Each key found
 * overwrites its member, and each missing key leaves the earlier value. hasNewerVersion compares
 * the stored version code with this program's Version_Code. The address getters fall back to
 * built-in addresses while the answer's are empty.
 */
#include "updateinfo.h"

#include "globals.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

bool UpdateInfo::read(const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    // Text that is not valid JSON gives a null document. Valid JSON that is not an object, such as
    // an array, is refused below without a log line.
    if (document.isNull()) {
        qDebug() << "Invalid JSON";
        return false;
    }
    if (!document.isObject())
        return false;
    const QJsonObject answer = document.object();

    if (answer.contains(QLatin1String("last_version"))) {
        // toObject() yields an empty object for a non-object value, so such a last_version changes
        // no member.
        const QJsonObject last = answer.value(QLatin1String("last_version")).toObject();
        if (last.contains(QLatin1String("version_code"))) {
            // Only a whole JSON number counts; "1093" or 1093.5 read as 0.
            versionCode = last.value(QLatin1String("version_code")).toInt(0);
            qDebug() << "Version Code:" << versionCode;
        }
        if (last.contains(QLatin1String("app_version"))) {
            versionName = last.value(QLatin1String("app_version")).toString();
            qDebug() << "App Version:" << versionName;
        }
        if (last.contains(QLatin1String("is_forced"))) {
            // Only a JSON boolean counts; a string or number reads as false.
            forced = last.value(QLatin1String("is_forced")).toBool(false);
            qDebug() << "Is Forced:" << forced;
        }
        if (last.contains(QLatin1String("update_notes"))) {
            notes = last.value(QLatin1String("update_notes")).toString();
            qDebug() << "Update Notes:" << notes;
        }
        // Runs whenever last_version is present and the notes are still empty after the read,
        // including when update_notes is missing or not a string.
        if (notes.isEmpty())
            notes = defaultNotes();
    }

    if (answer.contains(QLatin1String("features"))) {
        const QJsonObject features = answer.value(QLatin1String("features")).toObject();
        if (features.contains(QLatin1String("download_url"))) {
            // A non-string value reads as empty. An empty download address makes the update entry
            // show the current-version text, and empty site or member-centre addresses fall back
            // to the built-ins.
            downloadUrl = features.value(QLatin1String("download_url")).toString();
            qDebug() << "Version URL:" << downloadUrl;
        }
        if (features.contains(QLatin1String("web_url"))) {
            siteUrl = features.value(QLatin1String("web_url")).toString();
            qDebug() << "Web URL:" << siteUrl;
        }
        if (features.contains(QLatin1String("member_center_url"))) {
            memberCenterUrl = features.value(QLatin1String("member_center_url")).toString();
            qDebug() << "member_center_url URL:" << memberCenterUrl;
        }
    }
    return true;
}

bool UpdateInfo::hasNewerVersion() const
{
    // Strictly greater: with Version_Code 1092, an announced 1093 is newer and 1092 is not. A
    // versionCode never set stays 0.
    return versionCode > Version_Code;
}

QString UpdateInfo::updateText() const
{
    // The result is the notes, a blank line, then the new-version line and the current-version
    // line.
    return notes + QStringLiteral("\n\n新版本: ") + versionName + QStringLiteral("\n当前版本: ")
           + global_app_version;
}

QString UpdateInfo::siteAddress() const
{
    return siteUrl.isEmpty() ? builtInSiteUrl() : siteUrl;
}

QString UpdateInfo::memberCenterAddress() const
{
    return memberCenterUrl.isEmpty() ? builtInMemberCenterUrl() : memberCenterUrl;
}

QString UpdateInfo::currentVersionText()
{
    return QStringLiteral("当前版本是最新版本，无需更新。\n版本号：") + global_app_version;
}

QString UpdateInfo::defaultNotes()
{
    return QStringLiteral("紧急通知！新版来袭\n"
                          "请用户尽快更新最新版本，否则可能会影响使用\n"
                          "1. 完善了下载功能，下载更方便\n"
                          "2. 视频播放更快更流畅");
}

QString UpdateInfo::builtInSiteUrl()
{
    // Not global_official_url: the site configuration answer replaces it
    // before the menu exists.
    return global_builtin_official_url;
}

QString UpdateInfo::builtInMemberCenterUrl()
{
    // Appends a fixed fragment to the built-in site address, so it follows that address.
    return builtInSiteUrl() + QStringLiteral("#/usercneter");
}
