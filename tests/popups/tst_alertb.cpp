// The native pop-up under a real display: layout, images, clicks, keys.
#include "alertb.h"
#include "globals.h"
#include "imagecachemanager.h"
#include "standinprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcutEvent>
#include <QUrlQuery>
#include <QtTest>

#include <limits>

class TestAlertB : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layoutAndImages();
    void backgroundOnly();
    void hugeRecordStaysOnScreen();
    void extremePlacesStayInside_data();
    void extremePlacesStayInside();
    void withoutBackgroundEntry();
    void withoutPopupObject();
    void sameTypeTwice();
    void paymentClick_data();
    void paymentClick();
    void packageIdCarriesOver();
    void otherActionAndClose();
    void secondRecordReplacesButtons();
    void lateImageOfEarlierRecordIsDropped();
    void imageAfterDestructionIsDropped();
    void closeFromWindowSystemHides();
    void keysWithParent();
    void keysWithoutParent();

private:
    QString img(const QString &name, int w, int h, const QString &colour) const
    {
        return m_standin.url(QStringLiteral("/img/%1.png?w=%2&h=%3&c=%4").arg(name).arg(w).arg(h).arg(colour));
    }
    static QJsonObject record(const QJsonArray &buttons, const QJsonValue &pkgId = QJsonValue::Undefined);
    static void waitForImages();

    StandinProcess m_standin;
    QWidget *m_owner = nullptr;
    // A child of m_owner, so deleting the owner frees it. The pointer is reset in cleanup and by
    // any test that deletes it itself.
    AlertB *m_alert = nullptr;
};

// The reply shape setConfig reads: code "SUCCESS" and a popup with type and buttons.
// popup_package.pkg_id is added only when pkgId is defined, so records without an id can be built.
QJsonObject TestAlertB::record(const QJsonArray &buttons, const QJsonValue &pkgId)
{
    QJsonObject popup{{"popup_type", "pc183"}, {"popup_buttons", buttons}};
    if (!pkgId.isUndefined())
        popup.insert("popup_package", QJsonObject{{"pkg_id", pkgId}});
    return QJsonObject{{"code", "SUCCESS"}, {"popup", popup}};
}

// Until the image cache has no download in flight.
void TestAlertB::waitForImages()
{
    QTRY_VERIFY_WITH_TIMEOUT(ImageCacheManager::instance()->findChildren<QNetworkReply *>().isEmpty(), 15000);
}

void TestAlertB::initTestCase()
{
    QVERIFY(m_standin.start());
    // The base that payment links are built on; paymentClick expects "/web_api/pay.php" under it.
    global_api_url = m_standin.url("/web_api/");
    // A fixed return link that paymentClick expects back unchanged in the query's "url" item.
    Quenlora_url = QStringLiteral("http://127.0.0.1:9/qt170");
}

void TestAlertB::init()
{
    m_owner = new QWidget;
    // The owner's geometry fixes the centre that layoutAndImages expects the pop-up on.
    m_owner->setGeometry(100, 80, 900, 700);
    m_owner->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_owner));
    // Stays hidden until setConfig is called.
    m_alert = new AlertB(m_owner);
}

void TestAlertB::cleanup()
{
    delete m_owner; // takes the pop-up with it
    m_owner = nullptr;
    m_alert = nullptr;
    // Drops any "hang" scenario set by the late-image tests, so the next test's images arrive at
    // once.
    QVERIFY(m_standin.clearScenario("images"));
}

