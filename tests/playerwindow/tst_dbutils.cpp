/*
 * Checks the store of last play positions against a real SQLite file in the user's documents
 * folder. Saved seconds per fid and user are read back, both from the same store and through a new
 * connection. A store that never opened, or cannot open, answers 0 and prints a debug line. The
 * folder is made when missing. The store shares the default connection with a second user of the
 * same file. cleanup drops the default connection and the file after each test, so each one starts
 * from nothing, and rowsFor counts rows with its own SQL, apart from the store's reading.
 */
#include "dbutils.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

// The folder and file the tests expect DBUtils to use: createsMissingFolder and
// sharesTheConnection check that the store really lands at this path.
QString storeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Quenlora");
}

QString storeFile()
{
    return storeFolder() + QStringLiteral("/pool.db");
}

// Opens pool.db the way the download task store does: take the default
// connection when it is there, add it otherwise, never add it twice.
QSqlDatabase openAsDownloadStore()
{
    // The connection is taken without opening it (false), so an open one is reused as it is.
    // addDatabase with no name registers the default connection, so whichever store comes first,
    // only one connection name exists.
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    if (!db.isOpen()) {
        // A file name already set by the other store is kept, so both handles point at the same
        // file.
        if (db.databaseName().isEmpty())
            db.setDatabaseName(storeFile());
        db.open();
    }
    // The table is made on whatever connection results, so the insert in sharesTheConnection works
    // whichever store opened first.
    QSqlQuery(db).exec(QStringLiteral("CREATE TABLE IF NOT EXISTS downdlist (id TEXT PRIMARY KEY, fid TEXT)"));
    return db;
}

// Counts matching rows through the default connection, not through DBUtils. It returns -1 when the
// query fails, for example when the table is missing, so that case is told apart from zero rows.
int rowsFor(const QString &fid, const QString &uid)
{
    QSqlQuery query(QSqlDatabase::database());
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM videoplaylast WHERE fid = ? AND uid = ?"));
    query.addBindValue(fid);
    query.addBindValue(uid);
    if (!query.exec() || !query.first())
        return -1;
    return query.value(0).toInt();
}

// One saveLastPlayTime call in a data row; Q_DECLARE_METATYPE below lets a list of them be a test
// column.
struct Save
{
    QString fid;
    QString uid;
    qint64 seconds;
};

} // namespace

Q_DECLARE_METATYPE(QList<Save>)

class TestDBUtils : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void saveAndRead_data();
    void saveAndRead();
    void closedStoreDegrades();
    void failedOpenDegrades();
    void createsMissingFolder();
    void sharesTheConnection_data();
    void sharesTheConnection();
};

void TestDBUtils::cleanup()
{
    // Every test starts without the default connection and without the file.
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    // Both a file and a folder are removed: failedOpenDegrades leaves a directory at the file's
    // path, which QFile::remove does not delete.
    QFile::remove(storeFile());
    QDir(storeFile()).removeRecursively();
}

void TestDBUtils::saveAndRead_data()
{
    QTest::addColumn<QList<Save>>("saves");
    QTest::addColumn<QString>("fid");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<int>("rows");

    QTest::newRow("one save") << QList<Save>{{"f1", "u1", 42}} << "f1" << "u1" << qint64(42) << 1;
    // A second save for the same fid and user replaces the value: 42 then 7 reads 7, and there is
    // still one row.
    QTest::newRow("second save updates the row")
        << QList<Save>{{"f1", "u1", 42}, {"f1", "u1", 7}} << "f1" << "u1" << qint64(7) << 1;
    QTest::newRow("other user keeps its own row")
        << QList<Save>{{"f1", "u1", 42}, {"f1", "u2", 99}} << "f1" << "u1" << qint64(42) << 1;
    QTest::newRow("second user reads its own")
        << QList<Save>{{"f1", "u1", 42}, {"f1", "u2", 99}} << "f1" << "u2" << qint64(99) << 1;
    // Rows where nothing matches expect 0 seconds and 0 rows; reading then prints a debug line,
    // which the test marks as expected.
    QTest::newRow("never saved") << QList<Save>{} << "f1" << "u1" << qint64(0) << 0;
    QTest::newRow("other fid") << QList<Save>{{"f1", "u1", 42}} << "f2" << "u1" << qint64(0) << 0;
    QTest::newRow("other user only") << QList<Save>{{"f1", "u2", 42}} << "f1" << "u1" << qint64(0) << 0;
    // 2^40 seconds does not fit in 32 bits, so reading it back whole shows the value is kept as
    // 64-bit.
    QTest::newRow("64-bit seconds")
        << QList<Save>{{"f1", "u1", qint64(1) << 40}} << "f1" << "u1" << (qint64(1) << 40) << 1;
    // The fid holds quotes and SQL text. Reading the same text back, with one row and the table
    // still there, shows it went in as a plain value.
    QTest::newRow("quotes stay data")
        << QList<Save>{{"f'1\"; DROP TABLE videoplaylast;--", "u1", 5}}
        << "f'1\"; DROP TABLE videoplaylast;--" << "u1" << qint64(5) << 1;
}

