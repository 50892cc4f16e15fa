// The forms of outside input, the report text for the page, the rule that
// holds a report until the page can take it, and which files are read.
#include "coalescedaction.h"
#include "localmessagereader.h"
#include "logbudget.h"
#include "logtext.h"
#include "outsideinput.h"
#include "pathrules.h"

#include <QJsonDocument>
#include <QtTest>

#include <sys/stat.h>

// Tests the helpers that handle input arriving from outside the window. OutsideInput::parse sorts
// text into a magnet link, a local file, a report or unrecognised input. Other cases cover path
// and magnet-hash helpers, whether the page can take a report now, and readFileToBase64's size and
// file-type limits. LocalMessageReader frames NUL-terminated messages from a socket and tracks
// acknowledgements, while logtext and LogBudget cap log output. CoalescedAction merges bursts of
// requests. The Q_DECLARE_METATYPE line lets OutsideInput::Kind be a column type in the data
// tables.
Q_DECLARE_METATYPE(OutsideInput::Kind)

namespace {

// Builds a scheme address whose data query holds the JSON percent-encoded as UTF-8, so non-ASCII
// titles survive. The encoded result is pure ASCII, so reading it as Latin-1 loses nothing.
QString schemeUrl(const QByteArray &json)
{
    return QStringLiteral("quenlorapc://report/?data=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(json)));
}

} // namespace

class TestOutsideInput : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void drivePath_data();
    void drivePath();
    void findMagnetHash_data();
    void findMagnetHash();
    void pageCanTakeReport_data();
    void pageCanTakeReport();
    void readFile();
    void readFileRefusesWhatIsNotAPlainFile();
    void logTextIsCut();
    void localMessages_data();
    void localMessages();
    void localMessageLimit();
    void localMessagesActedOnOnceAcknowledged_data();
    void localMessagesActedOnOnceAcknowledged();
    void logBudget();
    void raiseCoalesced();
};

