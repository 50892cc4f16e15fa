#pragma once
// What a refusal of the task store means, by SQLite's result code: one rule
// for the writes, the reads and the damage check. A write that a later
// attempt may get through is owed, not dropped: what waits is kept (across a
// quit, in the file beside the store) and costs nothing, what is dropped is
// a user's change lost.

class QSqlError;

namespace StoreError {

enum class Kind {
    None,
    // Something outside the statement stands in its way (a lock, the disk,
    // the file's mode, memory, the store not open yet): the same statement
    // may succeed later.
    Wait,
    // The file is not a database, or its pages are broken.
    Damage,
    // The statement itself is what the store refuses (a table without a
    // column we write, a broken constraint, a row too big): it never will.
    Refused,
};

Kind classify(const QSqlError &error);

} // namespace StoreError
