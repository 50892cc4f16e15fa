/*
 * Stores the writes the task store still owes as a JSON array in one file, and reads them back.
 * Each entry is an object with a "key" that names a task's row or validators, plus a "validators"
 * string array or a "row" object; a row key without "row" means the row is removed. read parses
 * the whole file, moves an unreadable file aside, and checks each entry through parse, logging
 * each one it refuses. write rebuilds the array from the given list and replaces the file whole,
 * or removes the file when nothing is owed.
 */
#include "keptwrites.h"

#include "privatefiles.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStringList>

#include <optional>

namespace {

// These prefixes decide what kind of write a key is; taskIdOf strips exactly their length, so
// "row:abc" gives the task "abc".
const QString RowPrefix = QStringLiteral("row:");
const QString ValidatorsPrefix = QStringLiteral("validators:");

// A row as the file holds it (no token: it is not stored). Sizes as text:
// a JSON number is a double.
QJsonObject rowToJson(const DownloadInfo &info)
{
    return QJsonObject{{"id", info.id},
                       {"fid", info.fid},
                       {"uid", info.uid},
                       {"phone", info.phone},
                       {"filename", info.filename},
                       {"savefile", info.savefile},
                       {"filesize", QString::number(info.filesize)},
                       {"currentSize", QString::number(info.currentSize)},
                       {"videourl", info.videourl},
                       {"is_enc", info.is_enc},
                       {"is_magnet", info.is_magnet},
                       {"headers", info.headers},
                       {"source", info.source},
                       {"state", info.state}};
}

DownloadInfo rowFromJson(const QJsonObject &row)
{
    DownloadInfo info;
    info.id = row.value("id").toString();
    info.fid = row.value("fid").toString();
    info.uid = row.value("uid").toString();
    info.phone = row.value("phone").toString();
    info.filename = row.value("filename").toString();
    info.savefile = row.value("savefile").toString();
    // A missing or non-numeric text gives 0 through toLongLong, so a damaged size reads as zero
    // and the row is not refused.
    info.filesize = row.value("filesize").toString().toLongLong();
    info.currentSize = row.value("currentSize").toString().toLongLong();
    info.videourl = row.value("videourl").toString();
    info.is_enc = row.value("is_enc").toBool();
    info.is_magnet = row.value("is_magnet").toBool();
    info.headers = row.value("headers").toString();
    info.source = row.value("source").toString();
    info.state = row.value("state").toString();
    return info;
}

// The write in entry, or why it is refused.
std::optional<KeptWrites::Write> parse(const QJsonValue &entry, QString *why)
{
    // The key and the id are read before the object check; for a non-object they are empty, so the
    // first test below refuses the entry.
    const QJsonObject object = entry.toObject();
    const QString key = object.value("key").toString();
    const QString id = KeptWrites::taskIdOf(key);
    if (!entry.isObject() || !(KeptWrites::isRowKey(key) || KeptWrites::isValidatorsKey(key))) {
        *why = QStringLiteral("not a write of a task's row or validators");
        return std::nullopt;
    }
    // A key that is only a prefix, such as "row:", names no task.
    if (id.isEmpty()) {
        *why = QStringLiteral("it names no task");
        return std::nullopt;
    }
    if (KeptWrites::isValidatorsKey(key)) {
        const QJsonArray list = object.value("validators").toArray();
        QStringList validators;
        for (const QJsonValue &v : list)
            validators << v.toString();
        // An empty list is accepted and means the validators are forgotten; a single element such
        // as ["x"] is refused, so a kept list holds none or at least two.
        if (!validators.isEmpty() && validators.size() < 2) {
            *why = QStringLiteral("validators without their fields");
            return std::nullopt;
        }
        return KeptWrites::Write{key, validators};
    }
    // A row key with no "row" member is the task's row removed, carried as an invalid QVariant;
    // write produces this form for an invalid value.
    if (!object.contains("row"))
        return KeptWrites::Write{key, QVariant()};
    const DownloadInfo info = rowFromJson(object.value("row").toObject());
    if (info.id.isEmpty()) {
        *why = QStringLiteral("its row names no task");
        return std::nullopt;
    }
    // A row whose own id differs from its key's task is refused, not kept under the wrong key.
    if (info.id != id) {
        *why = QStringLiteral("its key names task %1, its row task %2").arg(id, info.id);
        return std::nullopt;
    }
    return KeptWrites::Write{key, QVariant::fromValue(info)};
}

void setAside(const QString &path, const QString &why)
{
    // Milliseconds in the name keep apart two files set aside in the same second.
    const QString aside = path + QStringLiteral(".unreadable-")
                          + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // If the rename fails, the file stays at path and only the warning reports it.
    if (QFile::rename(path, aside)) {
        // Paths and addresses of the user's downloads.
        PrivateFiles::tightenFile(aside);
        qWarning().noquote() << QStringLiteral("DownloadManage the writes kept from the last run cannot be read (%1); "
                                               "the file is moved to %2")
                                    .arg(why, aside);
    } else {
        qWarning().noquote() << QStringLiteral("DownloadManage the writes kept from the last run cannot be read (%1), "
                                               "nor can %2 be moved aside")
                                    .arg(why, path);
    }
}

} // namespace

