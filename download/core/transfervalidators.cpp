/*
 * Turns an answer's ETag, Last-Modified and Date into the validators of a partial file, builds the
 * If-Range value from them, and keeps them per task id in one SQLite table. useStore must come
 * first: it records the connection name that load, save, forget and kept all look up, and until
 * then they do nothing or return empty validators. Writes go through write(), which hands them to
 * the connection's owed writes under a per-task key when there are any. load reads such an owed
 * value before the row, so a pending write wins over the stored one.
 */
#include "transfervalidators.h"

#include "httprules.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <optional>

#include "keptwrites.h"
#include "owedwrites.h"

namespace {

// The connection of the task store, once it is known.
QString s_connection;

// The task store's owed writes take the validators' writes, in order with
// the rows, when they serve the connection; a write the store refuses is
// then kept, not lost.
QSqlError makeTable(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS transfervalidators (id TEXT PRIMARY KEY, "
                                   "etag TEXT, lastmodified TEXT, lmstrong INTEGER DEFAULT 0)")))
        return query.lastError();
    // A table of an earlier version lacks whether the date is strong.
    if (!query.exec(QStringLiteral("PRAGMA table_info(transfervalidators)")))
        return query.lastError();
    // table_info gives one row per column, with its name in the second field; finding lmstrong
    // means the table is current and nothing is altered.
    while (query.next()) {
        if (query.value(1).toString() == QLatin1String("lmstrong"))
            return QSqlError();
    }
    // An older table gains the column with default 0, so its rows load as a weak Last-Modified and
    // are not used for If-Range.
    return query.exec(QStringLiteral("ALTER TABLE transfervalidators ADD COLUMN lmstrong INTEGER DEFAULT 0"))
               ? QSqlError()
               : query.lastError();
}

QSqlError writeRow(const QSqlDatabase &db, const QString &taskId, const TransferValidators &validators)
{
    QSqlQuery query(db);
    // The id is the primary key, so a second save for a task replaces its row instead of adding
    // one.
    if (!query.prepare(QStringLiteral("INSERT OR REPLACE INTO transfervalidators (id, etag, lastmodified, lmstrong) "
                                      "VALUES (:id, :etag, :lastmodified, :lmstrong)")))
        return query.lastError();
    query.bindValue(QStringLiteral(":id"), taskId);
    query.bindValue(QStringLiteral(":etag"), validators.etag);
    query.bindValue(QStringLiteral(":lastmodified"), validators.lastModified);
    query.bindValue(QStringLiteral(":lmstrong"), validators.lastModifiedStrong ? 1 : 0);
    return query.exec() ? QSqlError() : query.lastError();
}

QSqlError deleteRow(const QSqlDatabase &db, const QString &taskId)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("DELETE FROM transfervalidators WHERE id = :id")))
        return query.lastError();
    query.bindValue(QStringLiteral(":id"), taskId);
    return query.exec() ? QSqlError() : query.lastError();
}

// Through the owed writes where they serve the store, else at once.
void write(const QSqlDatabase &db, const QString &key, const OwedWrites::Write &change, const QVariant &value,
           const char *what)
{
    // The value given with the change is what load reads back under the same key while the write
    // is still owed.
    if (OwedWrites *owed = OwedWrites::of(db.connectionName())) {
        owed->make(key, change, value);
        return;
    }
    // Without owed writes the change runs at once on this connection; a failure is only logged and
    // the caller learns nothing.
    const QSqlError error = change(db);
    if (error.isValid())
        qWarning() << what << error.text();
}

bool storeOpen(QSqlDatabase *db)
{
    if (s_connection.isEmpty() || !QSqlDatabase::contains(s_connection))
        return false;
    *db = QSqlDatabase::database(s_connection, false);
    // The connection is looked up without opening it, so a store that has been closed counts as no
    // store.
    return db->isOpen();
}

} // namespace

TransferValidators TransferValidators::fromReply(const QNetworkReply *reply)
{
    return fromHeaders(reply->rawHeader("ETag"), reply->rawHeader("Last-Modified"), reply->rawHeader("Date"));
}

TransferValidators TransferValidators::fromHeaders(const QByteArray &etag, const QByteArray &lastModified,
                                                   const QByteArray &date)
{
    TransferValidators out;
    out.etag = QString::fromLatin1(etag).trimmed();
    out.lastModified = QString::fromLatin1(lastModified).trimmed();
    const QDateTime modified = HttpRules::parseHttpDate(lastModified);
    const QDateTime answered = HttpRules::parseHttpDate(date);
    // Strong needs both dates readable and at least one second between them: modified 10:00:00
    // with Date 10:00:05 gives 5 and strong; both in the same second give 0 and weak.
    out.lastModifiedStrong = modified.isValid() && answered.isValid() && modified.secsTo(answered) >= 1;
    return out;
}

