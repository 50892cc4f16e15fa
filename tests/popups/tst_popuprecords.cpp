// Reading pop-up records and building the links the pop-ups open.
#include "popupconfig.h"
#include "popupkeyroute.h"
#include "popuplinks.h"
#include "webpopuprecord.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Parses literal JSON text into an object. Text that is not a JSON object yields an empty object,
// which parse then sees as having no "popup" key.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

// Each private slot is one Qt Test case. A slot named X_data supplies rows, and QTest runs X once
// for each row.
class TestPopupRecords : public QObject
{
    Q_OBJECT

private slots:
    void withoutPopupObject();
    void sizeAndBackground_data();
    void sizeAndBackground();
    void buttons();
    void buttonReadingRules();
    void boundToScreen_data();
    void boundToScreen();
    void packageId_data();
    void packageId();
    void preloadOrder();

    void paymentLinkValues_data();
    void paymentLinkValues();
    void paymentLinkText();
    void paymentRandomText();
    void payMethod();

    void completeUrl_data();
    void completeUrl();
    void webRecord_data();
    void webRecord();
    void popupType_data();
    void popupType();

    void keyRoute_data();
    void keyRoute();
};

// Only an object under "popup" makes the record valid: a missing key, a string and an array all
// fail, while an empty object passes.
void TestPopupRecords::withoutPopupObject()
{
    QVERIFY(!PopupConfig::parse(json("{}")).valid);
    QVERIFY(!PopupConfig::parse(json(R"({"popup": "text"})")).valid);
    QVERIFY(!PopupConfig::parse(json(R"({"popup": [1]})")).valid);
    QVERIFY(PopupConfig::parse(json(R"({"popup": {}})")).valid);
}

// Without a button_type_background entry the window stays 400 by 300 with no URL. For the
// background entry a value of the wrong JSON type keeps the default, while a number with a
// fractional part reads as 0.
void TestPopupRecords::sizeAndBackground_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("hasButtons");
    QTest::addColumn<bool>("hasBackground");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("url");

    // hasButtons follows whether popup_buttons is an array, and an object there counts as no
    // buttons.
    QTest::newRow("no buttons array") << R"({"popup": {}})" << false << false << QSize(400, 300) << "";
    QTest::newRow("buttons not an array") << R"({"popup": {"popup_buttons": {}}})" << false << false << QSize(400, 300) << "";
    QTest::newRow("no background entry")
        << R"({"popup": {"popup_buttons": [{"button_type": "button_type_close"}]}})" << true << false << QSize(400, 300) << "";
    QTest::newRow("background")
        << R"({"popup": {"popup_buttons": [{"button_type": "button_type_background", "button_width": 520, "button_height": 360, "button_icon": "http://h/bg.png"}]}})"
        << true << true << QSize(520, 360) << "http://h/bg.png";
    // With two background entries the first entry's 10 by 20 wins, and its missing icon leaves the
    // URL empty even though the second entry has one.
    QTest::newRow("first background counts")
        << R"({"popup": {"popup_buttons": [{"button_type": "button_type_background", "button_width": 10, "button_height": 20},
                                            {"button_type": "button_type_background", "button_width": 30, "button_height": 40, "button_icon": "http://h/b2.png"}]}})"
        << true << true << QSize(10, 20) << "";
    // A width given as text and a null height each leave that side at its default, and a numeric
    // icon gives no URL.
    QTest::newRow("sizes as text keep the defaults, icon as number is none")
        << R"({"popup": {"popup_buttons": [{"button_type": "button_type_background", "button_width": "500", "button_height": null, "button_icon": 5}]}})"
        << true << true << QSize(400, 300) << "";
    // 500.5 has a fractional part and reads as 0, while 300.0 is whole and stays 300.
    QTest::newRow("fractions read as 0")
        << R"({"popup": {"popup_buttons": [{"button_type": "button_type_background", "button_width": 500.5, "button_height": 300.0}]}})"
        << true << true << QSize(0, 300) << "";
    // A number and a bare string in the array are passed over without ending the scan, so the
    // third entry still supplies the background.
    QTest::newRow("non-object entries are skipped")
        << R"({"popup": {"popup_buttons": [1, "button_type_background", {"button_type": "button_type_background", "button_width": 200, "button_height": 100}]}})"
        << true << true << QSize(200, 100) << "";
}

