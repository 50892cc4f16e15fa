#pragma once
// Which version of a file on its server a partial download holds: the ETag
// and Last-Modified of the answer that began the file. A continuation is
// asked with If-Range and checked against them, so a resume never joins two
// versions. Kept per task in a table of their own in the task store's
// database, so that a resume after a restart is checked as well.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QNetworkReply;
class QSqlDatabase;
class QSqlError;

class TransferValidators
{
public:
    QString etag;
    QString lastModified;
    // Last-Modified is at least a second older than the Date of the answer
    // that gave it, so no second change can hide behind it.
    bool lastModifiedStrong = false;

    static TransferValidators fromReply(const QNetworkReply *reply);
    // The same from the header values (`date`: the answer's Date).
    static TransferValidators fromHeaders(const QByteArray &etag, const QByteArray &lastModified,
                                          const QByteArray &date);
    bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
    // The If-Range value: a strong ETag, else a strong Last-Modified; empty
    // when there is none. A weak validator cannot stand in a range condition:
    // the resume then goes without one and the answer is compared instead.
    // A value with a control character (CR, LF, ...) is never sent.
    QByteArray ifRange() const;
    // The answer names another version of the file (weak comparison): its
    // ETag differs from ours, the weak mark aside, or, where either side has
    // none, its Last-Modified does. A validator the answer leaves out is no
    // evidence either way.
    bool differs(const TransferValidators &answer) const;
    // A store keeps the validators of the tasks: a task with bytes on disk
    // and none loaded lost them (or its server gave none).
    static bool kept();

    // The store: `db` is the task store's open connection; the table is made
    // there. Without a store the validators live only as long as the task
    // object.
    static void useStore(const QSqlDatabase &db);
    static TransferValidators load(const QString &taskId);
    // Writes the task's validators into the store over db (removes them when
    // empty); safe on any thread that owns db.
    static QSqlError store(const QSqlDatabase &db, const QString &taskId, const TransferValidators &validators);
    // The form the owed writes and the file of kept writes hold them in:
    // every field, the strong date's flag too. Empty for none.
    QStringList toList() const;
    static TransferValidators fromList(const QStringList &list);
    static void save(const QString &taskId, const TransferValidators &validators);
    static void forget(const QString &taskId);
};
