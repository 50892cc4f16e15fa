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
    void cut_data();
    void cut();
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
    QTest::newRow("phone key") << R"({"type":"magnet_file","uid":"7","phone":"13812345678"})" << "12345678"
                               << QString::fromUtf8("\"phone\":\"1381…(11)\"");
    QTest::newRow("phone as a number") << R"({"phone":13812345678})" << "12345678" << QString::fromUtf8("\"phone\":\"1381…(11)\"");
    QTest::newRow("phone in the page's params")
        << R"({"params":"token=tok7-SECRET-0123456789&fid=1001&phone=13812345678&uid=7"})" << "12345678"
        << "&phone=1381…(11)&uid=7";
    // An address in a service answer may be signed in its query.
    QTest::newRow("signed address in an answer")
        << R"({"token":"tok7-SECRET-0123456789","video_url":"https://cdn.example/v.mp4?sig=SIGNED-77&e=9"})"
        << "SIGNED-77" << QString::fromUtf8("\"video_url\":\"https://cdn.example/v.mp4?…\"");
    QTest::newRow("signed address without a token")
        << R"({"type":"play","url":"http://cdn.example/v.mp4?sig=SIGNED-77"})" << "SIGNED-77"
        << QString::fromUtf8("\"url\":\"http://cdn.example/v.mp4?…\"");
    // The clip page opened with a copy: the address holds the copied text.
    QTest::newRow("copied text in an address")
        << "http://site/?m=clip&v=1&content=quenlora-jump%20my%20secret%20note&x=1" << "secret"
        << "&content=28 characters, copied&x=1";
    QTest::newRow("copied text in a fragment route")
        << "http://site/#/clip?content=quenlora-jump%E5%A5%8E" << "jump" << "content=14 characters, copied";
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

// Addresses are logged through cut(): the same masks, and a text masked
// once keeps its masks when it is cut again.
void TestLogText::cut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain text stays") << "a file name.mp4" << "a file name.mp4";
    QTest::newRow("token and phone items")
        << "http://s/?token=tok7-SECRET&phone=13812345678&fid=3" << "http://s/?token=tok7…(11)&phone=1381…(11)&fid=3";
    QTest::newRow("copied text") << "http://s/?a=1&content=hello%20world#top" << "http://s/?a=1&content=11 characters, copied#top";
    QTest::newRow("empty copied text") << "http://s/?content=" << "http://s/?content=0 characters, copied";
    QTest::newRow("a name only ending in the key") << "http://s/?mycontent=x&iphone=1" << "http://s/?mycontent=x&iphone=1";
    QTest::newRow("masked before") << "http://s/?token=tok7…(11)&content=11 characters, copied"
                                   << "http://s/?token=tok7…(11)&content=11 characters, copied";
}

void TestLogText::cut()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(logtext::cut(text), expected);
    QCOMPARE(logtext::cut(logtext::cut(text)), expected);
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
    QTest::newRow("wrapped in a stream protocol's name")
        << "success3://https://user:PASS-SECRET@cdn.example/v.mp4?sig=SECRET"
        << "success3://https://cdn.example/v.mp4?…";
}

void TestLogText::address()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    const QString logged = logtext::address(url);
    QCOMPARE(logged, shown);
    QVERIFY(!logged.contains("SECRET"));
}

QTEST_GUILESS_MAIN(TestLogText)
#include "tst_logtext.moc"