// Each row builds a config from its record and checks the flags, the size and the URL. Every row
// holds a popup object, so valid must hold.
void TestPopupRecords::sizeAndBackground()
{
    QFETCH(QString, record);
    QFETCH(bool, hasButtons);
    QFETCH(bool, hasBackground);
    QFETCH(QSize, size);
    QFETCH(QString, url);
    const PopupConfig config = PopupConfig::parse(QJsonDocument::fromJson(record.toUtf8()).object());
    QVERIFY(config.valid);
    QCOMPARE(config.hasButtons, hasButtons);
    QCOMPARE(config.hasBackground, hasBackground);
    QCOMPARE(QSize(config.width, config.height), size);
    QCOMPARE(config.backgroundUrl, url);
}

void TestPopupRecords::buttons()
{
    const PopupConfig config = PopupConfig::parse(json(R"({"popup": {"popup_buttons": [
        {"button_type": 7},
        {"button_type": "button_type_alipay", "button_icon": "http://h/a.png", "button_bottom": 60},
        {"button_type": "button_type_close", "button_icon": "http://h/x.png"},
        {"button_type": "button_type_background"},
        {"button_type": "button_type_weixin", "button_width": 120, "button_height": 44},
        {"button_type": "button_type_third"},
        {"button_type": "button_type_close", "button_width": 99}
    ]}})"));
    // Only the two payment entries remain, in array order. The numeric type, the close and
    // background entries and button_type_third are not kept as action buttons.
    QCOMPARE(config.actionButtons.size(), 2);
    QCOMPARE(config.actionButtons.at(0).type, QStringLiteral("button_type_alipay"));
    QCOMPARE(config.actionButtons.at(0).icon, QStringLiteral("http://h/a.png"));
    QCOMPARE(config.actionButtons.at(0).bottom, 60);
    // A missing size falls back to 100 by 40 for an action button, while a given bottom margin of
    // 60 is kept.
    QCOMPARE(QSize(config.actionButtons.at(0).width, config.actionButtons.at(0).height), QSize(100, 40));
    QCOMPARE(config.actionButtons.at(1).type, QStringLiteral("button_type_weixin"));
    QCOMPARE(QSize(config.actionButtons.at(1).width, config.actionButtons.at(1).height), QSize(120, 44));
    // A missing bottom margin defaults to 20 and a missing icon to an empty string.
    QCOMPARE(config.actionButtons.at(1).bottom, 20);
    QVERIFY(config.actionButtons.at(1).icon.isEmpty());

    // The first close entry counts, with its defaults.
    QVERIFY(config.hasClose);
    // The second close entry's width of 99 is ignored, so the width stays at the default 30, and
    // the top and right margins default to 10.
    QCOMPARE(config.closeButton.width, 30);
    QCOMPARE(config.closeButton.height, 30);
    QCOMPARE(config.closeButton.top, 10);
    QCOMPARE(config.closeButton.right, 10);
    QCOMPARE(config.closeButton.icon, QStringLiteral("http://h/x.png"));
}

void TestPopupRecords::buttonReadingRules()
{
    // Present keys are taken whatever they hold; what is not a whole number reads as 0.
    const PopupConfig config = PopupConfig::parse(json(R"({"popup": {"popup_buttons": [
        {"button_type": "custom", "button_width": "wide", "button_height": 41.5, "button_bottom": null},
        {"button_type": "button_type_close", "button_width": 24, "button_height": true, "button_top": 3, "button_right": "x"}
    ]}})"));
    // The custom type becomes the one action button. Its text width, fractional height and null
    // bottom each read 0 instead of taking the 100, 40 and 20 defaults, which apply only when a
    // key is absent.
    QCOMPARE(config.actionButtons.size(), 1);
    const PopupButtonSpec &action = config.actionButtons.at(0);
    QCOMPARE(action.width, 0);
    QCOMPARE(action.height, 0);
    QCOMPARE(action.bottom, 0);
    // For the close entry the whole numbers 24 and 3 are kept, while the boolean height and the
    // text right margin read 0.
    QCOMPARE(config.closeButton.width, 24);
    QCOMPARE(config.closeButton.height, 0);
    QCOMPARE(config.closeButton.top, 3);
    QCOMPARE(config.closeButton.right, 0);
    // Without a background entry hasBackground stays false even though popup_buttons is present.
    QVERIFY(!config.hasBackground);
}

