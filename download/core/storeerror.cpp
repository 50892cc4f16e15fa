#include "storeerror.h"

#include <QSqlError>

namespace StoreError {

Kind classify(const QSqlError &error)
{
    if (!error.isValid())
        return Kind::None;
    // Extended codes carry the primary one in their low byte.
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    if (!ok) {
        // No code from SQLite: Qt's own refusal. A connection that is not
        // open may be opened later; anything else is about the statement.
        return error.type() == QSqlError::ConnectionError ? Kind::Wait : Kind::Refused;
    }
    switch (code) {
    case 3:  // SQLITE_PERM: the file's mode or a policy forbids it; the user can mend that.
    case 4:  // SQLITE_ABORT: undone by another statement's rollback, nothing wrong with this one.
    case 5:  // SQLITE_BUSY: another connection holds the lock.
    case 6:  // SQLITE_LOCKED: a table held by another statement of the same file.
    case 7:  // SQLITE_NOMEM: memory may be there a moment later.
    case 8:  // SQLITE_READONLY: a read-only file, folder or mount, or a journal to recover first; mendable, and a new open sees it.
    case 9:  // SQLITE_INTERRUPT: stopped by a caller, not refused.
    case 10: // SQLITE_IOERR: the disk failed this once (or went away for a while).
    case 13: // SQLITE_FULL: space may be freed.
    case 14: // SQLITE_CANTOPEN: the folder gone for a while (unmounted), no file handles left, a temporary file not made.
    case 15: // SQLITE_PROTOCOL: a race between lockers; the next try takes the lock.
    case 17: // SQLITE_SCHEMA: the schema changed under a prepared statement; prepared again it goes.
        return Kind::Wait;
    case 11: // SQLITE_CORRUPT: broken pages.
    case 26: // SQLITE_NOTADB: not a database at all.
        return Kind::Damage;
    case 1:  // SQLITE_ERROR: no such table or column, a syntax error: the same statement fails the same way.
    case 2:  // SQLITE_INTERNAL: a fault inside SQLite, not cured by waiting.
    case 18: // SQLITE_TOOBIG: the row is too big, and stays so.
    case 19: // SQLITE_CONSTRAINT: the row breaks a rule of the table (NOT NULL, a trigger's RAISE).
    case 20: // SQLITE_MISMATCH: a value of the wrong type for its column.
    case 21: // SQLITE_MISUSE: a fault in how the library is called.
    case 22: // SQLITE_NOLFS: the file would outgrow what the system can address.
    case 23: // SQLITE_AUTH: an authorizer refuses the statement.
    case 25: // SQLITE_RANGE: a bound value without its place in the statement.
    default:
        return Kind::Refused;
    }
}

} // namespace StoreError