void TestOutsideInput::parse_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<OutsideInput::Kind>("kind");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QString>("message");

    // A default QString stands for "no hash" or "no message" in rows where parse is not expected
    // to fill those fields.
    const QString none;
    // The hash is the text after "magnet:?xt=urn:btih:" up to the first character that is not
    // hexadecimal, with its letter case kept; here '&' ends it.
    QTest::newRow("magnet") << "magnet:?xt=urn:btih:ABCdef0123" << OutsideInput::Magnet << "ABCdef0123" << none;
    QTest::newRow("magnet with trackers") << "magnet:?xt=urn:btih:ABCdef0123&dn=x&tr=udp://t"
                                          << OutsideInput::Magnet << "ABCdef0123" << none;
    // Copied from a page, a link often ends with a line break.
    QTest::newRow("magnet and a line break") << "magnet:?xt=urn:btih:ABCdef0123\n" << OutsideInput::Magnet
                                             << "ABCdef0123" << none;
    // The hash stops at '&', so the CR LF and the later lines are never reached.
    QTest::newRow("magnet, CR LF and more lines") << "magnet:?xt=urn:btih:ABC&dn=x\r\nsecond line\n"
                                                  << OutsideInput::Magnet << "ABC" << none;
    // The input still starts with "magnet:" but the btih prefix is broken by the line break, so it
    // is a magnet without a hash rather than unrecognised.
    QTest::newRow("line break inside the prefix") << "magnet:?xt=urn:\nbtih:ABC" << OutsideInput::MagnetWithoutHash
                                                  << none << none;
    QTest::newRow("hash past F") << "magnet:?xt=urn:btih:XYZ" << OutsideInput::MagnetWithoutHash << none << none;
    // 'X' is the first non-hex character, so "ABCXYZ" yields "ABC".
    QTest::newRow("hash cut at the first non-hex") << "magnet:?xt=urn:btih:ABCXYZ" << OutsideInput::Magnet << "ABC"
                                                   << none;
    // The xt parameter must come right after "magnet:?"; once dn comes first, no hash is read.
    QTest::newRow("xt not first") << "magnet:?dn=a&xt=urn:btih:ABC" << OutsideInput::MagnetWithoutHash << none
                                  << none;
    // The magnet scheme is matched case-sensitively.
    QTest::newRow("magnet upper case is not magnet") << "MAGNET:?xt=urn:btih:ABC" << OutsideInput::Unrecognised
                                                     << none << none;
    QTest::newRow("drive path") << "D:\\Videos\\a.torrent" << OutsideInput::LocalFile << none << none;
    // A drive path needs a backslash after the colon; with forward slashes the same path is
    // unrecognised.
    QTest::newRow("drive path with slashes") << "D:/Videos/a.torrent" << OutsideInput::Unrecognised << none << none;
    QTest::newRow("absolute path") << "/tmp/a.torrent" << OutsideInput::LocalFile << none << none;

    // Expected report text: compact JSON with a "source" key added and keys in alphabetical order.
    // Source is "protocol" for the scheme form and "clipboard" for raw JSON text.
    const QString reportUtk = QStringLiteral("{\"source\":\"%1\",\"title\":\"t\",\"type\":\"k\",\"url\":\"u\"}");
    QTest::newRow("scheme url") << schemeUrl("{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\"}") << OutsideInput::Report
                                << none << reportUtk.arg("protocol");
    QTest::newRow("scheme url, data lacks a key") << schemeUrl("{\"url\":\"u\",\"title\":\"t\"}")
                                                  << OutsideInput::Unrecognised << none << none;
    // Unlike the raw JSON form (row "websocket form"), the scheme form does not unwrap an inner
    // data object.
    QTest::newRow("scheme url with inner data is not read inside")
        << schemeUrl("{\"data\":{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\"}}") << OutsideInput::Unrecognised << none
        << none;
    QTest::newRow("scheme url without data") << "quenlorapc://report/?x=1" << OutsideInput::Unrecognised << none
                                             << none;
    QTest::newRow("scheme url, data not JSON") << "quenlorapc://report/?data=abc" << OutsideInput::Unrecognised
                                               << none << none;
    QTest::newRow("scheme without the slash after report")
        << "quenlorapc://report?data=%7B%22url%22%3A%22u%22%2C%22title%22%3A%22t%22%2C%22type%22%3A%22k%22%7D"
        << OutsideInput::Unrecognised << none << none;
    QTest::newRow("scheme in other letter case")
        << "QuenloraPC://report/?data=%7B%22url%22%3A%22u%22%2C%22title%22%3A%22t%22%2C%22type%22%3A%22k%22%7D"
        << OutsideInput::Unrecognised << none << none;
    QTest::newRow("scheme url with non-ASCII text")
        << schemeUrl(QString::fromUtf8("{\"url\":\"u\",\"title\":\"标题 & more\",\"type\":\"k\"}").toUtf8())
        << OutsideInput::Report << none
        << QString::fromUtf8("{\"source\":\"protocol\",\"title\":\"标题 & more\",\"type\":\"k\",\"url\":\"u\"}");

    QTest::newRow("json report") << "{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\"}" << OutsideInput::Report << none
                                 << reportUtk.arg("clipboard");
    QTest::newRow("websocket form") << "{\"data\":{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\"}}"
                                    << OutsideInput::Report << none << reportUtk.arg("clipboard");
    // When the outer object has all three keys, its values are reported and the nested data object
    // is ignored.
    QTest::newRow("outer object wins over data")
        << "{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\",\"data\":{\"url\":\"x\",\"title\":\"y\",\"type\":\"z\"}}"
        << OutsideInput::Report << none << reportUtk.arg("clipboard");
    QTest::newRow("extra keys ignored") << "{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\",\"more\":[1]}"
                                        << OutsideInput::Report << none << reportUtk.arg("clipboard");
    QTest::newRow("missing type") << "{\"url\":\"u\",\"title\":\"t\"}" << OutsideInput::Unrecognised << none << none;
    QTest::newRow("data lacks a key") << "{\"data\":{\"url\":\"u\",\"title\":\"t\"}}" << OutsideInput::Unrecognised
                                      << none << none;
    QTest::newRow("data not an object") << "{\"data\":\"{}\"}" << OutsideInput::Unrecognised << none << none;
    // Only the presence of the key is required: a non-string url still gives a report, with url
    // written as an empty string.
    QTest::newRow("non-string url reads empty") << "{\"url\":1,\"title\":\"t\",\"type\":\"k\"}"
                                                << OutsideInput::Report << none
                                                << "{\"source\":\"clipboard\",\"title\":\"t\",\"type\":\"k\",\"url\":\"\"}";
    // A top-level array is rejected even when its element would be a valid report.
    QTest::newRow("array") << "[{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\"}]" << OutsideInput::Unrecognised
                           << none << none;
    QTest::newRow("empty object") << "{}" << OutsideInput::Unrecognised << none << none;
    QTest::newRow("plain text") << "hello" << OutsideInput::Unrecognised << none << none;
    QTest::newRow("empty") << "" << OutsideInput::Unrecognised << none << none;
}

