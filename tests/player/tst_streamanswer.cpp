// The judgement of a stream request's answer, over the shapes of status and
// headers that servers send, including those the test server does not make.
#include "streamanswer.h"

#include <QtTest>

class TstStreamAnswer : public QObject
{
    Q_OBJECT

private slots:
    void judge_data();
    void judge();
};

void TstStreamAnswer::judge_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<QByteArray>("length"); // the raw Content-Length
    QTest::addColumn<qint64>("asked");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<qint64>("skip");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<qint64>("total");

    QTest::newRow("206 as asked") << 206 << QByteArray("bytes 100-999/1000") << QByteArray("900") << qint64(100)
                                  << false << qint64(0) << qint64(900) << qint64(1000);
    QTest::newRow("206 from earlier") << 206 << QByteArray("bytes 0-999/1000") << QByteArray("1000") << qint64(100)
                                      << false << qint64(100) << qint64(1000) << qint64(1000);
    // Its total is still the file's, though its bytes are of no use.
    QTest::newRow("206 from later") << 206 << QByteArray("bytes 200-999/1000") << QByteArray("800") << qint64(100)
                                    << true << qint64(0) << qint64(-1) << qint64(1000);
    QTest::newRow("206 of unknown total") << 206 << QByteArray("bytes 100-199/*") << QByteArray("100")
                                          << qint64(100) << false << qint64(0) << qint64(100) << qint64(-1);
    QTest::newRow("206 without range from 0") << 206 << QByteArray() << QByteArray("1000") << qint64(0) << false
                                              << qint64(0) << qint64(1000) << qint64(1000);
    // The length of a part is not the length of the file.
    QTest::newRow("206 without range from 100") << 206 << QByteArray() << QByteArray("900") << qint64(100) << false
                                                << qint64(0) << qint64(900) << qint64(-1);
    QTest::newRow("206 with a garbled range") << 206 << QByteArray("bytes 0-x/1000") << QByteArray("1000")
                                              << qint64(0) << false << qint64(0) << qint64(1000) << qint64(-1);
    QTest::newRow("206 without range or length") << 206 << QByteArray() << QByteArray() << qint64(0) << false
                                                 << qint64(0) << qint64(-1) << qint64(-1);
    QTest::newRow("200 to a range") << 200 << QByteArray() << QByteArray("1000") << qint64(300) << false
                                    << qint64(300) << qint64(1000) << qint64(1000);
    // A Content-Range beside a 200 does not describe its body.
    QTest::newRow("200 with a range header") << 200 << QByteArray("bytes 300-999/1000") << QByteArray("1000")
                                             << qint64(300) << false << qint64(300) << qint64(1000)
                                             << qint64(1000);
    QTest::newRow("200 without length") << 200 << QByteArray() << QByteArray() << qint64(0) << false << qint64(0)
                                        << qint64(-1) << qint64(-1);
    QTest::newRow("204") << 204 << QByteArray() << QByteArray("0") << qint64(0) << true << qint64(0) << qint64(-1)
                         << qint64(-1);
    QTest::newRow("416 naming the total") << 416 << QByteArray("bytes */1000") << QByteArray("0") << qint64(1000)
                                          << true << qint64(0) << qint64(-1) << qint64(-1);
    // Server numbers beyond any real file are taken as absent, never computed with.
    QTest::newRow("206 whose range ends beyond 2^53")
        << 206 << QByteArray("bytes 0-9223372036854775807/*") << QByteArray("100") << qint64(0) << false
        << qint64(0) << qint64(100) << qint64(-1);
    QTest::newRow("206 whose total is beyond 2^53")
        << 206 << QByteArray("bytes 100-199/9007199254740993") << QByteArray("100") << qint64(100) << false
        << qint64(0) << qint64(100) << qint64(-1);
    QTest::newRow("200 whose length is beyond 2^53")
        << 200 << QByteArray() << QByteArray("9223372036854775807") << qint64(0) << false << qint64(0)
        << qint64(-1) << qint64(-1);
    QTest::newRow("Content-Length not a number") << 200 << QByteArray() << QByteArray("12abc") << qint64(0)
                                                 << false << qint64(0) << qint64(-1) << qint64(-1);
    QTest::newRow("500") << 500 << QByteArray() << QByteArray("20") << qint64(0) << true << qint64(0) << qint64(-1)
                         << qint64(-1);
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

    const StreamAnswer answer = StreamAnswer::judge(status, contentRange, length, asked);
    QCOMPARE(answer.rejected, rejected);
    QCOMPARE(answer.skip, skip);
    QCOMPARE(answer.expected, expected);
    QCOMPARE(answer.total, total);
}

QTEST_GUILESS_MAIN(TstStreamAnswer)
#include "tst_streamanswer.moc"
