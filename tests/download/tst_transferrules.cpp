// The size rules of a transfer, the judgement of its answers, its re-request
// budget and the choice of a save name, without a server or a manager.

#include "retrybudget.h"
#include "savename.h"
#include "transferanswer.h"
#include "transferrules.h"
#include "transferspeed.h"

#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QtTest>

using Start = TransferRules::Start;
using Unsat = TransferRules::Unsatisfiable;
Q_DECLARE_METATYPE(Start)
Q_DECLARE_METATYPE(Unsat)
using Verdict = TransferAnswer::Verdict;
Q_DECLARE_METATYPE(Verdict)

namespace {
// One step of a transfer's life for its speed: a request sent ('r', with the
// bytes on disk), bytes written ('w', with the bytes on disk now), or the
// speed read ('q', with the bytes per second it must show).
struct SpeedStep
{
    char what;
    qint64 atMs;
    qint64 value;
};
} // namespace
Q_DECLARE_METATYPE(QList<SpeedStep>)

class TestTransferRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void atStart_data();
    void atStart();
    void unsatisfiable_data();
    void unsatisfiable();
    void complete();
    void answer_data();
    void answer();
    void validators_data();
    void validators();
    void retryBudget();
    void speedShown_data();
    void speedShown();
    void fitName_data();
    void fitName();
    void fitKeepsAName_data();
    void fitKeepsAName();
    void firstFree();
    void pathIn_data();
    void pathIn();
};

void TestTransferRules::initTestCase()
{
    // The validators' store, as the task store gives it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("validators"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(db.open());
    TransferValidators::useStore(db);
}

void TestTransferRules::atStart_data()
{
    QTest::addColumn<qint64>("onDisk");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<Start>("expected");
    QTest::newRow("no file") << qint64(0) << qint64(5000) << Start::Fetch;
    QTest::newRow("partial") << qint64(1000) << qint64(5000) << Start::Fetch;
    QTest::newRow("complete") << qint64(5000) << qint64(5000) << Start::Finished;
    QTest::newRow("larger than the total") << qint64(5001) << qint64(5000) << Start::Restart;
    QTest::newRow("total unknown") << qint64(5000) << qint64(0) << Start::Fetch;
}

void TestTransferRules::atStart()
{
    QFETCH(qint64, onDisk);
    QFETCH(qint64, total);
    QFETCH(Start, expected);
    QCOMPARE(TransferRules::atStart(onDisk, total), expected);
}

void TestTransferRules::unsatisfiable_data()
{
    QTest::addColumn<qint64>("serverTotal");
    QTest::addColumn<qint64>("onDisk");
    QTest::addColumn<qint64>("expectedTotal");
    QTest::addColumn<int>("earlier");
    QTest::addColumn<Unsat>("decision");
    QTest::newRow("N = disk = total") << qint64(5000) << qint64(5000) << qint64(5000) << 0 << Unsat::Finished;
    QTest::newRow("N = disk, total unknown") << qint64(5000) << qint64(5000) << qint64(0) << 0 << Unsat::Finished;
    // The whole server file on disk, listed with another size: complete.
    QTest::newRow("N = disk, another total") << qint64(5000) << qint64(5000) << qint64(6000) << 0 << Unsat::Finished;
    QTest::newRow("N beyond the partial file") << qint64(5000) << qint64(1000) << qint64(5000) << 0 << Unsat::AskAgain;
    QTest::newRow("N beyond, second 416") << qint64(5000) << qint64(1000) << qint64(5000) << 1 << Unsat::Fail;
    QTest::newRow("N below the partial file") << qint64(500) << qint64(1000) << qint64(5000) << 0 << Unsat::Restart;
    QTest::newRow("N below, second 416") << qint64(500) << qint64(1000) << qint64(5000) << 1 << Unsat::Restart;
    QTest::newRow("no N") << qint64(-1) << qint64(1000) << qint64(5000) << 0 << Unsat::AskAgain;
    QTest::newRow("no N, second 416") << qint64(-1) << qint64(1000) << qint64(5000) << 1 << Unsat::Fail;
    QTest::newRow("no N, empty file") << qint64(-1) << qint64(0) << qint64(5000) << 0 << Unsat::AskAgain;
}

void TestTransferRules::unsatisfiable()
{
    QFETCH(qint64, serverTotal);
    QFETCH(qint64, onDisk);
    QFETCH(qint64, expectedTotal);
    QFETCH(int, earlier);
    QFETCH(Unsat, decision);
    QCOMPARE(TransferRules::onUnsatisfiable(serverTotal, onDisk, expectedTotal, earlier), decision);
}

