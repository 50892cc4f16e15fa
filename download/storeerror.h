#pragma once
// What a refusal of the task store means, by SQLite's result code: one rule
// for the writes, the reads and the damage check.

class QSqlError;

namespace StoreError {

enum class Kind {
    None,
    // Locked by another program, busy, the disk full or an I/O error: the
    // same statement may succeed later.
    Wait,
    // The file is not a database, or its pages are broken.
    Damage,
    // Anything else (a table without a column we write, a read-only file, a
    // broken constraint): the statement will never be taken.
    Refused,
};

Kind classify(const QSqlError &error);

} // namespace StoreError
