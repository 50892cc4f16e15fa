// What each refusal of the task store means: a write a later attempt can
// get through is owed, one the store will never take is dropped, and a
// damaged file is set aside. By SQLite's primary code, extended codes
// included, and from refusals SQLite really gives through Qt's driver.

#include "storeerror.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using Kind = StoreError::Kind;
// Registering Kind as a metatype lets QTest::addColumn<Kind> and QFETCH carry it through QVariant.
Q_DECLARE_METATYPE(StoreError::Kind)

namespace {

// Builds a statement error whose native code is the given text, the form in which Qt's SQLite
// driver passes on SQLite's result code as a decimal string.
QSqlError sqliteError(const QString &code)
{
    return QSqlError(QStringLiteral("driver text"), QStringLiteral("database text"), QSqlError::StatementError, code);
}

} // namespace

class TestStoreError : public QObject
{
    Q_OBJECT

private slots:
    void byCode_data();
    void byCode();
    void fromSqlite_data();
    void fromSqlite();
};

void TestStoreError::byCode_data()
{
    QTest::addColumn<QSqlError>("error");
    QTest::addColumn<Kind>("kind");

    // A default QSqlError has type NoError, so it stands for a write that went through.
    QTest::newRow("no error") << QSqlError() << Kind::None;
    // Owed: something outside the statement stands in its way.
    QTest::newRow("PERM 3") << sqliteError("3") << Kind::Wait;
    QTest::newRow("ABORT 4") << sqliteError("4") << Kind::Wait;
    QTest::newRow("BUSY 5") << sqliteError("5") << Kind::Wait;
    // 517 is 2*256+5: SQLite keeps the primary code in the low byte of an extended code, so this
    // must land where BUSY 5 does.
    QTest::newRow("BUSY_SNAPSHOT 517") << sqliteError("517") << Kind::Wait;
    QTest::newRow("LOCKED 6") << sqliteError("6") << Kind::Wait;
    QTest::newRow("NOMEM 7") << sqliteError("7") << Kind::Wait;
    QTest::newRow("READONLY 8") << sqliteError("8") << Kind::Wait;
    QTest::newRow("READONLY_DBMOVED 1032") << sqliteError("1032") << Kind::Wait;
    QTest::newRow("INTERRUPT 9") << sqliteError("9") << Kind::Wait;
    QTest::newRow("IOERR 10") << sqliteError("10") << Kind::Wait;
    QTest::newRow("IOERR_WRITE 778") << sqliteError("778") << Kind::Wait;
    QTest::newRow("FULL 13") << sqliteError("13") << Kind::Wait;
    QTest::newRow("CANTOPEN 14") << sqliteError("14") << Kind::Wait;
    QTest::newRow("PROTOCOL 15") << sqliteError("15") << Kind::Wait;
    QTest::newRow("SCHEMA 17") << sqliteError("17") << Kind::Wait;
    // This carries no code but is still owed, while the code-less statement error below is
    // refused, so the error's type counts as well as its code.
    QTest::newRow("the connection is not open") << QSqlError("not open", "", QSqlError::ConnectionError) << Kind::Wait;
    // The file is broken.
    QTest::newRow("CORRUPT 11") << sqliteError("11") << Kind::Damage;
    QTest::newRow("CORRUPT_INDEX 779") << sqliteError("779") << Kind::Damage;
    QTest::newRow("NOTADB 26") << sqliteError("26") << Kind::Damage;
    // The statement itself: never taken.
    QTest::newRow("ERROR 1") << sqliteError("1") << Kind::Refused;
    QTest::newRow("INTERNAL 2") << sqliteError("2") << Kind::Refused;
    QTest::newRow("TOOBIG 18") << sqliteError("18") << Kind::Refused;
    QTest::newRow("CONSTRAINT 19") << sqliteError("19") << Kind::Refused;
    QTest::newRow("CONSTRAINT_NOTNULL 1299") << sqliteError("1299") << Kind::Refused;
    QTest::newRow("CONSTRAINT_TRIGGER 1811") << sqliteError("1811") << Kind::Refused;
    QTest::newRow("MISMATCH 20") << sqliteError("20") << Kind::Refused;
    QTest::newRow("MISUSE 21") << sqliteError("21") << Kind::Refused;
    QTest::newRow("NOLFS 22") << sqliteError("22") << Kind::Refused;
    QTest::newRow("AUTH 23") << sqliteError("23") << Kind::Refused;
    QTest::newRow("RANGE 25") << sqliteError("25") << Kind::Refused;
    QTest::newRow("a statement error without a code") << sqliteError("") << Kind::Refused;
    // A code with other characters in front of its digits is not read as 5.
    QTest::newRow("a code that is not a number") << sqliteError("x5") << Kind::Refused;
}