void TestTransferRules::complete()
{
    QVERIFY(TransferRules::isComplete(5000, 5000));
    QVERIFY(!TransferRules::isComplete(4999, 5000));  // a byte short is not finished
    QVERIFY(!TransferRules::isComplete(5001, 5000));
    QVERIFY(!TransferRules::isComplete(-1, 5000));    // no file
    QVERIFY(!TransferRules::isComplete(0, 0));        // no total known
}

// What an answer's status and headers mean for the bytes on disk (the
// request always asks from the end of the file).
void TestTransferRules::answer_data()
{
    QTest::addColumn<qint64>("onDisk");
    QTest::addColumn<qint64>("listed");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<QByteArray>("length");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("etag");
    QTest::addColumn<bool>("versionKnown");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("totalKnown");

    const QByteArray none;
    const QString began = QStringLiteral("\"v1\"");
    // etag "-": the answer names no version at all.
    auto add = [&](const char *tag, qint64 onDisk, qint64 listed, int status, const QByteArray &range,
                   const QByteArray &length, const QByteArray &encoding, const QString &etag, Verdict verdict,
                   qint64 total, bool totalKnown, bool versionKnown = true) {
        QTest::newRow(tag) << onDisk << listed << status << range << length << encoding << etag << versionKnown
                           << verdict << total << totalKnown;
    };
    add("fresh 200", 0, 0, 200, none, "5000", none, began, Verdict::Accepted, 5000, true);
    add("fresh 200, listed size differs", 0, 4000, 200, none, "5000", none, began, Verdict::Accepted, 5000, true);
    add("fresh 206", 0, 0, 206, "bytes 0-4999/5000", "5000", none, began, Verdict::Accepted, 5000, true);
    add("fresh 200 without length", 0, 4000, 200, none, none, none, began, Verdict::Accepted, -1, false);
    add("fresh 206 of unknown total", 0, 0, 206, "bytes 0-4999/*", "5000", none, began, Verdict::Accepted, -1, false);
    // A server that caps its ranges and names no total: the part is no file.
    add("fresh 206 capped at 1 MiB, unknown total", 0, 0, 206, "bytes 0-1048575/*", "1048576", none, began,
        Verdict::Accepted, -1, false);
    add("fresh, identity named", 0, 0, 200, none, "5000", " Identity ", began, Verdict::Accepted, 5000, true);
    add("fresh gzip", 0, 0, 200, none, "5000", "gzip", began, Verdict::Compressed, -1, false);
    // No file is that long: fetching the answer again only brings the same claim.
    add("fresh 200 of length 2^63", 0, 0, 200, none, "9223372036854775808", none, began, Verdict::BeyondAnyFile, -1,
        false);
    add("resume 206 without a range, of length 2^63", 1000, 5000, 206, none, "9223372036854775808", none, began,
        Verdict::BeyondAnyFile, -1, false);
    add("error page", 1000, 5000, 404, none, "300", none, began, Verdict::NotData, -1, false);
    add("204", 0, 0, 204, none, "0", none, began, Verdict::NotData, -1, false);
    add("resume 206", 1000, 5000, 206, "bytes 1000-4999/5000", "4000", none, began, Verdict::Accepted, 5000, true);
    add("resume 206, total unknown so far", 1000, 0, 206, "bytes 1000-4999/5000", "4000", none, began,
        Verdict::Accepted, 5000, true);
    add("resume 206 of another total", 1000, 5000, 206, "bytes 1000-5004/5005", "4005", none, began,
        Verdict::OtherTotal, 5005, false);
    add("resume 206 of another version", 1000, 5000, 206, "bytes 1000-4999/5000", "4000", none,
        QStringLiteral("\"v2\""), Verdict::Changed, -1, false);
    // Weak comparison: the weak mark alone is no other version.
    add("resume 206 with the same tag marked weak", 1000, 5000, 206, "bytes 1000-4999/5000", "4000", none,
        QStringLiteral("W/\"v1\""), Verdict::Accepted, 5000, true);
    add("resume 206 with another weak tag", 1000, 5000, 206, "bytes 1000-4999/5000", "4000", none,
        QStringLiteral("W/\"v2\""), Verdict::Changed, -1, false);
    // A validator the answer leaves out is no evidence of another version.
    add("resume 206 without ETag", 1000, 5000, 206, "bytes 1000-4999/5000", "4000", none, QString(),
        Verdict::Accepted, 5000, true);
    // The store lost the version of the bytes on disk: an answer that names
    // one cannot be checked; one that names none has none to differ.
    add("resume, version lost, the answer names one", 1000, 5000, 206, "bytes 1000-4999/5000", "4000", none,
        began, Verdict::Changed, -1, false, false);
    add("resume, version lost, the answer names none", 1000, 5000, 206, "bytes 1000-4999/5000", "4000", none,
        QStringLiteral("-"), Verdict::Accepted, 5000, true, false);
    add("resume 200", 1000, 5000, 200, none, "5000", none, began, Verdict::Misplaced, -1, false);
    add("resume 206 from elsewhere", 1000, 5000, 206, "bytes 900-4999/5000", "4100", none, began,
        Verdict::Misplaced, -1, false);
    add("resume 206 without Content-Range", 1000, 5000, 206, none, "4000", none, began, Verdict::Misplaced, -1, false);
    // Without a total only how far the part reaches is known.
    add("resume of unknown total, within the listed size", 1000, 5000, 206, "bytes 1000-2999/*", "2000", none,
        began, Verdict::Accepted, -1, false);
    add("resume of unknown total, nothing listed", 1000, 0, 206, "bytes 1000-2999/*", "2000", none, began,
        Verdict::Accepted, -1, false);
    add("resume of unknown total, past the listed size", 1000, 5000, 206, "bytes 1000-5999/*", "5000", none, began,
        Verdict::LongerThanListed, 6000, false);
    add("resume of unknown total and length", 1000, 5000, 206, "bytes 1000-4999/*", none, none, began,
        Verdict::Accepted, -1, false);
    add("resume gzip", 1000, 5000, 206, "bytes 1000-4999/5000", "4000", "gzip", began, Verdict::Compressed, -1,
        false);
    // Numbers beyond any real file are taken as absent, never computed with.
    add("Content-Length of 2^63-1 on a part of unknown total", 1000, 5000, 206, "bytes 1000-1999/*",
        "9223372036854775807", none, began, Verdict::Accepted, -1, false);
    add("Content-Length of 2^63-1, the part past the listed size", 1000, 1500, 206, "bytes 1000-1999/*",
        "9223372036854775807", none, began, Verdict::LongerThanListed, 2000, false);
    add("Content-Length of 2^53+1 on a fresh 200", 0, 0, 200, none, "9007199254740993", none, began,
        Verdict::BeyondAnyFile, -1, false);
    add("Content-Length of 2^53 past the listed size", 1000, 5000, 206, "bytes 1000-1999/*", "9007199254740992",
        none, began, Verdict::LongerThanListed, 9007199254741992, false);
    add("Content-Range first beyond 2^53", 9007199254740993, 0, 206, "bytes 9007199254740993-9007199254740999/*",
        "7", none, began, Verdict::Misplaced, -1, false);
    add("Content-Range last of 2^63-1", 0, 0, 206, "bytes 0-9223372036854775807/*", "1000", none, began,
        Verdict::Misplaced, -1, false);
    add("Content-Range total beyond 2^53", 1000, 0, 206, "bytes 1000-1999/9007199254740993", "1000", none, began,
        Verdict::Misplaced, -1, false);
}

