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
    if (!ok)
        return Kind::Refused;
    switch (code) {
    case 5:  // SQLITE_BUSY
    case 6:  // SQLITE_LOCKED
    case 10: // SQLITE_IOERR
    case 13: // SQLITE_FULL
    case 15: // SQLITE_PROTOCOL
        return Kind::Wait;
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return Kind::Damage;
    default:
        return Kind::Refused;
    }
}

} // namespace StoreError
