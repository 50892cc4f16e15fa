// How outside text and secrets appear in the log.
#include "logtext.h"

#include <QtTest>

class TestLogText : public QObject
{
    Q_OBJECT

private slots:
    void message_data();
    void message();
    void longTextIsCut();
    void addressWithoutSecrets();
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

void TestLogText::addressWithoutSecrets()
{
    // A signed stream address: the signature, the fragment and user info stay out.
    const QString logged = logtext::address(
        QUrl("https://user:PASS@cdn.example:8443/v/clip.mp4?sig=SECRET&token=tok7-SECRET#t=SECRET"));
    QCOMPARE(logged, QStringLiteral("https://cdn.example:8443/v/clip.mp4"));
    // Wrapped in a stream protocol's name.
    QCOMPARE(logtext::address(QStringLiteral("success3://https://user:PASS@cdn.example/v.mp4?sig=SECRET")),
             QStringLiteral("success3://https://cdn.example/v.mp4"));
}

QTEST_GUILESS_MAIN(TestLogText)
#include "tst_logtext.moc"