void TestAlertB::layoutAndImages()
{
    QVERIFY(!m_alert->isVisible());
    // The background's 500 × 360 sets the window size. Both action buttons are centred across and
    // placed by their distance from the bottom. The close button is placed by its top and right
    // distances.
    const QJsonArray buttons{
        QJsonObject{{"button_type", "button_type_background"}, {"button_width", 500}, {"button_height", 360},
                    {"button_icon", img("bg", 50, 36, "ff0000")}},
        QJsonObject{{"button_type", "button_type_alipay"}, {"button_width", 200}, {"button_height", 50},
                    {"button_bottom", 90}, {"button_icon", img("pay", 20, 5, "00ff00")}},
        QJsonObject{{"button_type", "button_type_vip"}, {"button_width", 160}, {"button_height", 40},
                    {"button_bottom", 30}, {"button_icon", img("vip", 16, 4, "0000ff")}},
        QJsonObject{{"button_type", "button_type_close"}, {"button_width", 28}, {"button_height", 26},
                    {"button_top", 12}, {"button_right", 14}, {"button_icon", img("x", 8, 8, "ffffff")}},
    };
    m_alert->setConfig(record(buttons, 5), "uid-1", "138", "fid-1");
    QVERIFY(m_alert->isVisible());
    QCOMPARE(m_alert->size(), QSize(500, 360));
    QVERIFY(m_alert->isWindow());
    // Centred on the owner.
    QCOMPARE(m_alert->geometry().center(), m_owner->geometry().center());

    auto *first = m_alert->findChild<QPushButton *>("actionButton");
    auto *second = m_alert->findChild<QPushButton *>("actionButton2");
    auto *close = m_alert->findChild<QPushButton *>("closeButton");
    QVERIFY(first && second && close);
    // x = (500 - 200) / 2 = 150, y = 360 - 90 - 50 = 220, so the button's lower edge sits 90 px
    // above the window's.
    QCOMPARE(first->geometry(), QRect((500 - 200) / 2, 360 - 90 - 50, 200, 50));
    // x = (500 - 160) / 2 = 170, y = 360 - 30 - 40 = 290.
    QCOMPARE(second->geometry(), QRect((500 - 160) / 2, 360 - 30 - 40, 160, 40));
    // x = 500 - 14 - 28 = 458 keeps the 28-wide button 14 px from the right edge. The position is
    // polled rather than read once.
    QTRY_COMPARE(close->mapTo(m_alert, QPoint(0, 0)), QPoint(500 - 14 - 28, 12));
    QCOMPARE(close->size(), QSize(28, 26));

    // Images come through the cache: icons at the button sizes, background scaled to the window.
    QTRY_VERIFY_WITH_TIMEOUT(!first->icon().isNull() && !second->icon().isNull() && !close->icon().isNull(), 15000);
    QCOMPARE(first->iconSize(), QSize(200, 50));
    QCOMPARE(close->iconSize(), QSize(28, 26));
    // Centre pixels show each URL's colour, green here and blue on the next line, so each button
    // got its own image.
    QCOMPARE(first->icon().pixmap(first->iconSize()).toImage().pixelColor(100, 25), QColor(0, 255, 0));
    QCOMPARE(second->icon().pixmap(second->iconSize()).toImage().pixelColor(80, 20), QColor(0, 0, 255));
    // (40, 150) lies left of both action buttons (x 150–350 and 170–330), so it shows the red 50 ×
    // 36 background drawn over the 500 × 360 face.
    QTRY_COMPARE_WITH_TIMEOUT(m_alert->grab().toImage().pixelColor(40, 150), QColor(255, 0, 0), 15000);
}

void TestAlertB::backgroundOnly()
{
    const QJsonArray buttons{QJsonObject{{"button_type", "button_type_background"}, {"button_width", 320},
                                         {"button_height", 200}, {"button_icon", img("bgonly", 4, 4, "ffff00")}}};
    m_alert->setConfig(record(buttons), "u", "", "");
    QCOMPARE(m_alert->size(), QSize(320, 200));
    // A lone background entry makes no QPushButton; only the face shows it.
    QVERIFY(m_alert->findChildren<QPushButton *>().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_alert->grab().toImage().pixelColor(160, 100), QColor(255, 255, 0), 15000);
}

// A record asking for 40000 x 40000 gets a window, a background and buttons
// no larger than the screen's available area, all of it on the screen.
void TestAlertB::hugeRecordStaysOnScreen()
{
    // The screen's work area; the window and each button must fit inside it.
    const QRect available = m_owner->screen()->availableGeometry();
    const QJsonArray buttons{
        QJsonObject{{"button_type", "button_type_background"}, {"button_width", 40000}, {"button_height", 40000},
                    {"button_icon", img("huge", 4, 4, "ff0000")}},
        QJsonObject{{"button_type", "button_type_alipay"}, {"button_width", 40000}, {"button_height", 40000},
                    {"button_icon", img("hugepay", 4, 4, "00ff00")}},
        QJsonObject{{"button_type", "button_type_close"}},
    };
    m_alert->setConfig(record(buttons), "u", "", "");
    QVERIFY(m_alert->isVisible());
    // Exactly the available size, not merely something smaller.
    QCOMPARE(m_alert->size(), available.size());
    QVERIFY(available.contains(m_alert->geometry()));
    // The native window's geometry must match the widget's too. It is polled because the window
    // system applies it later.
    QTRY_COMPARE(m_alert->windowHandle()->geometry(), m_alert->geometry());

    auto *pay = m_alert->findChild<QPushButton *>("actionButton");
    QVERIFY(pay);
    QCOMPARE(pay->size(), available.size());
    QTRY_VERIFY_WITH_TIMEOUT(!pay->icon().isNull(), 15000);
    QCOMPARE(pay->iconSize(), available.size());
    pay->hide(); // to see the face behind it
    const QImage face = m_alert->grab().toImage();
    QCOMPARE(face.size(), available.size());
    // Centred and two pixels above the bottom edge, the red background still covers the whole
    // bounded face.
    QTRY_COMPARE_WITH_TIMEOUT(m_alert->grab().toImage().pixelColor(available.width() / 2, available.height() - 2),
                              QColor(255, 0, 0), 15000);
}

