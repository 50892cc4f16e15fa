#pragma once
// Which version of a file on its server a partial download holds: the ETag
// and Last-Modified of the answer that began the file. A continuation is
// asked with If-Range and checked against them, so a resume never joins two
// versions. Kept per task in a table of their own in the task store's
// database, so that a resume after a restart is checked as well.

#include <QByteArray>
#include <QString>

class QNetworkReply;
class QSqlDatabase;

class TransferValidators
{
public:
    QString etag;
    QString lastModified;

    static TransferValidators fromReply(const QNetworkReply *reply);
    bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
    // The If-Range value: a strong ETag, else Last-Modified (a weak ETag
    // cannot stand in a range condition); empty when there is none.
    QByteArray ifRange() const;
    // The answer names another version of the file: its ETag differs from
    // ours, or, where either side has none, its Last-Modified does. A
    // validator the answer leaves out is no evidence either way.
    bool differs(const TransferValidators &answer) const;

    // The store: `db` is the task store's open connection; the table is made
    // there. Without a store the validators live only as long as the task
    // object.
    static void useStore(const QSqlDatabase &db);
    static TransferValidators load(const QString &taskId);
    static void save(const QString &taskId, const TransferValidators &validators);
    static void forget(const QString &taskId);
};
