// How outside text and secrets appear in the log.
#include "logtext.h"

#include <QUrl>
#include <QtTest>

class TestLogText : public QObject
{
    Q_OBJECT

private slots:
    void message_data();
    void message();
    void longTextIsCut();
    void address_data();
    void address();
};

void TestLogText::message_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("shown");

    const QString secret = "SECRET-0123456789";
    QTest::newRow("token key") << R"({"type":"user_status","uid":"7","token":"tok7-SECRET-0123456789"})" << secret
                               << "tok7…(22)";
    QTest::newRow("nested token key") << R"({"a":[{"token":"tok7-SECRET-0123456789"}]})" << secret << "tok7…(22)";
    QTest::newRow("token in the page's params")
        << R"({"type":"magnet_file","params":"token=tok7-SECRET-0123456789&fid=1001&uid=7"})" << secret
        << "token=tok7…(22)&fid=1001";
    QTest::newRow("token first in params") << R"({"params":"fid=1&token=tok7-SECRET-0123456789"})" << secret
                                           << "fid=1&token=tok7…(22)";
    QTest::newRow("not JSON") << "quenlorapc://report/?token=tok7-SECRET-0123456789&x=1" << secret
                              << "?token=tok7…(22)&x=1";
    QTest::newRow("a word that only ends in token=") << R"({"params":"mytoken=plain&fid=1"})" << QString()
                                                     << "mytoken=plain&fid=1";
}

void TestLogText::message()
{
    QFETCH(QString, text);
    QFETCH(QString, secret);
    QFETCH(QString, shown);
    const QString logged = logtext::message(text);
    if (!secret.isEmpty())
        QVERIFY2(!logged.contains(secret), qPrintable(logged));
    QVERIFY2(logged.contains(shown), qPrintable(logged));
}

void TestLogText::longTextIsCut()
{
    const QString text = QString(R"({"params":"token=tok7-SECRET-0123456789&u=%1"})").arg(QString(5000, 'x'));
    const QString logged = logtext::message(text);
    QVERIFY(!logged.contains("SECRET"));
    QVERIFY(logged.size() < logtext::MaxCharacters + 40);
    QVERIFY2(logged.endsWith("characters)"), qPrintable(logged.right(40)));
}

void TestLogText::address_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("signed address") << "https://cdn.example:8443/v/a.mp4?sig=416&expires=9&token=tok7-SECRET"
                                    << "https://cdn.example:8443/v/a.mp4?…";
    QTest::newRow("user info and fragment") << "http://me:pw-SECRET@127.0.0.1/media/a.bin#t=SECRET"
                                            << "http://127.0.0.1/media/a.bin";
    QTest::newRow("plain") << "http://127.0.0.1:8080/media/a.bin" << "http://127.0.0.1:8080/media/a.bin";
}

void TestLogText::address()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    const QString logged = logtext::address(QUrl(url));
    QCOMPARE(logged, shown);
    QVERIFY(!logged.contains("SECRET"));
}

QTEST_GUILESS_MAIN(TestLogText)
#include "tst_logtext.moc"