void TestOutsideInput::parse()
{
    QFETCH(QString, input);
    QFETCH(OutsideInput::Kind, kind);
    QFETCH(QString, hash);
    QFETCH(QString, message);
    const OutsideInput parsed = OutsideInput::parse(input);
    QCOMPARE(parsed.kind, kind);
    QCOMPARE(parsed.hash, hash);
    QCOMPARE(parsed.message, message);
}

void TestOutsideInput::drivePath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("drive");
    QTest::addColumn<bool>("local");
    // A drive path is one ASCII letter of either case, a colon and a backslash, so three
    // characters at least; "D:" alone fails.
    QTest::newRow("drive path") << "D:\\Videos\\a.torrent" << true << true;
    QTest::newRow("lower-case drive") << "c:\\x" << true << true;
    QTest::newRow("forward slashes") << "D:/Videos/a.torrent" << false << false;
    QTest::newRow("digit drive") << "1:\\x" << false << false;
    QTest::newRow("too short") << "D:" << false << false;
#ifdef Q_OS_WIN
    QTest::newRow("absolute Unix path") << "/home/u/a" << false << false;
#else
    QTest::newRow("absolute Unix path") << "/home/u/a" << false << true;
    QTest::newRow("double slash") << "//host/share" << false << false;
    QTest::newRow("relative path") << "home/u/a" << false << false;
#endif
}

void TestOutsideInput::drivePath()
{
    QFETCH(QString, text);
    QFETCH(bool, drive);
    QFETCH(bool, local);
    QCOMPARE(platform::isWindowsDrivePath(text), drive);
    QCOMPARE(platform::isLocalFilePath(text), local);
}

void TestOutsideInput::findMagnetHash_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hash");
    // findMagnetHash searches the whole text, across lines, and returns the hash of the first link
    // found, or a null string when there is none.
    QTest::newRow("in a sentence") << "see magnet:?xt=urn:btih:00ffAA11 now" << "00ffAA11";
    QTest::newRow("first of two") << "magnet:?xt=urn:btih:AAA and magnet:?xt=urn:btih:BBB" << "AAA";
    QTest::newRow("on a later line") << "title\nmagnet:?xt=urn:btih:CAFE\nmore" << "CAFE";
    QTest::newRow("none") << "no link here" << QString();
    QTest::newRow("hash past F") << "magnet:?xt=urn:btih:XYZ" << QString();
}

void TestOutsideInput::findMagnetHash()
{
    QFETCH(QString, text);
    QFETCH(QString, hash);
    QCOMPARE(OutsideInput::findMagnetHash(text), hash);
}

void TestOutsideInput::pageCanTakeReport_data()
{
    QTest::addColumn<QString>("lastWebUrl");
    QTest::addColumn<bool>("now");
    // The page cannot take a report until a page has loaded, or while it is at the bare base
    // (ending in '/') or on the login route, with or without a query. Other routes such as index
    // or trans take it at once.
    QTest::newRow("no page yet") << "" << false;
    QTest::newRow("index") << "http://h/qt170/#/index" << true;
    QTest::newRow("ends with a slash") << "http://h/qt170/" << false;
    QTest::newRow("login") << "http://h/qt170/#/login" << false;
    QTest::newRow("login with query") << "http://h/qt170/#/login?back=1" << false;
    // The login check is case-sensitive, so "Login" counts as another page that can take a report.
    QTest::newRow("Login is another page") << "http://h/qt170/#/Login" << true;
    QTest::newRow("download list") << "http://h/qt170/#/trans" << true;
}

