/*
 * Reads a file's ETag and Last-Modified from an answer's headers, turns them into an If-Range
 * value, and decides whether a later answer names another version of the file. Validators are also
 * kept per task id in a SQL table. The table lives on the connection whose name useStore
 * remembers; until useStore has run, load returns empty validators and save and forget do nothing.
 * A restarted download therefore gets load, then ifRange for its request, then differs against the
 * answer's validators.
 */
#include "transfervalidators.h"

#include "httprules.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The connection of the task store, once it is known.
QString s_connection;

bool storeOpen(QSqlDatabase *db)
{
    // A connection name that was removed, or a connection that is not open, counts as no store.
    // Passing false to QSqlDatabase::database keeps it from opening one here.
    if (s_connection.isEmpty() || !QSqlDatabase::contains(s_connection))
        return false;
    *db = QSqlDatabase::database(s_connection, false);
    return db->isOpen();
}

// An entity tag without its weak mark: the weak comparison of two tags.
QStringView opaqueTag(const QString &tag)
{
    // With the mark removed, W/"x" and "x" compare equal.
    return tag.startsWith(QLatin1String("W/")) ? QStringView(tag).mid(2) : QStringView(tag);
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
    // Last-Modified is strong only when the server's Date is at least one second later. For
    // example, 10:00:00 against a Date of 10:00:01 is strong. Within the same second the file
    // could still change and keep the same stamp.
    out.lastModifiedStrong = modified.isValid() && answered.isValid() && modified.secsTo(answered) >= 1;
    return out;
}

QByteArray TransferValidators::ifRange() const
{
    if (!etag.isEmpty() && !etag.startsWith(QLatin1String("W/")))
        return etag.toLatin1();
    if (lastModifiedStrong)
        return lastModified.toLatin1();
    return QByteArray();
}

bool TransferValidators::differs(const TransferValidators &answer) const
{
    // ETags take precedence: when both sides have one, Last-Modified is never consulted. For
    // example, "a" against "b" differs even if both dates match.
    if (!etag.isEmpty() && !answer.etag.isEmpty())
        return opaqueTag(etag) != opaqueTag(answer.etag);
    if (!lastModified.isEmpty() && !answer.lastModified.isEmpty())
        return lastModified != answer.lastModified;
    // With nothing to compare, the answer counts as the same version.
    return false;
}

bool TransferValidators::kept()
{
    QSqlDatabase db;
    return storeOpen(&db);
}

void TransferValidators::useStore(const QSqlDatabase &db)
{
    // The name is remembered before the table is made, so a failed CREATE still leaves the store
    // open and later queries only log warnings.
    s_connection = db.connectionName();
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS transfervalidators (id TEXT PRIMARY KEY, "
                                   "etag TEXT, lastmodified TEXT)")))
        qWarning() << "TransferValidators::useStore" << query.lastError().text();
}

TransferValidators TransferValidators::load(const QString &taskId)
{
    TransferValidators out;
    QSqlDatabase db;
    if (taskId.isEmpty() || !storeOpen(&db))
        return out;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT etag, lastmodified FROM transfervalidators WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), taskId);
    if (!query.exec()) {
        qWarning() << "TransferValidators::load" << query.lastError().text();
        return out;
    }
    // With no row for the id, the result stays empty.
    if (query.next()) {
        out.etag = query.value(0).toString();
        out.lastModified = query.value(1).toString();
    }
    return out;
}

void TransferValidators::save(const QString &taskId, const TransferValidators &validators)
{
    // Empty validators remove the row instead of storing blanks.
    if (validators.isEmpty()) {
        forget(taskId);
        return;
    }
    QSqlDatabase db;
    if (taskId.isEmpty() || !storeOpen(&db))
        return;
    QSqlQuery query(db);
    // The id is the primary key, so each task keeps at most one row, and saving again overwrites
    // it.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO transfervalidators (id, etag, lastmodified) "
                                 "VALUES (:id, :etag, :lastmodified)"));
    query.bindValue(QStringLiteral(":id"), taskId);
    query.bindValue(QStringLiteral(":etag"), validators.etag);
    query.bindValue(QStringLiteral(":lastmodified"), validators.lastModified);
    if (!query.exec())
        qWarning() << "TransferValidators::save" << query.lastError().text();
}

void TransferValidators::forget(const QString &taskId)
{
    QSqlDatabase db;
    if (taskId.isEmpty() || !storeOpen(&db))
        return;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM transfervalidators WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), taskId);
    if (!query.exec())
        qWarning() << "TransferValidators::forget" << query.lastError().text();
}
