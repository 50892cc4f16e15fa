#pragma once
// The file beside the task store (pool.db.owed) that holds the writes the
// store still owes: the task rows and file validators another program's
// lock kept out of it. It is read at the next start and always holds
// exactly what is still owed, so a write leaves it only once it is made.
//
// The writes are named by key: "row:<task id>" (a task's row, written whole,
// or removed when it has no row) and "validators:<task id>" (the task's file
// validators, as TransferValidators::toList gives them; none: forgotten).

#include "records.h"

#include <QList>
#include <QString>
#include <QVariant>

class KeptWrites
{
public:
    struct Write
    {
        QString key;
        // A DownloadInfo, a QStringList of validators, or nothing for a
        // task's row removed.
        QVariant value;
    };

    static QString rowKey(const QString &taskId);
    static QString validatorsKey(const QString &taskId);
    static bool isRowKey(const QString &key);
    static bool isValidatorsKey(const QString &key);
    // The task a key names; empty for a key of another kind.
    static QString taskIdOf(const QString &key);

    // The writes in the file at path, in order. A file that is not a list of
    // writes is moved aside (path + ".unreadable-<time>") for the user to
    // see, and a write that names no task, or another task in its key than
    // in its row, is refused: both logged. *refused tells whether the file
    // holds more than the writes given back.
    static QList<Write> read(const QString &path, bool *refused = nullptr);
    // The file at path holds exactly writes (for its owner only, replaced
    // whole, never half written); without writes it is removed.
    static bool write(const QString &path, const QList<Write> &writes);
};