void TestTransferRules::answer()
{
    QFETCH(qint64, onDisk);
    QFETCH(qint64, listed);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, length);
    QFETCH(QByteArray, encoding);
    QFETCH(QString, etag);
    QFETCH(bool, versionKnown);
    QFETCH(Verdict, verdict);
    QFETCH(qint64, total);
    QFETCH(bool, totalKnown);

    TransferAnswer::Transfer transfer;
    transfer.requestStart = onDisk;
    transfer.onDisk = onDisk;
    transfer.listed = listed;
    transfer.versionKnown = versionKnown;
    const QByteArray lastModified = "Mon, 07 Dec 2026 10:00:00 GMT";
    if (versionKnown) {
        transfer.began.etag = QStringLiteral("\"v1\"");
        transfer.began.lastModified = QString::fromLatin1(lastModified);
    }
    QMap<QByteArray, QByteArray> headers{{"Content-Encoding", encoding}, {"Content-Range", contentRange},
                                         {"Content-Length", length}};
    if (etag != QLatin1String("-")) {
        headers.insert("ETag", etag.toLatin1());
        headers.insert("Last-Modified", lastModified);
    }
    const TransferAnswer::Answer answer =
        TransferAnswer::Answer::read(status, [&](const char *name) { return headers.value(name); });

    const TransferAnswer judged = TransferAnswer::judge(transfer, answer);
    QCOMPARE(judged.verdict, verdict);
    QCOMPARE(judged.total, total);
    QCOMPARE(judged.totalKnown, totalKnown);
}

