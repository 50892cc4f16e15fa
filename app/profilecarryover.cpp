#include "profilecarryover.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVersionNumber>

namespace ProfileCarryOver {

namespace {

// The version a folder name states after the prefix; null when the rest of
// the name is not a version as a whole.
QVersionNumber versionOf(const QString &name, const QString &prefix)
{
    if (!name.startsWith(prefix))
        return {};
    const QString rest = name.mid(prefix.size());
    qsizetype end = 0;
    const QVersionNumber v = QVersionNumber::fromString(rest, &end);
    return end == rest.size() ? v : QVersionNumber();
}

constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkdir(to, OwnerOnly)) {
        qWarning() << "ProfileCarryOver: cannot make" << to;
        return false;
    }
    const QDir source(from);
    const QFileInfoList entries =
        source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        // Links are the engine's locks and the like: they belong to a running
        // engine, not to the user's data.
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            if (!copyTree(entry.filePath(), target))
                return false;
        } else if (entry.isFile()) {
            if (!QFile::copy(entry.filePath(), target)) {
                qWarning() << "ProfileCarryOver: cannot copy" << entry.filePath();
                return false;
            }
        }
    }
    return true;
}

} // namespace

QString earlierFolder(const QString &base, const QString &prefix, const QString &version)
{
    const QDir dir(base);
    if (QFileInfo(dir.filePath(prefix + version)).exists())
        return QString();
    const QVersionNumber current = versionOf(prefix + version, prefix);
    if (current.isNull())
        return QString();
    QString best;
    QVersionNumber bestVersion;
    const QStringList names = dir.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names) {
        const QVersionNumber v = versionOf(name, prefix);
        if (v.isNull() || QVersionNumber::compare(v, current) >= 0 || QFileInfo(dir.filePath(name)).isSymLink())
            continue;
        if (best.isEmpty() || QVersionNumber::compare(v, bestVersion) > 0) {
            best = dir.filePath(name);
            bestVersion = v;
        }
    }
    return best;
}

bool copyFolder(const QString &from, const QString &to)
{
    if (QFileInfo::exists(to))
        return false;
    const QFileInfo target(to);
    // Dotted, so no version is read from it; left over from an interrupted
    // copy, it is made anew.
    const QString partial = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".part");
    QDir(partial).removeRecursively();
    if (!copyTree(from, partial) || !QDir().rename(partial, to)) {
        QDir(partial).removeRecursively();
        return false;
    }
    return true;
}

bool carryOver(const QString &base, const QString &prefix, const QString &version)
{
    const QString from = earlierFolder(base, prefix, version);
    if (from.isEmpty())
        return false;
    const QString to = QDir(base).filePath(prefix + version);
    const bool copied = copyFolder(from, to);
    qDebug() << "ProfileCarryOver:" << QFileInfo(from).fileName() << (copied ? "carried over to" : "not carried over to")
             << QFileInfo(to).fileName();
    return copied;
}

QString storageBase()
{
    // As the engine forms it.
    QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (location.isEmpty())
        location = QDir::homePath() + QStringLiteral("/.") + QCoreApplication::applicationName();
    return location + QStringLiteral("/QtWebEngine");
}

} // namespace ProfileCarryOver