// For an available area of 1200 by 900, each row gives the expected window size, the first action
// button's size, the close button's size and whether boundTo reports a change. An invalid QSize()
// skips that size check.
void TestPopupRecords::boundToScreen_data()
{
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("action");
    QTest::addColumn<QSize>("close");
    QTest::addColumn<bool>("changed");
    // Nothing is larger than the area or the window, so boundTo returns false and every size is
    // unchanged.
    QTest::newRow("fits: unchanged")
        << R"([{"button_type": "button_type_background", "button_width": 500, "button_height": 360},
              {"button_type": "a", "button_width": 200, "button_height": 50}, {"button_type": "button_type_close"}])"
        << QSize(500, 360) << QSize(200, 50) << QSize(30, 30) << false;
    // A window exactly equal to the area on both sides still counts as fitting.
    QTest::newRow("exactly the area") << R"([{"button_type": "button_type_background", "button_width": 1200,
                                             "button_height": 900}])"
                                      << QSize(1200, 900) << QSize() << QSize() << false;
    // The window is clamped to 1200 by 900 first, and each button is then clamped to the window.
    // The action button becomes 1200 by 900, and the close button's width drops to 1200 while its
    // height of 5 stays.
    QTest::newRow("huge window and buttons")
        << R"([{"button_type": "button_type_background", "button_width": 40000, "button_height": 40000},
              {"button_type": "a", "button_width": 40000, "button_height": 40000},
              {"button_type": "button_type_close", "button_width": 40000, "button_height": 5}])"
        << QSize(1200, 900) << QSize(1200, 900) << QSize(1200, 5) << true;
    // Clamping a single side still counts as a change, and the height of 300 is left as it is.
    QTest::newRow("one side too wide")
        << R"([{"button_type": "button_type_background", "button_width": 1201, "button_height": 300}])"
        << QSize(1200, 300) << QSize() << QSize() << true;
    // Buttons are bounded by the window, not only by the screen, so the 160-wide button shrinks to
    // the 100-wide window.
    QTest::newRow("button larger than a small window")
        << R"([{"button_type": "button_type_background", "button_width": 100, "button_height": 80},
              {"button_type": "a", "button_width": 160, "button_height": 40}])"
        << QSize(100, 80) << QSize(100, 40) << QSize() << true;
    // Negative widths are raised to 0 for the window and the buttons alike. The close button's
    // default width of 30 then exceeds the 0-wide window and also becomes 0.
    QTest::newRow("negative sizes")
        << R"([{"button_type": "button_type_background", "button_width": -5, "button_height": 300},
              {"button_type": "a", "button_width": -1, "button_height": 40}, {"button_type": "button_type_close"}])"
        << QSize(0, 300) << QSize(0, 40) << QSize(0, 30) << true;
    // Extreme values must not overflow: the int-max width clamps to 400, the int-min height to 0
    // and the close button's int-max height to 300, and verifyInsideWindow then checks the margins
    // with 64-bit sums.
    QTest::newRow("every value at the int limits")
        << R"([{"button_type": "button_type_background", "button_width": 400, "button_height": 300},
              {"button_type": "a", "button_width": 2147483647, "button_height": -2147483648, "button_bottom": -2147483648},
              {"button_type": "b", "button_bottom": 2147483647},
              {"button_type": "button_type_close", "button_width": -2147483648, "button_height": 2147483647,
               "button_top": 2147483647, "button_right": -2147483648}])"
        << QSize(400, 300) << QSize(400, 0) << QSize(0, 300) << true;
    // Margins that would push buttons outside the window make boundTo return true even though no
    // size changes.
    QTest::newRow("places beyond the window")
        << R"([{"button_type": "button_type_background", "button_width": 400, "button_height": 300},
              {"button_type": "a", "button_bottom": -2147483648},
              {"button_type": "button_type_close", "button_top": -2147483648, "button_right": 2147483647}])"
        << QSize(400, 300) << QSize(100, 40) << QSize(30, 30) << true;
    // An int-min width clamps to 0 and an int-max height to the area's 900. The default-sized
    // buttons then shrink to the 0-wide window.
    QTest::newRow("window at the int limits")
        << R"([{"button_type": "button_type_background", "button_width": -2147483648, "button_height": 2147483647},
              {"button_type": "a"}, {"button_type": "button_type_close"}])"
        << QSize(0, 900) << QSize(0, 40) << QSize(0, 30) << true;
}