void TestOutsideInput::pageCanTakeReport()
{
    QFETCH(QString, lastWebUrl);
    QFETCH(bool, now);
    QCOMPARE(OutsideInput::pageCanTakeReport(lastWebUrl), now);
}

void TestOutsideInput::readFile()
{
    QTemporaryDir dir;
    QByteArray bytes;
    // char(i * 13) wraps modulo 256, and because 13 and 256 share no factor, every byte value
    // appears within the first 256 bytes.
    for (int i = 0; i < 5000; ++i)
        bytes.append(char(i * 13));
    const QString path = dir.filePath("a.torrent");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QString encoded = OutsideInput::readFileToBase64(path);
    // The encoding must be one line, with no line breaks, and must decode back to the same bytes.
    QVERIFY(!encoded.contains('\n'));
    QCOMPARE(QByteArray::fromBase64(encoded.toLatin1()), bytes);

    // The largest file read, and one byte more.
    const QString limit = dir.filePath("limit.bin");
    QFile big(limit);
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(OutsideInput::MaxFileSize));
    big.close();
    // The limit is inclusive. Base64 of n bytes is ceil(n / 3) * 4 characters long, so for example
    // 4 bytes give (4 + 2) / 3 * 4 = 8.
    QCOMPARE(OutsideInput::readFileToBase64(limit).size(), int((OutsideInput::MaxFileSize + 2) / 3 * 4));
    // The file is reopened without truncation and grown by one byte, so the same path now lies
    // just over the limit.
    QVERIFY(big.open(QIODevice::ReadWrite));
    QVERIFY(big.resize(OutsideInput::MaxFileSize + 1));
    big.close();
    QCOMPARE(OutsideInput::readFileToBase64(limit), QString());

    // An empty file is read (and gives empty text).
    const QString empty = dir.filePath("empty");
    QFile e(empty);
    QVERIFY(e.open(QIODevice::WriteOnly));
    e.close();
    QCOMPARE(OutsideInput::readFileToBase64(empty), QString());
    // A link to a plain file reads the file.
    const QString link = dir.filePath("link");
    // The link resolves to the plain file written above, so its encoding must equal that file's
    // encoding.
    QVERIFY(QFile::link(path, link));
    QCOMPARE(OutsideInput::readFileToBase64(link), encoded);
}

void TestOutsideInput::readFileRefusesWhatIsNotAPlainFile()
{
    QTemporaryDir dir;
    // A missing path and a directory both give empty text.
    QCOMPARE(OutsideInput::readFileToBase64(dir.filePath("missing")), QString());
    QCOMPARE(OutsideInput::readFileToBase64(dir.path()), QString());
#ifndef Q_OS_WIN
    // A device without end and a pipe without writer would block the window;
    // files of /proc look empty and hold the process's secrets. Each refusal
    // is logged.
    const QString fifo = dir.filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &path : {QStringLiteral("/dev/zero"), fifo, QStringLiteral("/proc/self/environ"),
                                QStringLiteral("/proc/self/status")}) {
        // ignoreMessage must be set before the call. The warning must match exactly, with the path
        // escaped, and QtTest fails the test if the expected message never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^OutsideInput::readFileToBase64 refused, not a regular file: "
                                                              + QRegularExpression::escape(path) + "$"));
        QCOMPARE(OutsideInput::readFileToBase64(path), QString());
    }
#endif
}

void TestOutsideInput::logTextIsCut()
{
    // Text up to MaxLoggedCharacters long is logged unchanged.
    QCOMPARE(logtext::message("short"), QString("short"));
    const QString exact(OutsideInput::MaxLoggedCharacters, 'x');
    QCOMPARE(logtext::message(exact), exact);
    // A longer text keeps only its first MaxLoggedCharacters characters and adds the original
    // length in digits. The added note stays under 40 characters, so none of the 'b' tail
    // survives.
    const QString huge = QString(OutsideInput::MaxLoggedCharacters, 'a') + QString(2 * 1024 * 1024, 'b');
    const QString logged = logtext::message(huge);
    QVERIFY(logged.startsWith(QString(OutsideInput::MaxLoggedCharacters, 'a')));
    QVERIFY(!logged.contains('b'));
    QVERIFY(logged.contains(QString::number(huge.size())));
    QVERIFY(logged.size() < OutsideInput::MaxLoggedCharacters + 40);
}