// What goes into If-Range, and when an answer names another version.
void TestTransferRules::validators_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("ifRange");
    const QByteArray lm = "Mon, 07 Dec 2026 10:00:00 GMT";
    QTest::newRow("strong ETag") << QByteArray("\"a1\"") << lm << lm << QByteArray("\"a1\"");
    QTest::newRow("weak ETag, date a minute older")
        << QByteArray("W/\"a1\"") << lm << QByteArray("Mon, 07 Dec 2026 10:01:00 GMT") << lm;
    // apache with a file modified "now": a weak ETag and a date equal to
    // the answer's own. Neither may stand in a range condition.
    QTest::newRow("weak ETag, date equal to the answer's") << QByteArray("W/\"a1\"") << lm << lm << QByteArray();
    QTest::newRow("date equal to the answer's") << QByteArray() << lm << lm << QByteArray();
    QTest::newRow("date a second older") << QByteArray() << lm << QByteArray("Mon, 07 Dec 2026 10:00:01 GMT") << lm;
    QTest::newRow("date newer than the answer's")
        << QByteArray() << lm << QByteArray("Mon, 07 Dec 2026 09:59:00 GMT") << QByteArray();
    QTest::newRow("answer without Date") << QByteArray() << lm << QByteArray() << QByteArray();
    QTest::newRow("date that is no date") << QByteArray() << QByteArray("yesterday") << lm << QByteArray();
    QTest::newRow("nothing") << QByteArray() << QByteArray() << lm << QByteArray();
    // A line break or another control character never goes into a header.
    QTest::newRow("strong ETag with CR LF")
        << QByteArray("\"a1\"\r\nX-Forged: 1") << lm << lm << QByteArray();
    QTest::newRow("strong ETag with a tab") << QByteArray("\"a\t1\"") << lm << lm << QByteArray();
    QTest::newRow("strong ETag with DEL") << QByteArray("\"a1\x7f\"") << lm << lm << QByteArray();
}

void TestTransferRules::validators()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, ifRange);
    const TransferValidators v = TransferValidators::fromHeaders(etag, lastModified, date);
    QCOMPARE(v.ifRange(), ifRange);
    // Kept in the store and loaded after a restart, they say the same.
    TransferValidators::save(QStringLiteral("task-1"), v);
    QCOMPARE(TransferValidators::load(QStringLiteral("task-1")).ifRange(), ifRange);
    TransferValidators::forget(QStringLiteral("task-1"));
    // The same version answered later (apache moves a "now" date along).
    const TransferValidators later =
        TransferValidators::fromHeaders(etag, etag.isEmpty() ? lastModified : QByteArray("Tue, 08 Dec 2026 10:00:00 GMT"),
                                        date);
    QCOMPARE(v.differs(later), false);
    QCOMPARE(v.differs(TransferValidators::fromHeaders(etag.isEmpty() ? etag : "W/\"zz\"",
                                                       lastModified.isEmpty() ? lastModified : "Sat, 01 Jan 2000 00:00:00 GMT",
                                                       date)),
             !etag.isEmpty() || !lastModified.isEmpty());
}

void TestTransferRules::retryBudget()
{
    RetryBudget b;
    b.reset(1000);
    // Answers that leave the file no larger use up the budget.
    QList<int> delays;
    for (int i = 1; i < RetryBudget::MaxInRow; ++i) {
        QVERIFY(b.answerEnded(1000));
        delays << b.delayMs();
    }
    QVERIFY(!b.answerEnded(1000));
    for (int i = 1; i < delays.size(); ++i)
        QVERIFY(delays.at(i) > delays.at(i - 1));

    // Progress renews it; a file started over is no progress until it
    // passes the best size of this start.
    b.reset(0);
    QVERIFY(b.answerEnded(500));
    QCOMPARE(b.inRow(), 0);
    for (int i = 1; i < RetryBudget::MaxInRow; ++i)
        QVERIFY(b.answerEnded(i % 2 ? 0 : 500));
    QVERIFY(!b.answerEnded(400));
    b.reset(0);
    QCOMPARE(b.inRow(), 0);
}