namespace {

// Every button, its size and its margins within the window.
void verifyInsideWindow(const PopupConfig &config)
{
    // Sums are taken in qint64 so that a margin near INT_MAX plus a size cannot wrap around and
    // pass by mistake.
    const qint64 w = config.width;
    const qint64 h = config.height;
    QVERIFY(w >= 0 && h >= 0);
    for (const PopupButtonSpec &button : config.actionButtons) {
        QVERIFY(button.bottom >= 0 && button.bottom + qint64(button.height) <= h);
        // actionPlace gives the button's top-left corner, and the equality below requires its
        // lower edge to sit exactly bottom pixels above the window's lower edge. For example, a
        // window 300 high, a button 40 high and a bottom margin of 20 give y = 240.
        const QPoint place = config.actionPlace(button);
        QVERIFY(place.x() >= 0 && place.x() + qint64(button.width) <= w);
        QVERIFY(place.y() >= 0 && place.y() + qint64(button.height) <= h);
        QCOMPARE(place.y() + qint64(button.height) + button.bottom, h);
    }
    const PopupButtonSpec &close = config.closeButton;
    // The close button is measured from the top and right edges, so top plus height and right plus
    // width must each fit in the window.
    QVERIFY(close.top >= 0 && close.top + qint64(close.height) <= h);
    QVERIFY(close.right >= 0 && close.right + qint64(close.width) <= w);
}

} // namespace

// Whatever the record asks for, the window stays within the screen's
// available area and each button, placed where it asks, within the window.
void TestPopupRecords::boundToScreen()
{
    QFETCH(QString, buttons);
    QFETCH(QSize, window);
    QFETCH(QSize, action);
    QFETCH(QSize, close);
    QFETCH(bool, changed);
    // The row's button text is inserted into a popup record with arg, so each row must hold a
    // valid JSON array.
    PopupConfig config = PopupConfig::parse(
        json(QStringLiteral(R"({"popup": {"popup_buttons": %1}})").arg(buttons).toUtf8().constData()));
    // The return value tells whether any size or margin had to change to fit the 1200 by 900 area.
    QCOMPARE(config.boundTo(QSize(1200, 900)), changed);
    QCOMPARE(QSize(config.width, config.height), window);
    // Rows without an action button must pass QSize(), since at(0) would otherwise read past the
    // end of the list.
    if (action.isValid())
        QCOMPARE(QSize(config.actionButtons.at(0).width, config.actionButtons.at(0).height), action);
    if (close.isValid())
        QCOMPARE(QSize(config.closeButton.width, config.closeButton.height), close);
    verifyInsideWindow(config);
    // On a screen of unknown size the buttons still keep to the window.
    PopupConfig anyScreen = PopupConfig::parse(
        json(QStringLiteral(R"({"popup": {"popup_buttons": %1}})").arg(buttons).toUtf8().constData()));
    // A fresh parse is needed because boundTo changed config in place.
    anyScreen.boundTo(QSize());
    verifyInsideWindow(anyScreen);
    // A screen of unknown size bounds nothing.
    PopupConfig unbounded = PopupConfig::parse(json(R"({"popup": {"popup_buttons": [
        {"button_type": "button_type_background", "button_width": 40000, "button_height": 40000}]}})"));
    QVERIFY(!unbounded.boundTo(QSize()));
    // The 40000 width survives, so an invalid screen size leaves the window unclamped.
    QCOMPARE(unbounded.width, 40000);
}

// pkg_id is taken only when popup_package is an object and pkg_id is a JSON number. A whole double
// such as 31.0 gives 31, and a fraction is still taken but reads as 0.
void TestPopupRecords::packageId_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("id");
    QTest::newRow("number") << R"({"popup": {"popup_package": {"pkg_id": 31}}})" << true << 31;
    QTest::newRow("whole double") << R"({"popup": {"popup_package": {"pkg_id": 31.0}}})" << true << 31;
    QTest::newRow("fraction reads 0") << R"({"popup": {"popup_package": {"pkg_id": 31.5}}})" << true << 0;
    QTest::newRow("text is not taken") << R"({"popup": {"popup_package": {"pkg_id": "31"}}})" << false << 0;
    QTest::newRow("package not an object") << R"({"popup": {"popup_package": [31]}})" << false << 0;
    QTest::newRow("no package") << R"({"popup": {}})" << false << 0;
}