// Chunks as they arrive on the socket -> the messages handed out, in order,
// and what is left unfinished when the sender goes (dropped).
void TestOutsideInput::localMessages_data()
{
    // Each case lists reads as they arrive, the messages expected back, and the unfinished bytes
    // that finish() hands over.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<QByteArray>("rest");
    using L = QList<QByteArray>;
    const QByteArray nul(1, '\0');
    QTest::newRow("one message") << L{"magnet:x" + nul} << L{"magnet:x"} << QByteArray();
    QTest::newRow("split over reads") << L{"mag", "net:", "x" + nul} << L{"magnet:x"} << QByteArray();
    QTest::newRow("two in one read") << L{"a" + nul + "b" + nul} << L{"a", "b"} << QByteArray();
    // Bytes after the last NUL stay buffered, not lost, until finish() returns them.
    QTest::newRow("second unfinished") << L{"a" + nul + "b"} << L{"a"} << QByteArray("b");
    QTest::newRow("no terminator: nothing complete") << L{"SHOW_", "WINDOW"} << L{} << QByteArray("SHOW_WINDOW");
    // A lone NUL gives one empty message, not nothing.
    QTest::newRow("empty message") << L{nul} << L{""} << QByteArray();
    QTest::newRow("line breaks stay inside") << L{"magnet:x\r\n" + nul} << L{"magnet:x\r\n"} << QByteArray();
}

// Messages collected across every append must match in order; these inputs all stay under the size
// limit, so overflowed() stays false.
void TestOutsideInput::localMessages()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(QByteArray, rest);
    LocalMessageReader reader;
    QList<QByteArray> seen;
    for (const QByteArray &chunk : chunks)
        seen += reader.append(chunk);
    QCOMPARE(seen, messages);
    QCOMPARE(reader.finish(), rest);
    QVERIFY(!reader.overflowed());
}

void TestOutsideInput::localMessageLimit()
{
    const QByteArray nul(1, '\0');
    LocalMessageReader reader;
    // A message of exactly MaxMessageBytes bytes before its NUL is accepted.
    const QByteArray exact(LocalMessageReader::MaxMessageBytes, 'x');
    QCOMPARE(reader.append(exact + nul), QList<QByteArray>{exact});
    QVERIFY(!reader.overflowed());

    // Past the limit: nothing more comes out of this sender.
    QCOMPARE(reader.append(QByteArray(LocalMessageReader::MaxMessageBytes / 2, 'y')), QList<QByteArray>());
    // Two unterminated reads that together reach MaxMessageBytes + 1 bytes trip the limit. After
    // that, even a short finished message is dropped and finish() returns nothing.
    QCOMPARE(reader.append(QByteArray(LocalMessageReader::MaxMessageBytes / 2 + 1, 'y')), QList<QByteArray>());
    QVERIFY(reader.overflowed());
    QCOMPARE(reader.append("z" + nul), QList<QByteArray>());
    QCOMPARE(reader.finish(), QByteArray());

    // A finished message above the limit arriving in one read is refused too.
    LocalMessageReader other;
    // A single read carrying an overlong finished message overflows the reader, and the valid "ok"
    // after it is dropped as well.
    QCOMPARE(other.append(QByteArray(LocalMessageReader::MaxMessageBytes + 1, 'x') + nul + "ok" + nul),
             QList<QByteArray>());
    QVERIFY(other.overflowed());
}