QString KeptWrites::rowKey(const QString &taskId)
{
    return RowPrefix + taskId;
}

QString KeptWrites::validatorsKey(const QString &taskId)
{
    return ValidatorsPrefix + taskId;
}

bool KeptWrites::isRowKey(const QString &key)
{
    return key.startsWith(RowPrefix);
}

bool KeptWrites::isValidatorsKey(const QString &key)
{
    return key.startsWith(ValidatorsPrefix);
}

QString KeptWrites::taskIdOf(const QString &key)
{
    if (isRowKey(key))
        return key.mid(RowPrefix.size());
    if (isValidatorsKey(key))
        return key.mid(ValidatorsPrefix.size());
    return QString();
}

QList<KeptWrites::Write> KeptWrites::read(const QString &path, bool *refused)
{
    if (refused)
        *refused = false;
    QList<Write> writes;
    QFile file(path);
    // With no file, nothing is owed: the list is empty and *refused stays false.
    if (!file.exists())
        return writes;
    if (!file.open(QIODevice::ReadOnly)) {
        // Replaced by the next writes it would be lost for good.
        setAside(path, file.errorString());
        return writes;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    // Valid JSON that is not an array, such as an object, is set aside like a parse error.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        setAside(path, error.error != QJsonParseError::NoError ? error.errorString()
                                                                : QStringLiteral("not a list of writes"));
        return writes;
    }
    const QJsonArray entries = document.array();
    writes.reserve(entries.size());
    // Entries are taken in file order; a refused entry is skipped and the rest are still read, and
    // the log counts entries from one.
    for (qsizetype k = 0; k < entries.size(); ++k) {
        QString why;
        if (const std::optional<Write> write = parse(entries.at(k), &why)) {
            writes.append(*write);
            continue;
        }
        qWarning().noquote() << QStringLiteral("DownloadManage kept write %1 of the last run is refused: %2")
                                    .arg(k + 1)
                                    .arg(why);
        if (refused)
            *refused = true;
    }
    return writes;
}

bool KeptWrites::write(const QString &path, const QList<Write> &writes)
{
    // An empty list removes the file; a file that is already absent counts as success.
    if (writes.isEmpty())
        return !QFile::exists(path) || QFile::remove(path);
    QJsonArray kept;
    for (const Write &write : writes) {
        QJsonObject entry{{"key", write.key}};
        // This mirrors parse: validators go as a string array (maybe empty), a valid value as a
        // row, and an invalid value as the key alone.
        if (isValidatorsKey(write.key))
            entry.insert("validators", QJsonArray::fromStringList(write.value.toStringList()));
        else if (write.value.isValid())
            entry.insert("row", rowToJson(write.value.value<DownloadInfo>()));
        kept.append(entry);
    }
    QSaveFile file(path);
    // The && chain stops at the first failing step, so commit is reached only if every step before
    // it worked. QSaveFile writes to a temporary file and commit moves it over path, so a failure
    // leaves the old file whole, and permissions are owner-only before the content is written.
    const bool saved = file.open(QIODevice::WriteOnly)
                       && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
                       && file.write(QJsonDocument(kept).toJson(QJsonDocument::Compact)) >= 0 && file.commit();
    // On failure only a warning and false come back; the caller still holds its list to try again.
    if (!saved)
        qWarning() << "DownloadManage" << writes.size() << "writes the store still owes could not be kept in" << path
                   << ":" << file.errorString();
    return saved;
}
