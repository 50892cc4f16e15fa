// The judgement of a stream request's answer, over the shapes of status and
// headers that servers send, including those the test server does not make.
#include "streamanswer.h"

#include <QtTest>

// Table-driven test of StreamAnswer::judge: each row of judge_data feeds one call in judge, which
// then checks every field of the answer, including on rejected rows.
class TstStreamAnswer : public QObject
{
    Q_OBJECT

private slots:
    void judge_data();
    void judge();
};

void TstStreamAnswer::judge_data()
{
    // The first four columns are judge's inputs as a server sends them; the rest are the answer
    // expected back, with -1 standing for unknown in expected and total.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<QByteArray>("length"); // the raw Content-Length
    QTest::addColumn<qint64>("asked");
    QTest::addColumn<bool>("rejected");
    // Bytes at the body's start to throw away before the asked offset; 0 when the body begins at
    // it.
    QTest::addColumn<qint64>("skip");
    // The body length the answer counts on, taken from Content-Length in these rows; -1 when
    // absent, unreadable or rejected.
    QTest::addColumn<qint64>("expected");
    // The whole file's size, -1 when the answer gives no trustworthy total.
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("why"); // rejected: part of the failure text

    QTest::newRow("206 as asked") << 206 << QByteArray("bytes 100-999/1000") << QByteArray("900") << qint64(100)
                                  << false << qint64(0) << qint64(900) << qint64(1000) << QString();
    // Range 0-999 for asked 100: skip = 100 - 0 = 100, while expected stays the full body of 1000.
    QTest::newRow("206 from earlier") << 206 << QByteArray("bytes 0-999/1000") << QByteArray("1000") << qint64(100)
                                      << false << qint64(100) << qint64(1000) << qint64(1000) << QString();
    // Its total is still the file's, though its bytes are of no use.
    QTest::newRow("206 from later") << 206 << QByteArray("bytes 200-999/1000") << QByteArray("800") << qint64(100)
                                    << true << qint64(0) << qint64(-1) << qint64(1000) << QStringLiteral("range starts after the asked offset");
    // A part that ends before the asked offset holds none of its bytes.
    QTest::newRow("206 ending before the asked offset")
        << 206 << QByteArray("bytes 0-99/1000") << QByteArray("100") << qint64(1000) << true << qint64(0)
        << qint64(-1) << qint64(1000) << QStringLiteral("range ends before the asked offset");
    // Range 0-99 ends at byte 99, one short of the asked 100, so nothing is usable; the next row
    // is the boundary on the accepted side.
    QTest::newRow("206 ending just before the asked offset")
        << 206 << QByteArray("bytes 0-99/1000") << QByteArray("100") << qint64(100) << true << qint64(0)
        << qint64(-1) << qint64(1000) << QStringLiteral("range ends before the asked offset");
    // Last byte 99 is the asked one: skip = 99 - 0 = 99, leaving exactly one useful byte of the
    // 100.
    QTest::newRow("206 whose last byte is the asked one")
        << 206 << QByteArray("bytes 0-99/1000") << QByteArray("100") << qint64(99) << false << qint64(99)
        << qint64(100) << qint64(1000) << QString();
    // A '*' total leaves total at -1, yet the length still gives expected.
    QTest::newRow("206 of unknown total") << 206 << QByteArray("bytes 100-199/*") << QByteArray("100")
                                          << qint64(100) << false << qint64(0) << qint64(100) << qint64(-1) << QString();
    QTest::newRow("206 without range from 0") << 206 << QByteArray() << QByteArray("1000") << qint64(0) << false
                                              << qint64(0) << qint64(1000) << qint64(1000) << QString();
    // The length of a part is not the length of the file.
    QTest::newRow("206 without range from 100") << 206 << QByteArray() << QByteArray("900") << qint64(100) << false
                                                << qint64(0) << qint64(900) << qint64(-1) << QString();
    // An unreadable end drops the range's total as well, while Content-Length still counts.
    QTest::newRow("206 with a garbled range") << 206 << QByteArray("bytes 0-x/1000") << QByteArray("1000")
                                              << qint64(0) << false << qint64(0) << qint64(1000) << qint64(-1) << QString();
    // Neither header: accepted, with both sizes unknown.
    QTest::newRow("206 without range or length") << 206 << QByteArray() << QByteArray() << qint64(0) << false
                                                 << qint64(0) << qint64(-1) << qint64(-1) << QString();
    // A 200 body starts at byte 0 whatever was asked, so skip equals the asked 300, and its length
    // is the file's total.
    QTest::newRow("200 to a range") << 200 << QByteArray() << QByteArray("1000") << qint64(300) << false
                                    << qint64(300) << qint64(1000) << qint64(1000) << QString();
    // A Content-Range beside a 200 does not describe its body.
    QTest::newRow("200 with a range header") << 200 << QByteArray("bytes 300-999/1000") << QByteArray("1000")
                                             << qint64(300) << false << qint64(300) << qint64(1000)
                                             << qint64(1000) << QString();
    QTest::newRow("200 without length") << 200 << QByteArray() << QByteArray() << qint64(0) << false << qint64(0)
                                        << qint64(-1) << qint64(-1) << QString();
    // A 204 is rejected even though its Content-Length of 0 is well formed.
    QTest::newRow("204") << 204 << QByteArray() << QByteArray("0") << qint64(0) << true << qint64(0) << qint64(-1)
                         << qint64(-1) << QStringLiteral("HTTP status 204");
    // The total named by a 416's range is not taken: total stays -1.
    QTest::newRow("416 naming the total") << 416 << QByteArray("bytes */1000") << QByteArray("0") << qint64(1000)
                                          << true << qint64(0) << qint64(-1) << qint64(-1) << QStringLiteral("HTTP status 416");
    // Server numbers beyond any real file are taken as absent, never computed with.
    QTest::newRow("206 whose range ends beyond 2^53")
        << 206 << QByteArray("bytes 0-9223372036854775807/*") << QByteArray("100") << qint64(0) << false
        << qint64(0) << qint64(100) << qint64(-1) << QString();
    // 9007199254740993 is 2^53 + 1, past the limit: the total is dropped but the part itself is
    // accepted.
    QTest::newRow("206 whose total is beyond 2^53")
        << 206 << QByteArray("bytes 100-199/9007199254740993") << QByteArray("100") << qint64(100) << false
        << qint64(0) << qint64(100) << qint64(-1) << QString();
    // A 200 that claims a length no file has cannot be placed at all.
    QTest::newRow("200 whose length is beyond 2^53")
        << 200 << QByteArray() << QByteArray("9223372036854775807") << qint64(0) << true << qint64(0)
        << qint64(-1) << qint64(-1) << QStringLiteral("beyond any file");
    // 2^63 does not fit a qint64; the failure text must quote the header as the server sent it.
    QTest::newRow("200 whose length is 2^63")
        << 200 << QByteArray() << QByteArray("9223372036854775808") << qint64(0) << true << qint64(0)
        << qint64(-1) << qint64(-1) << QStringLiteral("length beyond any file (Content-Length 9223372036854775808)");
    // A length with trailing letters is treated as absent rather than parsed as 12.
    QTest::newRow("Content-Length not a number") << 200 << QByteArray() << QByteArray("12abc") << qint64(0)
                                                 << false << qint64(0) << qint64(-1) << qint64(-1) << QString();
    QTest::newRow("503 names its status") << 503 << QByteArray() << QByteArray() << qint64(0) << true << qint64(0)
                                          << qint64(-1) << qint64(-1) << QStringLiteral("HTTP status 503");
    // Status alone decides here: a 500 with a readable length is still rejected.
    QTest::newRow("500") << 500 << QByteArray() << QByteArray("20") << qint64(0) << true << qint64(0) << qint64(-1)
                         << qint64(-1) << QStringLiteral("HTTP status 500");
}

void TstStreamAnswer::judge()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, length);
    QFETCH(qint64, asked);
    QFETCH(bool, rejected);
    QFETCH(qint64, skip);
    QFETCH(qint64, expected);
    QFETCH(qint64, total);
    QFETCH(QString, why);

    const StreamAnswer answer = StreamAnswer::judge(status, contentRange, length, asked);
    // An empty why demands an empty answer.why; otherwise a substring match, so rows give only
    // part of the text, and the actual text is shown on failure.
    QVERIFY2(why.isEmpty() ? answer.why.isEmpty() : answer.why.contains(why), qPrintable(answer.why));
    QCOMPARE(answer.rejected, rejected);
    QCOMPARE(answer.skip, skip);
    QCOMPARE(answer.expected, expected);
    QCOMPARE(answer.total, total);
}

// No window is needed, so the test runs on a QCoreApplication.
QTEST_GUILESS_MAIN(TstStreamAnswer)
#include "tst_streamanswer.moc"