// What the sender wrote, read by read -> the messages acted on, and the
// completed ones still waiting when it goes (dropped then).
void TestOutsideInput::localMessagesActedOnOnceAcknowledged_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("actedOn");
    QTest::addColumn<int>("givenUp");
    using L = QList<QByteArray>;
    const QByteArray nul(1, '\0');
    // A message is acted on only once an Acknowledgement byte follows it. unacknowledged() counts
    // finished messages still waiting, and finish() drops them.
    const QByteArray ack(1, LocalMessageReader::Acknowledgement);
    QTest::newRow("acknowledged") << L{"magnet:x" + nul, ack} << L{"magnet:x"} << 0;
    QTest::newRow("the sender gave up") << L{"magnet:x" + nul} << L{} << 1;
    QTest::newRow("acknowledged, then another not") << L{"a" + nul, ack + "b" + nul} << L{"a"} << 1;
    QTest::newRow("in one read") << L{"a" + nul + ack + "b" + nul + ack} << L{"a", "b"} << 0;
    // Before any message is complete, the byte is the message's own.
    QTest::newRow("no message to acknowledge") << L{ack + "x" + nul} << L{} << 1;
}

void TestOutsideInput::localMessagesActedOnOnceAcknowledged()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, actedOn);
    QFETCH(int, givenUp);
    LocalMessageReader reader;
    QList<QByteArray> acted;
    // takeAcknowledged is drained after every read, so each acknowledged message is collected once
    // and in order.
    for (const QByteArray &chunk : chunks) {
        reader.append(chunk);
        acted += reader.takeAcknowledged();
    }
    QCOMPARE(acted, actedOn);
    QCOMPARE(reader.unacknowledged(), givenUp);
    reader.finish();
    QCOMPARE(reader.unacknowledged(), 0);
    QCOMPARE(reader.takeAcknowledged(), QList<QByteArray>());
}

// A few lines in full each period, the rest counted and told once.
void TestOutsideInput::logBudget()
{
    // Allows three lines in full per period of 1000 time units. Times 100 to 109 all fall in one
    // period: the first three are full, the fourth is marked firstCounted, and the remaining seven
    // are only counted.
    LogBudget budget(3, 1000);
    QList<bool> full;
    qint64 told = 0;
    for (int i = 0; i < 10; ++i) {
        const LogBudget::Turn turn = budget.take(100 + i);
        full << turn.inFull;
        told += turn.countedBefore;
        QCOMPARE(turn.firstCounted, i == 3);
    }
    QCOMPARE(full, (QList<bool>{true, true, true, false, false, false, false, false, false, false}));
    QCOMPARE(told, 0);
    // The next period starts in full and tells the count of the last.
    LogBudget::Turn turn = budget.take(1100);
    QVERIFY(turn.inFull);
    QCOMPARE(turn.countedBefore, 7);
    budget.take(1101);
    budget.take(1102);
    // 1101 and 1102 use up the new period's three full lines, so 1103 is only counted.
    QVERIFY(!budget.take(1103).inFull);
    // What is left when the source goes.
    QCOMPARE(budget.takeCounted(), 1);
    QCOMPARE(budget.takeCounted(), 0);
    // A clock that went back starts a new period rather than silencing all.
    QVERIFY(budget.take(50).inFull);
}

void TestOutsideInput::raiseCoalesced()
{
    int runs = 0;
    const int interval = 300;
    // Requests within the 300 ms interval of a run are merged into one deferred run.
    CoalescedAction action(interval, [&runs] { ++runs; });
    // The first request runs at once, a burst after it adds one more run.
    action.request();
    QCOMPARE(runs, 1);
    for (int i = 0; i < 1000; ++i)
        action.request();
    QCOMPARE(runs, 1);
    QVERIFY(action.isPending());
    // QTRY keeps the event loop running so the deferred run's timer can fire; it allows up to 10
    // s.
    QTRY_COMPARE_WITH_TIMEOUT(runs, 2, 10000);
    QVERIFY(!action.isPending());
    // Nothing is left over once the burst has been served.
    QTest::qWait(2 * interval);
    QCOMPARE(runs, 2);
    // A request long after the last run runs at once again.
    action.request();
    QCOMPARE(runs, 3);
}

// QTEST_GUILESS_MAIN gives an event loop without a GUI, which the timers and waits in
// raiseCoalesced rely on.
QTEST_GUILESS_MAIN(TestOutsideInput)
#include "tst_outsideinput.moc"