void TestTransferRules::speedShown_data()
{
    QTest::addColumn<QList<SpeedStep>>("steps");
    QTest::newRow("steady flow, measured once a second")
        << QList<SpeedStep>{{'r', 0, 0},         {'w', 500, 50000},  {'q', 500, 0},
                            {'w', 1000, 100000}, {'q', 1000, 100000}, {'w', 2000, 300000},
                            {'q', 2500, 200000}};
    // The server away and asked again every two seconds: the asks bring no
    // byte and renew no speed.
    QTest::newRow("outage with asks every two seconds")
        << QList<SpeedStep>{{'r', 0, 0},       {'w', 1000, 100000}, {'r', 2000, 100000}, {'q', 2500, 100000},
                            {'q', 3999, 100000}, {'r', 4000, 100000}, {'q', 4000, 0},       {'r', 6000, 100000},
                            {'q', 6000, 0},      {'r', 150000, 100000}, {'q', 150500, 0}};
    // The bytes after an outage are measured from the ask that brought them.
    QTest::newRow("flow again after an outage")
        << QList<SpeedStep>{{'r', 0, 0},          {'w', 1000, 100000}, {'r', 10000, 100000},
                            {'w', 10500, 150000}, {'q', 10500, 0},      {'w', 11000, 200000},
                            {'q', 11000, 100000}};
    // Slower than a write a second: each measurement spans its own time.
    QTest::newRow("trickle") << QList<SpeedStep>{{'r', 0, 0},      {'w', 1000, 1000}, {'q', 1000, 1000},
                                                 {'w', 3500, 2000}, {'q', 3500, 400},  {'q', 6499, 400},
                                                 {'q', 6500, 0}};
    QTest::newRow("nothing yet") << QList<SpeedStep>{{'q', 0, 0}, {'r', 0, 0}, {'q', 5000, 0}};
}

void TestTransferRules::speedShown()
{
    QFETCH(QList<SpeedStep>, steps);
    TransferSpeed speed;
    for (const SpeedStep &step : steps) {
        if (step.what == 'r')
            speed.requestSent(step.atMs, step.value);
        else if (step.what == 'w')
            speed.wrote(step.atMs, step.value);
        else
            QVERIFY2(speed.bytesPerSecond(step.atMs) == step.value,
                     qPrintable(QStringLiteral("at %1 ms: %2 B/s, expected %3")
                                    .arg(step.atMs)
                                    .arg(speed.bytesPerSecond(step.atMs))
                                    .arg(step.value)));
    }
}

void TestTransferRules::fitName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("unchanged");
    QTest::newRow("short") << QStringLiteral("clip.mp4") << QStringLiteral(".mp4") << true;
    QTest::newRow("255 bytes") << QString(251, 'a') + ".mp4" << QStringLiteral(".mp4") << true;
    QTest::newRow("300 ASCII") << QString(300, 'a') + ".mp4" << QStringLiteral(".mp4") << false;
    QTest::newRow("90 CJK") << QString(90, QChar(0x8996)) + ".mkv" << QStringLiteral(".mkv") << false;
    QTest::newRow("emoji") << QString::fromUtf8(QByteArray("\xF0\x9F\x8E\xAC").repeated(80)) + ".mp4"
                           << QStringLiteral(".mp4") << false;
    QTest::newRow("no extension") << QString(300, QChar(0x00E9)) << QString() << false;
    QTest::newRow("overlong tail is no extension") << "a." + QString(300, 'b') << QString() << false;
    // A page's script can hand over halves of surrogate pairs; the file
    // system sees each as three bytes.
    QTest::newRow("lone high surrogates") << QString(300, QChar(0xD800)) + ".mp4" << QStringLiteral(".mp4") << false;
    QTest::newRow("lone low surrogates") << QString(300, QChar(0xDC00)) + ".mp4" << QStringLiteral(".mp4") << false;
    QTest::newRow("halves between letters") << (QChar('a') + QString(QChar(0xD800))).repeated(150) + ".mp4"
                                            << QStringLiteral(".mp4") << false;
    QTest::newRow("pairs the wrong way round") << (QString(QChar(0xDC00)) + QChar(0xD800)).repeated(150) + ".mp4"
                                               << QStringLiteral(".mp4") << false;
}