void TestAlertB::extremePlacesStayInside_data()
{
    // The ends of int, fed into size and place fields.
    const int most = std::numeric_limits<int>::max();
    const int least = std::numeric_limits<int>::min();
    const QJsonObject background{{"button_type", "button_type_background"}, {"button_width", 400}, {"button_height", 300}};
    QTest::addColumn<QJsonArray>("buttons");
    QTest::addColumn<QPoint>("firstAt");
    // The least int as bottom leaves the button on the lower edge of the 400 × 300 window, at
    // (150, 260). The most int puts it against the top, at y 0.
    QTest::newRow("bottom at the least int")
        << QJsonArray{background, QJsonObject{{"button_type", "button_type_alipay"}, {"button_bottom", least}}}
        << QPoint(150, 260);
    QTest::newRow("bottom at the most int")
        << QJsonArray{background, QJsonObject{{"button_type", "button_type_alipay"}, {"button_bottom", most}}}
        << QPoint(150, 0);
    // The most int as width and the least as height put the first button at (0, 300). The only
    // height that fits that y is zero.
    QTest::newRow("every value at the int limits")
        << QJsonArray{background,
                      QJsonObject{{"button_type", "button_type_alipay"}, {"button_width", most}, {"button_height", least},
                                  {"button_bottom", least}},
                      QJsonObject{{"button_type", "button_type_vip"}, {"button_width", least}, {"button_height", most},
                                  {"button_bottom", most}},
                      QJsonObject{{"button_type", "button_type_close"}, {"button_width", least}, {"button_height", most},
                                  {"button_top", most}, {"button_right", least}}}
        << QPoint(0, 300);
}

// Places at the ends of the int range put every button inside the window.
void TestAlertB::extremePlacesStayInside()
{
    QFETCH(QJsonArray, buttons);
    QFETCH(QPoint, firstAt);
    // Each row must print this warning. QTest fails a row if an ignored message never arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^AlertB pop-up size bounded to the screen"));
    m_alert->setConfig(record(buttons), "u", "", "");
    QVERIFY(m_alert->isVisible());
    auto *first = m_alert->findChild<QPushButton *>("actionButton");
    QVERIFY(first);
    QCOMPARE(first->pos(), firstAt);
    // Compared by hand: QRect::contains takes no empty rectangle.
    auto inside = [this](QPushButton *button) {
        const QPoint at = button->mapTo(m_alert, QPoint(0, 0));
        return at.x() >= 0 && at.y() >= 0 && at.x() + button->width() <= m_alert->width()
               && at.y() + button->height() <= m_alert->height();
    };
    const QList<QPushButton *> all = m_alert->findChildren<QPushButton *>();
    // Every entry but the background becomes a button, e.g. 4 entries give 3 buttons.
    QCOMPARE(all.size(), buttons.size() - 1);
    for (QPushButton *button : all)
        QTRY_VERIFY2(inside(button), qPrintable(button->objectName()));
}

void TestAlertB::withoutBackgroundEntry()
{
    // The exact warning is required. Without a background the window takes a 400 × 300 default.
    QTest::ignoreMessage(QtWarningMsg, "No background button found in popup_buttons");
    m_alert->setConfig(record(QJsonArray{QJsonObject{{"button_type", "button_type_close"}}}), "u", "", "");
    QVERIFY(m_alert->isVisible());
    QCOMPARE(m_alert->size(), QSize(400, 300));
    // The grey translucent face.
    const QColor face = m_alert->grab().toImage().pixelColor(200, 200);
    // Alpha 200 and grey 50, allowing one step per channel for rounding in the grabbed pixel.
    QCOMPARE(face.alpha(), 200);
    QVERIFY(qAbs(face.red() - 50) <= 1 && qAbs(face.green() - 50) <= 1 && qAbs(face.blue() - 50) <= 1);
    QVERIFY(m_alert->findChild<QPushButton *>("closeButton"));
}