void TestPopupRecords::packageId()
{
    QFETCH(QString, record);
    QFETCH(bool, taken);
    QFETCH(int, id);
    const PopupConfig config = PopupConfig::parse(QJsonDocument::fromJson(record.toUtf8()).object());
    QCOMPARE(config.hasPkgId, taken);
    // pkgId is compared only when taken, since these rows do not fix its value otherwise.
    if (taken)
        QCOMPARE(config.pkgId, id);
}

// preloadUrls begins with the background icon and then lists each string icon in array order. That
// includes the background's icon a second time and the icon of an entry with no type, while the
// numeric icon is left out.
void TestPopupRecords::preloadOrder()
{
    const PopupConfig config = PopupConfig::parse(json(R"({"popup": {"popup_buttons": [
        {"button_type": "b1", "button_icon": "http://h/1.png"},
        {"button_type": "button_type_background", "button_icon": "http://h/bg.png"},
        {"button_type": "b2", "button_icon": 3},
        {"button_icon": "http://h/untyped.png"}
    ]}})"));
    QCOMPARE(config.preloadUrls,
             QStringList({"http://h/bg.png", "http://h/1.png", "http://h/bg.png", "http://h/untyped.png"}));
}

// Rows vary the uid, the package id and the site base. The built link must still parse strictly
// and give back each value unchanged after decoding.
void TestPopupRecords::paymentLinkValues_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<int>("pkgId");
    QTest::addColumn<QString>("siteBase");
    QTest::newRow("plain") << "10086" << 12 << "http://site.test/qt170";
    QTest::newRow("no package") << "10086" << -1 << "http://site.test/qt170";
    // The uid holds query and fragment delimiters and a percent sign. Encoding must keep them
    // inside the uid value, so no extra pkg_id item and no fragment appear.
    QTest::newRow("delimiters in uid") << "a&pkg_id=9#frag%41+b" << 12 << "http://site.test/qt170";
    // Non-ASCII text, a blank and a base URL that carries its own query and fragment must all come
    // back unchanged.
    QTest::newRow("non-ASCII and blanks") << "用户 1" << 3 << "http://site.test/qt170?x=1&y=2#top";
    QTest::newRow("empty") << "" << 0 << "";
}

void TestPopupRecords::paymentLinkValues()
{
    QFETCH(QString, uid);
    QFETCH(int, pkgId);
    QFETCH(QString, siteBase);
    // The API base ends in a slash, and the path check below shows that pay.php is appended to it.
    const QString link = paymentLink("http://127.0.0.1:5000/web_api/", pkgId, uid, "weixin", "0.5000000000000000", siteBase);
    // StrictMode makes parsing reject any character that was left unencoded.
    const QUrl url(link, QUrl::StrictMode);
    QVERIFY2(url.isValid(), qPrintable(url.errorString()));
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(url.port(), 5000);
    QCOMPARE(url.path(), QStringLiteral("/web_api/pay.php"));
    QVERIFY(!url.hasFragment());

    const QUrlQuery query(url);
    const auto value = [&query](const char *key) { return query.queryItemValue(key, QUrl::FullyDecoded); };
    // Exactly nine items are expected, so a delimiter leaking out of the uid would raise the
    // count.
    QCOMPARE(query.queryItems().size(), 9);
    QCOMPARE(value("app_name"), QStringLiteral("quenlora_pc"));
    QCOMPARE(value("app_version"), QStringLiteral("1.0"));
    QCOMPARE(value("channel"), QStringLiteral("vavedez"));
    QCOMPARE(value("pkg_id"), QString::number(pkgId));
    QCOMPARE(value("uid"), uid);
    QCOMPARE(value("pay_method"), QStringLiteral("weixin"));
    QCOMPARE(value("str"), QStringLiteral("0.5000000000000000"));
    QCOMPARE(value("trigger_tag"), QStringLiteral("center"));
    QCOMPARE(value("url"), siteBase);
}

void TestPopupRecords::paymentLinkText()
{
    // Field order as the payment page expects it.
    QCOMPARE(paymentLink("https://api.example.test/web_api/", -1, "42", "alipay", "0.0000000000000001", "http://s.test/qt170"),
             QStringLiteral("https://api.example.test/web_api/pay.php?app_name=quenlora_pc&app_version=1.0&channel=vavedez"
                            "&pkg_id=-1&uid=42&pay_method=alipay&str=0.0000000000000001&trigger_tag=center"
                            "&url=http%3A%2F%2Fs.test%2Fqt170"));
}