void TestTransferRules::fitName()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(bool, unchanged);
    for (int n : {0, 1, 12}) {
        const QString fitted = SaveName::numbered(name, n);
        const QByteArray utf8 = fitted.toUtf8();
        QVERIFY2(utf8.size() <= SaveName::MaxNameBytes, qPrintable(QString::number(utf8.size())));
        // The bytes the file system is given.
        const QByteArray local = QFile::encodeName(fitted);
        QVERIFY2(local.size() <= SaveName::MaxNameBytes, qPrintable(QString::number(local.size())));
        // Cut on a character boundary (no half surrogate pair): the bytes
        // decode back to the same name.
        QCOMPARE(QString::fromUtf8(utf8), fitted);
        QVERIFY(fitted.endsWith((n ? QStringLiteral(" (%1)").arg(n) : QString()) + extension));
        if (n == 0)
            QCOMPARE(fitted == name, unchanged);
        if (!unchanged)
            QVERIFY(utf8.size() > SaveName::MaxNameBytes - 4);  // shortened no more than needed
    }
}

void TestTransferRules::fitKeepsAName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fitted");
    QTest::addColumn<QString>("first");   // numbered 1
    const QString blanks(300, ' ');
    QTest::newRow("dot, blanks, letter") << "." + blanks + "x" << QStringLiteral(". x") << QStringLiteral(". x (1)");
    QTest::newRow("leading blank before a dot stays")
        << " ." + blanks + "x" << QStringLiteral(" . x") << QStringLiteral(" . x (1)");
    QTest::newRow("blank run before the extension")
        << "a" + blanks + "b.mp4" << QStringLiteral("a b.mp4") << QStringLiteral("a b (1).mp4");
    QTest::newRow("nothing but a dot before the extension")
        << "." + blanks + ".mp4" << QStringLiteral("download.mp4") << QStringLiteral("download (1).mp4");
    const QString lone = QChar('a') + QString(QChar(0xD800));
    const QString marked = QChar('a') + QString(QChar::ReplacementCharacter);
    QTest::newRow("short name with a lone half") << lone + ".mp4" << marked + ".mp4" << marked + " (1).mp4";
}

// Cutting a name to fit never leaves one that is empty or a bare dot, and
// keeps what can be seen of it.
void TestTransferRules::fitKeepsAName()
{
    QFETCH(QString, name);
    QFETCH(QString, fitted);
    QFETCH(QString, first);
    QCOMPARE(SaveName::fit(name), fitted);
    QCOMPARE(SaveName::numbered(name, 1), first);
}

void TestTransferRules::firstFree()
{
    QSet<QString> taken;
    auto isTaken = [&taken](const QString &p) { return taken.contains(p); };
    QCOMPARE(SaveName::firstFree("/d", "a.mp4", isTaken), QStringLiteral("/d/a.mp4"));
    taken << "/d/a.mp4";
    QCOMPARE(SaveName::firstFree("/d", "a.mp4", isTaken), QStringLiteral("/d/a (1).mp4"));
    taken << "/d/a (1).mp4";
    QCOMPARE(SaveName::firstFree("/d/", "a.mp4", isTaken), QStringLiteral("/d/a (2).mp4"));
    taken << "/d/readme" << "/d/.hidden";
    QCOMPARE(SaveName::firstFree("/d", "readme", isTaken), QStringLiteral("/d/readme (1)"));
    QCOMPARE(SaveName::firstFree("/d", ".hidden", isTaken), QStringLiteral("/d/.hidden (1)"));
    QCOMPARE(SaveName::firstFree("/d", ":clip.mp4", isTaken), QStringLiteral("/d/:clip.mp4"));
}

void TestTransferRules::pathIn_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "/d" << "a.mp4" << "/d/a.mp4";
    QTest::newRow("folder with a slash") << "/d/" << "a.mp4" << "/d/a.mp4";
    QTest::newRow("folder not clean") << "/d/./e/../f" << "a.mp4" << "/d/f/a.mp4";
    // Qt reads a path that starts with ":" as one of its resources.
    QTest::newRow("name starting with a colon") << "/d" << ":clip.mp4" << "/d/:clip.mp4";
    QTest::newRow("colon alone") << "/d" << ":" << "/d/:";
}

void TestTransferRules::pathIn()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(SaveName::pathIn(folder, name), path);
}

QTEST_GUILESS_MAIN(TestTransferRules)
#include "tst_transferrules.moc"