void TestAlertB::withoutPopupObject()
{
    QTest::ignoreMessage(QtWarningMsg, "Invalid config: missing popup object");
    m_alert->setConfig(QJsonObject{{"code", "SUCCESS"}}, "u", "", "");
    QVERIFY(!m_alert->isVisible());
}

void TestAlertB::sameTypeTwice()
{
    // Images are matched by type, so both land on the first button.
    const QJsonArray buttons{
        QJsonObject{{"button_type", "button_type_vip"}, {"button_icon", img("same1", 4, 4, "ff00ff")}},
        QJsonObject{{"button_type", "button_type_vip"}, {"button_bottom", 80}, {"button_icon", img("same2", 4, 4, "00ffff")}},
    };
    m_alert->setConfig(record(buttons), "u", "", "");
    auto *first = m_alert->findChild<QPushButton *>("actionButton");
    auto *second = m_alert->findChild<QPushButton *>("actionButton2");
    QVERIFY(first && second);
    // Both downloads are done, so a null icon on the second button means it was never set, not
    // that it is late.
    waitForImages();
    QVERIFY(!first->icon().isNull());
    QVERIFY(second->icon().isNull());
}

void TestAlertB::paymentClick_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("uid");
    QTest::newRow("alipay") << "button_type_alipay" << "alipay" << "10086";
    // '&', '=', '#' and "%20" must come back as part of one uid value. They must not add a pkg_id
    // item or end the query.
    QTest::newRow("weixin, uid with delimiters") << "button_type_weixin" << "weixin" << "a&pkg_id=1#x%20y";
}

void TestAlertB::paymentClick()
{
    QFETCH(QString, type);
    QFETCH(QString, method);
    QFETCH(QString, uid);

    // The payment entry is third in the array but becomes "actionButton2", because the close entry
    // is named "closeButton".
    const QJsonArray buttons{
        QJsonObject{{"button_type", "button_type_close"}},
        QJsonObject{{"button_type", "button_type_other"}, {"button_bottom", 100}},
        QJsonObject{{"button_type", type}},
    };
    // Package id 77 is expected in both clicked signals and in the link.
    m_alert->setConfig(record(buttons, 77), uid, "138", "fid");

    QStringList events;
    QString link;
    connect(m_alert, &AlertB::buttonClicked, this,
            [&events](const QString &t, int id) { events << QStringLiteral("clicked %1 %2").arg(t).arg(id); });
    connect(m_alert, &AlertB::popupClosed, this, [&events] { events << "closed"; });
    connect(m_alert, &AlertB::signal_openurl, this, [&events, &link](const QString &url) {
        events << "openurl";
        link = url;
    });

    auto *pay = m_alert->findChild<QPushButton *>("actionButton2");
    QVERIFY(pay);
    QTest::mouseClick(pay, Qt::LeftButton);
    // Order checked: the close type is reported and the pop-up closes, then the link is sent, and
    // the payment type is reported last.
    QCOMPARE(events, QStringList({"clicked button_type_close 77", "closed", "openurl", "clicked " + type + " 77"}));
    QVERIFY(!m_alert->isVisible());

    // StrictMode makes an invalid encoding in the link fail the isValid check.
    const QUrl url(link, QUrl::StrictMode);
    QVERIFY(url.isValid());
    QCOMPARE(url.toString(QUrl::RemoveQuery), m_standin.url("/web_api/pay.php"));
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue("pkg_id", QUrl::FullyDecoded), QStringLiteral("77"));
    QCOMPARE(query.queryItemValue("uid", QUrl::FullyDecoded), uid);
    QCOMPARE(query.queryItemValue("pay_method", QUrl::FullyDecoded), method);
    QCOMPARE(query.queryItemValue("url", QUrl::FullyDecoded), Quenlora_url);

    // The payment page reads the same values back.
    const QByteArray page = m_standin.httpGet(url.toString(QUrl::FullyEncoded).mid(m_standin.baseUrl().size() - 1));
    QVERIFY(page.contains("Payment"));
    QJsonObject seen;
    for (const QJsonValue &value : m_standin.requests())
        if (value.toObject().value("kind").toString() == "pay")
            seen = value.toObject().value("query").toObject();
    QCOMPARE(seen.value("uid").toString(), uid);
    QCOMPARE(seen.value("pkg_id").toString(), QStringLiteral("77"));
    // The link also carries trigger_tag "center", which the test never passes in.
    QCOMPARE(seen.value("trigger_tag").toString(), QStringLiteral("center"));
}