void TestPopupRecords::paymentRandomText()
{
    // Each value must be "0." followed by exactly 16 digits. Over 500 calls, more than 490
    // distinct values are required, which allows a few repeats but rejects a constant or
    // low-variety source.
    const QRegularExpression form(QStringLiteral("^0\\.\\d{16}$"));
    QSet<QString> seen;
    for (int i = 0; i < 500; ++i) {
        const QString text = ::paymentRandomText();
        QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
        seen.insert(text);
    }
    QVERIFY(seen.size() > 490);
}

void TestPopupRecords::payMethod()
{
    // Only the exact lowercase button types map to a pay method, and a different case or any other
    // type gives an empty string.
    QCOMPARE(payMethodForButton("button_type_alipay"), QStringLiteral("alipay"));
    QCOMPARE(payMethodForButton("button_type_weixin"), QStringLiteral("weixin"));
    QVERIFY(payMethodForButton("button_type_ALIPAY").isEmpty());
    QVERIFY(payMethodForButton("button_type_vip").isEmpty());
}

// completePopupUrl appends the site base only when the URL ends with the literal "url=". An empty
// URL becomes the site base itself, and the match is case-sensitive.
void TestPopupRecords::completeUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    const QString base = QStringLiteral("http://site.test/qt170");
    QTest::newRow("empty opens the site") << "" << base;
    QTest::newRow("ends in url=") << "http://h.test/pay?a=1&url=" << "http://h.test/pay?a=1&url=" + base;
    // Only the trailing url= is filled in, and the earlier url=x is left alone.
    QTest::newRow("url= twice, ends in it") << "http://h.test/?url=x&url=" << "http://h.test/?url=x&url=" + base;
    QTest::newRow("url= with a value") << "http://h.test/?url=abc" << "http://h.test/?url=abc";
    QTest::newRow("no url=") << "http://h.test/page" << "http://h.test/page";
    QTest::newRow("case-sensitive") << "http://h.test/?URL=" << "http://h.test/?URL=";
}

void TestPopupRecords::completeUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(completePopupUrl(url, "http://site.test/qt170"), expected);
}

// prepare sorts text into three kinds: text that does not parse is ParseError, JSON whose root or
// popup is not an object is NoPopup, and anything else is Payload.
void TestPopupRecords::webRecord_data()
{
    QTest::addColumn<QString>("popup");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("payload");

    QTest::newRow("not JSON") << "{oops" << int(WebPopupRecord::ParseError) << "";
    QTest::newRow("empty text") << "" << int(WebPopupRecord::ParseError) << "";
    QTest::newRow("array") << "[1, 2]" << int(WebPopupRecord::NoPopup) << "";
    QTest::newRow("popup not an object") << R"({"popup": "x"})" << int(WebPopupRecord::NoPopup) << "";
    // A record with a non-empty string popup_webview is passed through unchanged, whitespace and
    // key order included.
    const QString withView = QStringLiteral("{ \"code\": \"SUCCESS\",\n  \"popup\": {\"popup_webview\": \"http://h/v\", \"popup_html\": \"<b>x</b>\"} }");
    QTest::newRow("webview kept byte for byte") << withView << int(WebPopupRecord::Payload) << withView;
    // An empty popup_webview receives the html. The record is then written back compactly with
    // sorted keys, so the expected text differs from the input.
    QTest::newRow("html fills an empty webview")
        << R"({"code": "SUCCESS", "popup": {"popup_type": "t1", "popup_webview": "", "popup_html": "<p>hi</p>"}})"
        << int(WebPopupRecord::Payload)
        << R"({"code":"SUCCESS","popup":{"popup_html":"<p>hi</p>","popup_type":"t1","popup_webview":"<p>hi</p>"}})";
    // A webview that is not a string counts as missing and is replaced in the same way.
    QTest::newRow("html fills a missing webview")
        << R"({"popup": {"popup_html": "<p>hi</p>", "popup_webview": 5}})" << int(WebPopupRecord::Payload)
        << R"({"popup":{"popup_html":"<p>hi</p>","popup_webview":"<p>hi</p>"}})";
    // With no html to copy, the text is returned exactly as given, spacing kept.
    QTest::newRow("neither") << R"({"popup": {"popup_type": "t"}})" << int(WebPopupRecord::Payload)
                             << R"({"popup": {"popup_type": "t"}})";
}