void TestStoreError::byCode()
{
    QFETCH(QSqlError, error);
    QFETCH(Kind, kind);
    // classify is the only entry point used; every row goes through it alone.
    QCOMPARE(StoreError::classify(error), kind);
}

void TestStoreError::fromSqlite_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<Kind>("kind");
    // Each row names a scenario that fromSqlite turns into a file, connection options and a
    // statement, so the refusal comes from SQLite itself.
    QTest::newRow("a column left NULL that must not be") << "notnull" << Kind::Refused;
    QTest::newRow("a table that is not there") << "notable" << Kind::Refused;
    QTest::newRow("a write to a store opened read-only") << "readonly" << Kind::Wait;
    QTest::newRow("a file that is not a database") << "notadb" << Kind::Damage;
    QTest::newRow("a write lock held by another connection") << "busy" << Kind::Wait;
}

// The code as Qt's driver passes it on.
void TestStoreError::fromSqlite()
{
    QFETCH(QString, what);
    QFETCH(Kind, kind);
    // A fresh temporary folder per row, removed at its end, keeps one row's file or lock from
    // reaching the next.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("store.db");
    {
        QSqlDatabase setup = QSqlDatabase::addDatabase("QSQLITE", "setup");
        setup.setDatabaseName(file);
        QVERIFY(setup.open());
        QVERIFY(QSqlQuery(setup).exec("CREATE TABLE t (id TEXT PRIMARY KEY, fid TEXT NOT NULL)"));
        setup.close();
    }
    QSqlDatabase::removeDatabase("setup");
    // 8192 bytes of one character lack SQLite's header; open still succeeds because SQLite reads
    // the header only at the first statement, which then fails.
    if (what == "notadb") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(8192, 'G'));
    }
    QSqlError error;
    {
        // Left invalid unless the busy row fills it, so the rollback below runs only for that row.
        QSqlDatabase holder;
        if (what == "busy") {
            holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
            holder.setDatabaseName(file);
            QVERIFY(holder.open());
            // BEGIN IMMEDIATE takes the write lock and keeps it until the ROLLBACK below, so the
            // probe's insert cannot get it.
            QVERIFY(QSqlQuery(holder).exec("BEGIN IMMEDIATE"));
        }
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "probe");
        db.setDatabaseName(file);
        // The read-only row opens without write access; all others wait only 10 ms for a lock, so
        // the busy row fails quickly instead of blocking.
        db.setConnectOptions(what == "readonly" ? "QSQLITE_OPEN_READONLY" : "QSQLITE_BUSY_TIMEOUT=10");
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Only notnull and notable bring their own faulty statement; the others run a valid insert
        // that fails because of the file or the lock.
        const QString statement = what == "notnull" ? "INSERT INTO t (id, fid) VALUES ('a', NULL)"
                                  : what == "notable" ? "INSERT INTO missing (id) VALUES ('a')"
                                                      : "INSERT INTO t (id, fid) VALUES ('a', 'b')";
        QVERIFY(!q.exec(statement));
        error = q.lastError();
        // The statement is released before its connection is closed.
        q.finish();
        db.close();
        if (holder.isValid()) {
            QSqlQuery(holder).exec("ROLLBACK");
            holder.close();
        }
    }
    QSqlDatabase::removeDatabase("probe");
    QSqlDatabase::removeDatabase("holder");
    // The scenario name is printed if SQLite unexpectedly accepted the write.
    QVERIFY2(error.isValid(), qPrintable(what));
    QCOMPARE(StoreError::classify(error), kind);
}

QTEST_GUILESS_MAIN(TestStoreError)
#include "tst_storeerror.moc"