void TestAlertB::packageIdCarriesOver()
{
    const QJsonArray buttons{QJsonObject{{"button_type", "button_type_alipay"}}};
    // A text id is not taken: the first record pays with -1.
    m_alert->setConfig(record(buttons, "31"), "u", "", "");
    // No numeric id has been taken yet, so it reads -1.
    QCOMPARE(m_alert->pkgId(), -1);
    m_alert->setConfig(record(buttons, 31), "u", "", "");
    QCOMPARE(m_alert->pkgId(), 31);
    // A record without one keeps the last id.
    m_alert->setConfig(record(buttons), "u", "", "");
    QSignalSpy links(m_alert, &AlertB::signal_openurl);
    QTest::mouseClick(m_alert->findChild<QPushButton *>("actionButton"), Qt::LeftButton);
    QCOMPARE(links.size(), 1);
    QCOMPARE(QUrlQuery(QUrl(links.at(0).at(0).toString())).queryItemValue("pkg_id"), QStringLiteral("31"));
}

void TestAlertB::otherActionAndClose()
{
    const QJsonArray buttons{
        QJsonObject{{"button_type", "button_type_vip"}},
        QJsonObject{{"button_type", "button_type_close"}},
    };
    m_alert->setConfig(record(buttons, 4), "u", "", "");
    QSignalSpy clicked(m_alert, &AlertB::buttonClicked);
    QSignalSpy closed(m_alert, &AlertB::popupClosed);
    QSignalSpy links(m_alert, &AlertB::signal_openurl);

    // A non-payment action logs its quoted type; the test fails if this does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^other action button type: \"button_type_vip\""));
    QTest::mouseClick(m_alert->findChild<QPushButton *>("actionButton"), Qt::LeftButton);
    // Two clicks are reported: the close type first, then the vip type with id 4. No link is sent.
    QCOMPARE(clicked.size(), 2);
    QCOMPARE(clicked.at(0).at(0).toString(), QStringLiteral("button_type_close"));
    QCOMPARE(clicked.at(1), QVariantList({"button_type_vip", 4}));
    QCOMPARE(closed.size(), 1);
    QCOMPARE(links.size(), 0);
    QVERIFY(!m_alert->isVisible());

    // The same window serves the next record; its close button only closes.
    m_alert->setConfig(record(buttons, 4), "u", "", "");
    QVERIFY(m_alert->isVisible());
    clicked.clear();
    QTest::mouseClick(m_alert->findChild<QPushButton *>("closeButton"), Qt::LeftButton);
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked.at(0), QVariantList({"button_type_close", 4}));
    QCOMPARE(closed.size(), 2);
    QVERIFY(!m_alert->isVisible());
}

void TestAlertB::secondRecordReplacesButtons()
{
    const QJsonArray two{QJsonObject{{"button_type", "a"}}, QJsonObject{{"button_type", "b"}},
                         QJsonObject{{"button_type", "button_type_close"}}};
    const QJsonArray one{QJsonObject{{"button_type", "c"}}};
    m_alert->setConfig(record(two), "u", "", "");
    // QPointer turns null once the old button is deleted.
    QPointer<QPushButton> oldFirst = m_alert->findChild<QPushButton *>("actionButton");
    QPointer<QPushButton> oldClose = m_alert->findChild<QPushButton *>("closeButton");
    m_alert->setConfig(record(one), "u", "", "");
    // Polled, so removal may happen in a later turn of the event loop.
    QTRY_VERIFY(!oldFirst && !oldClose);
    // The second record has one entry and no close entry, so only its action button is left.
    QCOMPARE(m_alert->findChildren<QPushButton *>().size(), 1);

    QSignalSpy clicked(m_alert, &AlertB::buttonClicked);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^other action button type: \"c\""));
    QTest::mouseClick(m_alert->findChild<QPushButton *>("actionButton"), Qt::LeftButton);
    QCOMPARE(clicked.last().at(0).toString(), QStringLiteral("c"));
}