void TestPopupRecords::webRecord()
{
    QFETCH(QString, popup);
    QFETCH(int, kind);
    QFETCH(QString, payload);
    const WebPopupRecord record = WebPopupRecord::prepare(popup);
    QCOMPARE(int(record.kind), kind);
    QCOMPARE(record.payload, payload);
    // A parse error must carry a message, while its payload stays empty.
    if (kind == WebPopupRecord::ParseError)
        QVERIFY(!record.error.isEmpty());
}

void TestPopupRecords::popupType_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("parseError");
    // The type is returned only when popup_type is a string inside the popup object, and every
    // other case gives an empty string.
    QTest::newRow("string") << R"({"popup": {"popup_type": "pc183"}})" << "pc183" << false;
    QTest::newRow("number") << R"({"popup": {"popup_type": 183}})" << "" << false;
    QTest::newRow("no popup") << R"({"popup_type": "pc183"})" << "" << false;
    QTest::newRow("not JSON") << "pc183" << "" << true;
}

void TestPopupRecords::popupType()
{
    QFETCH(QString, json);
    QFETCH(QString, type);
    QFETCH(bool, parseError);
    // Text that is not JSON makes the function log a warning starting "Error parsing JSON data".
    // ignoreMessage marks it as expected, and the test fails if it never arrives.
    if (parseError)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error parsing JSON data"));
    QCOMPARE(popupTypeFromJson(json), type);
}

void TestPopupRecords::keyRoute_data()
{
    // Each row pairs an event type, whether an owner exists and the orphan-key policy with the
    // decided, consumed and forward flags that forEvent must report.
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("hasOwner");
    QTest::addColumn<int>("orphans");
    QTest::addColumn<bool>("decided");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<bool>("forward");

    const int toBase = PopupKeyRoute::OrphanKeysToBase;
    const int consumed = PopupKeyRoute::OrphanKeysConsumed;
    // type, owner, orphans: decided, consumed, forwarded
    QTest::newRow("press, owner") << int(QEvent::KeyPress) << true << toBase << true << true << true;
    QTest::newRow("release, owner: swallowed, not passed on") << int(QEvent::KeyRelease) << true << toBase << true << true << false;
    QTest::newRow("shortcut, owner") << int(QEvent::Shortcut) << true << consumed << true << true << false;
    // With no owner under OrphanKeysToBase, key presses and shortcuts are left undecided.
    QTest::newRow("press, no owner, native") << int(QEvent::KeyPress) << false << toBase << false << false << false;
    QTest::newRow("shortcut, no owner, native") << int(QEvent::Shortcut) << false << toBase << false << false << false;
    // Under OrphanKeysConsumed, orphan presses and releases are swallowed and not forwarded.
    QTest::newRow("press, no owner, web") << int(QEvent::KeyPress) << false << consumed << true << true << false;
    QTest::newRow("release, no owner, web") << int(QEvent::KeyRelease) << false << consumed << true << true << false;
    // Mouse clicks and wheel events are decided but not consumed, whether or not an owner exists
    // and under either policy.
    QTest::newRow("click goes to the window") << int(QEvent::MouseButtonPress) << true << consumed << true << false << false;
    QTest::newRow("wheel goes to the window") << int(QEvent::Wheel) << false << toBase << true << false << false;
    // A paint event is left undecided even when an owner exists.
    QTest::newRow("paint: base") << int(QEvent::Paint) << true << consumed << false << false << false;
}

void TestPopupRecords::keyRoute()
{
    QFETCH(int, type);
    QFETCH(bool, hasOwner);
    QFETCH(int, orphans);
    const PopupKeyRoute route = PopupKeyRoute::forEvent(QEvent::Type(type), hasOwner, PopupKeyRoute::Orphans(orphans));
    // QTEST compares against the named column of the current row, so these three columns need no
    // QFETCH.
    QTEST(route.decided, "decided");
    QTEST(route.consumed, "consumed");
    QTEST(route.forward, "forward");
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication without a GUI. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPopupRecords)
#include "tst_popuprecords.moc"