void TestDBUtils::saveAndRead()
{
    QFETCH(QList<Save>, saves);
    QFETCH(QString, fid);
    QFETCH(QString, uid);
    QFETCH(qint64, expected);
    QFETCH(int, rows);

    // Held by unique_ptr so it can be destroyed before the reopen below.
    auto store = std::make_unique<DBUtils>();
    store->init();
    for (const Save &save : saves)
        store->saveLastPlayTime(save.fid, save.uid, save.seconds);

    // An expected 0 means there is no row, and the store reports the failed fetch as a debug line
    // starting with this text. ignoreMessage fails the test if that line is never printed.
    if (expected == 0)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Error fetching lastPlayTime: ")));
    QCOMPARE(store->getLastPlayTime(fid, uid), expected);
    QCOMPARE(rowsFor(fid, uid), rows);

    // A new store on the same file sees the same rows.
    store.reset();
    // Removing the default connection after the old store is gone makes the new store open the
    // file afresh, so the check reads what was written rather than a live connection.
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    DBUtils reopened;
    reopened.init();
    if (expected == 0)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Error fetching lastPlayTime: ")));
    QCOMPARE(reopened.getLastPlayTime(fid, uid), expected);
}

void TestDBUtils::closedStoreDegrades()
{
    DBUtils store; // never initialised
    // Both calls on the closed store print this line; the read then returns 0.
    QTest::ignoreMessage(QtDebugMsg, "Database is not open!");
    store.saveLastPlayTime(QStringLiteral("f1"), QStringLiteral("u1"), 10);
    QTest::ignoreMessage(QtDebugMsg, "Database is not open!");
    QCOMPARE(store.getLastPlayTime(QStringLiteral("f1"), QStringLiteral("u1")), qint64(0));
}

void TestDBUtils::failedOpenDegrades()
{
    // A folder where the file should be: SQLite cannot open it.
    QVERIFY(QDir().mkpath(storeFile()));
    DBUtils store;
    // init gets a folder where the file should be; the store stays closed and behaves as in
    // closedStoreDegrades.
    store.init();
    QTest::ignoreMessage(QtDebugMsg, "Database is not open!");
    store.saveLastPlayTime(QStringLiteral("f1"), QStringLiteral("u1"), 10);
    QTest::ignoreMessage(QtDebugMsg, "Database is not open!");
    QCOMPARE(store.getLastPlayTime(QStringLiteral("f1"), QStringLiteral("u1")), qint64(0));
}

void TestDBUtils::createsMissingFolder()
{
    // The whole folder is removed, not just the file, so init has to create it.
    QDir(storeFolder()).removeRecursively();
    QVERIFY(!QFileInfo::exists(storeFolder()));
    DBUtils store;
    store.init();
    QVERIFY(QFileInfo(storeFolder()).isDir());
    QVERIFY(QFileInfo::exists(storeFile()));
    store.saveLastPlayTime(QStringLiteral("f1"), QStringLiteral("u1"), 3);
    QCOMPARE(store.getLastPlayTime(QStringLiteral("f1"), QStringLiteral("u1")), qint64(3));
}

void TestDBUtils::sharesTheConnection_data()
{
    QTest::addColumn<bool>("downloadStoreFirst");
    QTest::newRow("download store first") << true;
    QTest::newRow("position store first") << false;
}

void TestDBUtils::sharesTheConnection()
{
    QFETCH(bool, downloadStoreFirst);

    // An invalid handle until one of the branches assigns it.
    QSqlDatabase downloads;
    DBUtils positions;
    // Both orders are tried, since each store either adds the default connection or finds the one
    // the other added.
    if (downloadStoreFirst) {
        downloads = openAsDownloadStore();
        positions.init();
    } else {
        positions.init();
        downloads = openAsDownloadStore();
    }
    // Exactly one connection name: neither store added a second connection to the same file.
    QCOMPARE(QSqlDatabase::connectionNames().size(), 1);

    // Both handles keep working, in both directions, after the second opened.
    QSqlQuery insert(downloads);
    QVERIFY(insert.exec(QStringLiteral("INSERT INTO downdlist (id, fid) VALUES ('1', 'f1')")));
    positions.saveLastPlayTime(QStringLiteral("f1"), QStringLiteral("u1"), 12);
    QCOMPARE(positions.getLastPlayTime(QStringLiteral("f1"), QStringLiteral("u1")), qint64(12));

    QSqlQuery read(downloads);
    QVERIFY(read.exec(QStringLiteral("SELECT COUNT(*) FROM downdlist")));
    QVERIFY(read.first());
    QCOMPARE(read.value(0).toInt(), 1);
    // The position store's table is read through the download store's handle, which shows both
    // reach the same database.
    QVERIFY(read.exec(QStringLiteral("SELECT lastPlayTime FROM videoplaylast WHERE fid = 'f1'")));
    QVERIFY(read.first());
    QCOMPARE(read.value(0).toLongLong(), qint64(12));
    QCOMPARE(downloads.databaseName(), storeFile());
}

QTEST_GUILESS_MAIN(TestDBUtils)
#include "tst_dbutils.moc"