void TestAlertB::lateImageOfEarlierRecordIsDropped()
{
    QVERIFY(m_standin.setScenario("images", {{"hang", 1}, {"match", "slow-old"}}));
    const QJsonArray earlier{
        QJsonObject{{"button_type", "button_type_background"}, {"button_icon", img("slow-old-bg", 4, 4, "ff0000")}},
        QJsonObject{{"button_type", "button_type_vip"}, {"button_icon", img("slow-old-btn", 4, 4, "ff0000")}},
    };
    const QJsonArray current{
        QJsonObject{{"button_type", "button_type_background"}, {"button_icon", img("now-bg", 4, 4, "00ff00")}},
        QJsonObject{{"button_type", "button_type_vip"}},
    };
    m_alert->setConfig(record(earlier), "u", "", "");
    // Comes at once, before any image of the first record has arrived.
    m_alert->setConfig(record(current), "u", "", "");
    waitForImages();
    auto *button = m_alert->findChild<QPushButton *>("actionButton");
    QVERIFY(button);
    // The late "slow-old-btn" image must not land on the current vip button, which asked for none.
    QVERIFY(button->icon().isNull());
    // The face shows the current green background, not the late red one.
    QCOMPARE(m_alert->grab().toImage().pixelColor(200, 150), QColor(0, 255, 0));
}

void TestAlertB::imageAfterDestructionIsDropped()
{
    QVERIFY(m_standin.setScenario("images", {{"hang", 1}, {"match", "slow-gone"}}));
    const QJsonArray buttons{
        QJsonObject{{"button_type", "button_type_background"}, {"button_icon", img("slow-gone-bg", 4, 4, "ff0000")}},
        QJsonObject{{"button_type", "button_type_vip"}, {"button_icon", img("slow-gone-btn", 4, 4, "ff0000")}},
    };
    m_alert->setConfig(record(buttons), "u", "", "");
    // Deleted while its held downloads are still open.
    delete m_alert;
    m_alert = nullptr;
    waitForImages(); // the images arrive for a window that is gone: nothing may touch it
    bool delivered = false;
    // The callback must run before loadImage returns for the check after it to pass. This shows
    // the cache still works after the deleted pop-up's replies ended.
    ImageCacheManager::instance()->loadImage(img("slow-gone-btn", 4, 4, "ff0000"), [&delivered](const QPixmap &) { delivered = true; });
    QVERIFY(delivered);
}

void TestAlertB::closeFromWindowSystemHides()
{
    m_alert->setConfig(record(QJsonArray{}), "u", "", "");
    QVERIFY(m_alert->isVisible());
    // Turns null if close() led to the pop-up's deletion.
    QPointer<AlertB> guard(m_alert);
    m_alert->close();
    // Runs any pending deferred delete now, before the guard is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard);
    QVERIFY(!m_alert->isVisible());
    // The same object shows again for the next record.
    m_alert->setConfig(record(QJsonArray{}), "u", "", "");
    QVERIFY(m_alert->isVisible());
}

void TestAlertB::keysWithParent()
{
    QList<int> keys;
    connect(m_alert, &AlertB::signalskeyPressEvent, this, [&keys](QKeyEvent *event) { keys << event->key(); });
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    // Shortcut id 1. Only the key press is expected to reach signalskeyPressEvent.
    QShortcutEvent shortcut(QKeySequence(Qt::Key_F), 1);
    QVERIFY(QCoreApplication::sendEvent(m_alert, &press));
    QVERIFY(QCoreApplication::sendEvent(m_alert, &release));
    QVERIFY(QCoreApplication::sendEvent(m_alert, &shortcut));
    // The release and the shortcut add nothing; only Space's press is forwarded.
    QCOMPARE(keys, QList<int>{Qt::Key_Space});
}

void TestAlertB::keysWithoutParent()
{
    // Without a parent no key event is forwarded.
    AlertB orphan(nullptr);
    int keys = 0;
    connect(&orphan, &AlertB::signalskeyPressEvent, this, [&keys] { ++keys; });
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(&orphan, &press);
    QCoreApplication::sendEvent(&orphan, &release);
    QCOMPARE(keys, 0);

    // Without an owner it is centred on the screen.
    orphan.setConfig(record(QJsonArray{}), "u", "", "");
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // An empty record gives the 400 × 300 default, so the top-left sits 200 and 150 back from the
    // work area's centre.
    QCOMPARE(orphan.pos(), QPoint(available.center().x() - 200, available.center().y() - 150));
}

QTEST_MAIN(TestAlertB)
#include "tst_alertb.moc"