namespace {
// Printable ASCII only: a stored value with a line break or another control
// character would forge or break header lines.
bool isSendableValidator(const QString &value)
{
    for (QChar c : value) {
        // Checked per UTF-16 unit: anything outside 0x20 to 0x7e, tab and non-ASCII letters
        // included, fails.
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}
} // namespace

QByteArray TransferValidators::ifRange() const
{
    // A strong ETag decides alone: if it holds an unsendable character the result is empty even
    // when a strong Last-Modified exists.
    if (!etag.isEmpty() && !etag.startsWith(QLatin1String("W/")))
        return isSendableValidator(etag) ? etag.toLatin1() : QByteArray();
    if (lastModifiedStrong && isSendableValidator(lastModified))
        return lastModified.toLatin1();
    return QByteArray();
}

bool TransferValidators::differs(const TransferValidators &answer) const
{
    return HttpRules::namesAnotherVersion(etag, lastModified, answer.etag, answer.lastModified);
}

bool TransferValidators::kept()
{
    QSqlDatabase db;
    return storeOpen(&db);
}

void TransferValidators::useStore(const QSqlDatabase &db)
{
    s_connection = db.connectionName();
    write(db, QStringLiteral("validators-table"), makeTable, QVariant(), "TransferValidators::useStore");
}

TransferValidators TransferValidators::load(const QString &taskId)
{
    TransferValidators out;
    QSqlDatabase db;
    if (taskId.isEmpty() || !storeOpen(&db))
        return out;
    // A write still owed is newer than the row.
    if (const OwedWrites *owed = OwedWrites::of(db.connectionName())) {
        // forget leaves an empty list owed, which fromList turns into empty validators, so a
        // pending deletion hides the row still on disk.
        if (const std::optional<QVariant> value = owed->owedValue(KeptWrites::validatorsKey(taskId))) {
            return fromList(value->toStringList());
        }
    }
    QSqlQuery query(db);
    // Preparing reads the schema: another program's lock can refuse it.
    if (!query.prepare(QStringLiteral("SELECT etag, lastmodified, lmstrong FROM transfervalidators WHERE id = :id"))) {
        qWarning() << "TransferValidators::load" << query.lastError().text();
        return out;
    }
    query.bindValue(QStringLiteral(":id"), taskId);
    if (!query.exec()) {
        qWarning() << "TransferValidators::load" << query.lastError().text();
        return out;
    }
    // No row for the id leaves the validators empty.
    if (query.next()) {
        out.etag = query.value(0).toString();
        out.lastModified = query.value(1).toString();
        // Only the stored 1 counts as strong; a NULL or any other number reads as weak.
        out.lastModifiedStrong = query.value(2).toInt() == 1;
    }
    return out;
}

void TransferValidators::save(const QString &taskId, const TransferValidators &validators)
{
    // Empty validators mean deletion, which goes through forget and its empty list.
    if (validators.isEmpty()) {
        forget(taskId);
        return;
    }
    QSqlDatabase db;
    if (taskId.isEmpty() || !storeOpen(&db))
        return;
    write(db, KeptWrites::validatorsKey(taskId),
          [taskId, validators](const QSqlDatabase &db) { return store(db, taskId, validators); },
          validators.toList(), "TransferValidators::save");
}

QSqlError TransferValidators::store(const QSqlDatabase &db, const QString &taskId,
                                    const TransferValidators &validators)
{
    return validators.isEmpty() ? deleteRow(db, taskId) : writeRow(db, taskId, validators);
}

QStringList TransferValidators::toList() const
{
    if (isEmpty())
        return QStringList();
    return QStringList{etag, lastModified, lastModifiedStrong ? QStringLiteral("1") : QStringLiteral("0")};
}

TransferValidators TransferValidators::fromList(const QStringList &list)
{
    TransferValidators out;
    // QStringList::value gives an empty string past the end, so a short or empty list yields empty
    // fields and a weak date.
    out.etag = list.value(0);
    out.lastModified = list.value(1);
    out.lastModifiedStrong = list.value(2) == QLatin1String("1");
    return out;
}

void TransferValidators::forget(const QString &taskId)
{
    QSqlDatabase db;
    if (taskId.isEmpty() || !storeOpen(&db))
        return;
    write(db, KeptWrites::validatorsKey(taskId), [taskId](const QSqlDatabase &db) { return deleteRow(db, taskId); },
          QStringList(), "TransferValidators::forget");
}
