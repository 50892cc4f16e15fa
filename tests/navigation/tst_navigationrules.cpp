// The main window's rules over page addresses: leaving member, payment and
// login pages, the index page, the loading animation, the back button; and
// the navigation texts reported to the page.
#include "navigationrules.h"

#include <QUrl>
#include <QtTest>

// Data-driven tests of NavigationRules, the pure rules the main window applies to page addresses.
// urlChange_data builds rows that each hold a site base, the previous address and the new address,
// along with the four flags expected back. urlChange passes each row to NavigationRules::urlChange
// and checks every field of the returned UrlChange against the column with the same name.
// messages_data and messages check the exact text of navigationMessage and newWindowMessage for a
// URL, a navigation type and a main-frame flag. No widget is created, so the test runs under
// QTEST_GUILESS_MAIN.
class TestNavigationRules : public QObject
{
    Q_OBJECT
private slots:
    void urlChange_data();
    void urlChange();
    void messages_data();
    void messages();
};

void TestNavigationRules::urlChange_data()
{
    QTest::addColumn<QString>("siteBase");
    QTest::addColumn<QString>("lastUrl");
    QTest::addColumn<QString>("currentUrl");
    QTest::addColumn<bool>("leftTracked");
    QTest::addColumn<bool>("reachedIndex");
    QTest::addColumn<bool>("removesLoading");
    QTest::addColumn<bool>("onSite");

    // Each row derives its addresses by appending a hash route to this base.
    const QString site = QStringLiteral("http://127.0.0.1:8080/qt170");
    // With no hash route yet, only onSite holds; no loading removal happens before the index page
    // is reached.
    QTest::newRow("first page, no hash yet") << site << "" << site << false << false << false << true;
    // Reaching the index route sets both reachedIndex and removesLoading.
    QTest::newRow("first index page") << site << site << site + "/#/index" << false << true << true << true;
    QTest::newRow("index with website query")
        << site << "" << site + "/?website=248&item=1&client=pc&t=20251024#/index" << false << true << true << true;
    // Going from the usercneter page to the index reports leaving a tracked page and reaching the
    // index at the same time.
    QTest::newRow("leaving the member centre") << site << site + "/#/usercneter" << site + "/#/index" << true
                                               << true << true << true;
    // The previous address here is on another host, yet leaving it still counts as leaving a
    // tracked page, so the tracked check ignores the site base.
    QTest::newRow("leaving a payment page") << site << "http://pay.example/pay_method?x" << site + "/#/trans"
                                            << true << false << true << true;
    // "repayment" is expected to match as a payment page, so the rule is a plain substring test on
    // "pay" and not a whole-word test.
    QTest::newRow("pay inside a word") << site << site + "/#/repayment" << site + "/#/trans" << true << false << true
                                       << true;
    QTest::newRow("leaving the login page") << site << site + "/#/login" << site + "/#/index" << true << true << true
                                            << true;
    // "Login" with a capital L is not tracked, so the login match is case-sensitive.
    QTest::newRow("Login in capitals is not tracked") << site << site + "/#/Login" << site + "/#/index" << false
                                                      << true << true << true;
    // Entering a tracked page is not leaving one; only the previous address decides
    // leftTrackedPage.
    QTest::newRow("entering a tracked page") << site << site + "/#/index" << site + "/#/usercneter" << false << false
                                             << true << true;
    QTest::newRow("outside page") << site << site + "/#/index" << "https://other.example/a" << false << false << false
                                  << false;
    // An outside address that contains "index" still sets reachedIndex and removesLoading, so the
    // index check does not depend on onSite.
    QTest::newRow("outside page with index") << site << "" << "https://other.example/index.html#top" << false << true
                                             << true << false;
    QTest::newRow("same first 15 characters") << site << "" << "http://127.0.0.9/elsewhere" << false << false << false
                                              << true;
    // The two addresses part at the 14th character ('0' against '1'), which falls within the first
    // 15, so this address is off site.
    QTest::newRow("differs within the first 15") << site << "" << "http://127.0.1.1:8080/qt170" << false << false << false
                                             << false;
    QTest::newRow("short site base compared whole") << "http://a/qt170" << "" << "http://a/qt170#/index" << false
                                                    << true << true << false;
    QTest::newRow("short site base, same text") << "http://a/qt170" << "" << "http://a/qt170" << false << false
                                                << false << true;
}

// QTEST compares each result with the current row's column of that name, so a mismatch reports
// which flag failed.
void TestNavigationRules::urlChange()
{
    QFETCH(QString, siteBase);
    QFETCH(QString, lastUrl);
    QFETCH(QString, currentUrl);
    const NavigationRules::UrlChange change = NavigationRules::urlChange(lastUrl, currentUrl, siteBase);
    QTEST(change.leftTrackedPage, "leftTracked");
    QTEST(change.reachedIndex, "reachedIndex");
    QTEST(change.removesLoading, "removesLoading");
    QTEST(change.onSite, "onSite");
}

void TestNavigationRules::messages_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("mainFrame");
    QTest::addColumn<QString>("navigation");

    // The expected text is "iframechangeurl:", then the URL text, the type number and the frame
    // flag written as 1 or 0, with '|' between them.
    QTest::newRow("link in main frame") << QUrl("http://h/qt170/#/index") << 0 << true
                                        << "iframechangeurl:http://h/qt170/#/index|0|1";
    QTest::newRow("redirect in a sub-frame") << QUrl("https://ads.example/x?a=1&b=2") << 6 << false
                                             << "iframechangeurl:https://ads.example/x?a=1&b=2|6|0";
    // The non-ASCII path and query are expected in readable form, not percent-encoded, because the
    // text comes from QUrl::toString's default form.
    QTest::newRow("typed, non-ASCII path") << QUrl(QString::fromUtf8("http://h/搜索?q=视频")) << 1 << true
                                           << QString::fromUtf8("iframechangeurl:http://h/搜索?q=视频|1|1");
}

void TestNavigationRules::messages()
{
    QFETCH(QUrl, url);
    QFETCH(int, type);
    QFETCH(bool, mainFrame);
    QFETCH(QString, navigation);
    QCOMPARE(NavigationRules::navigationMessage(url, type, mainFrame), navigation);
    // newWindowMessage is checked on every row: "iframeurl:" directly followed by the URL text,
    // with no type or frame part.
    QCOMPARE(NavigationRules::newWindowMessage(url), "iframeurl:" + url.toString());
}

QTEST_GUILESS_MAIN(TestNavigationRules)
#include "tst_navigationrules.moc"
