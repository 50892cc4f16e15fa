// The web pop-up with its page and "bridge", under a real display.
#include "bridge.h"
#include "globals.h"
#include "playeralert.h"
#include "sitepage.h"
#include "standinprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QShortcutEvent>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QtTest>

namespace {

const QString SiteBase = QStringLiteral("http://127.0.0.1:9/qt170");

// Runs a script in the page and waits for its result.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&done] { return done; }, 20000))
        qWarning() << "script did not answer:" << script;
    return result;
}

QJsonObject pageState(QWebEnginePage *page)
{
    return QJsonDocument::fromJson(evaluate(page, "JSON.stringify(window.popupState)").toString().toUtf8()).object();
}

// Clicks the element with that id inside the record's frame, once, when it is
// there; later calls for the same element (the waiting macros evaluate more
// than once) only report it clicked.
bool clickInFrame(QWebEnginePage *page, const QString &id)
{
    return evaluate(page, QStringLiteral(
        "(function(){var d=document.getElementById('frame').contentDocument;var e=d&&d.getElementById('%1');"
        "if(!e)return false;if(e.hasAttribute('data-test-clicked'))return true;"
        "e.setAttribute('data-test-clicked','');e.click();return true;})()").arg(id)).toBool();
}

QString markupRecord(const QString &html, const QString &type = QStringLiteral("pc200"))
{
    const QJsonObject popup{{"popup_type", type}, {"popup_webview", ""}, {"popup_html", html}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"code", "SUCCESS"}, {"popup", popup}}).toJson(QJsonDocument::Compact));
}

} // namespace

class TestPlayerAlert : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordReachesPageOnceReady();
    void openUrlFromPage();
    void closeFromPage();
    void bridgeSlots();
    void recordWithoutPopupObjectShowsNothingOnPage();
    void notJsonShowsNothing();
    void keys();
    void closeRequestHides();
    void failedPageIsNotShown();
    void silentPageHoldsFiveSeconds();
    void foreignDocumentGetsNoRecord();

private:
    void waitUntilReady();
    QWidget *m_owner = nullptr;
    PlayerAlert *m_alert = nullptr;
};

void TestPlayerAlert::initTestCase()
{
    // page/index.html lies beside the program in the build folder.
    QVERIFY(QDir::setCurrent(QStringLiteral(QUENLORA_BINARY_DIR)));
    QVERIFY(QFile::exists("page/index.html"));
    Quenlora_url = SiteBase;
}

void TestPlayerAlert::init()
{
    m_owner = new QWidget;
    m_owner->resize(800, 600);
    m_owner->show();
    m_alert = new PlayerAlert(m_owner);
}

void TestPlayerAlert::cleanup()
{
    delete m_owner;
    m_owner = nullptr;
    m_alert = nullptr;
}

void TestPlayerAlert::waitUntilReady()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_alert->bridge()->isPageReady(), 30000);
}

void TestPlayerAlert::recordReachesPageOnceReady()
{
    QVERIFY(!m_alert->isVisible());
    QCOMPARE(m_alert->size(), QSize(385, 332));
    QSignalSpy shown(m_alert->bridge(), &Bridge::show_popup_sig);

    // At once after construction: the page has not joined its channel yet.
    const QString record = markupRecord("<p id='msg'>会员优惠</p>");
    m_alert->activeSelf("token", record, "uid-7", "13800000000", "fid-9");
    QVERIFY(!m_alert->isVisible());
    QVERIFY(m_alert->isShowPending());
    QVERIFY(m_alert->bridge()->hasHeldPopup());
    // One record already waits for the page: a second one does not replace it.
    m_alert->activeSelf("token", markupRecord("<p>later</p>"), "uid-8", "", "");

    QTRY_VERIFY_WITH_TIMEOUT(m_alert->isVisible(), 30000);
    QCOMPARE(shown.size(), 1);
    QJsonObject state;
    QTRY_VERIFY_WITH_TIMEOUT((state = pageState(m_alert->page())).value("received").toInt() == 1
                                 && !state.value("type").toString().isEmpty(), 20000);
    const QJsonObject sent = QJsonDocument::fromJson(state.value("popup").toString().toUtf8()).object();
    QCOMPARE(sent.value("popup").toObject().value("popup_webview").toString(), QStringLiteral("<p id='msg'>会员优惠</p>"));
    QCOMPARE(state.value("uid").toString(), QStringLiteral("uid-7"));
    QCOMPARE(state.value("phone").toString(), QStringLiteral("13800000000"));
    QCOMPARE(state.value("fid").toString(), QStringLiteral("fid-9"));
    QCOMPARE(state.value("type").toString(), QStringLiteral("pc200"));
    QCOMPARE(state.value("mode").toString(), QStringLiteral("markup"));
    QTRY_COMPARE_WITH_TIMEOUT(
        evaluate(m_alert->page(), "(function(){var d=document.getElementById('frame').contentDocument;"
                                  "var m=d&&d.getElementById('msg');return m?m.textContent:'';})()").toString(),
        QStringLiteral("会员优惠"), 20000);

    // While it shows, another record is ignored.
    m_alert->activeSelf("token", markupRecord("<p>second</p>"), "uid-7", "", "");
    QCOMPARE(shown.size(), 1);
}

void TestPlayerAlert::openUrlFromPage()
{
    waitUntilReady();
    QSignalSpy links(m_alert, &PlayerAlert::signal_openurl);
    m_alert->activeSelf("", markupRecord("<a id='buy' href='http://127.0.0.1:9/pay?pkg=1&amp;url='>buy</a>"
                                         "<span id='tag' data-open-url='http://127.0.0.1:9/other'>x</span>"),
                        "u", "", "");
    QVERIFY(m_alert->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(clickInFrame(m_alert->page(), "buy"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(links.size(), 1, 20000);
    QCOMPARE(links.at(0).at(0).toString(), "http://127.0.0.1:9/pay?pkg=1&url=" + SiteBase);
    QVERIFY(!m_alert->isVisible());
    // The page itself stayed where it was.
    QCOMPARE(m_alert->page()->url().fileName(), QStringLiteral("index.html"));

    m_alert->activeSelf("", markupRecord("<span id='tag' data-open-url='http://127.0.0.1:9/other'>x</span>"), "u", "", "");
    // The first record's frame has a "tag" too: click only once the second
    // one has replaced it.
    QTRY_COMPARE_WITH_TIMEOUT(pageState(m_alert->page()).value("received").toInt(), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(clickInFrame(m_alert->page(), "tag"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(links.size(), 2, 20000);
    QCOMPARE(links.at(1).at(0).toString(), QStringLiteral("http://127.0.0.1:9/other"));
}

void TestPlayerAlert::closeFromPage()
{
    waitUntilReady();
    QSignalSpy links(m_alert, &PlayerAlert::signal_openurl);
    m_alert->activeSelf("", markupRecord("<button id='no' data-close>no thanks</button>"), "u", "", "");
    QVERIFY(m_alert->isVisible());
    QVERIFY(evaluate(m_alert->page(), "document.getElementById('close').click(); true").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!m_alert->isVisible(), 20000);

    // Shown again for the next record, then closed from the record's own control.
    m_alert->activeSelf("", markupRecord("<button id='no' data-close>no thanks</button>"), "u", "", "");
    QVERIFY(m_alert->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(clickInFrame(m_alert->page(), "no"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_alert->isVisible(), 20000);
    QCOMPARE(links.size(), 0);
}

void TestPlayerAlert::bridgeSlots()
{
    waitUntilReady();
    Bridge *bridge = m_alert->bridge();
    QSignalSpy links(m_alert, &PlayerAlert::signal_openurl);
    m_alert->activeSelf("", markupRecord("x"), "u", "", "");
    QVERIFY(m_alert->isVisible());
    bridge->open_url(QString());
    QCOMPARE(links.size(), 1);
    QCOMPARE(links.at(0).at(0).toString(), SiteBase);
    QVERIFY(!m_alert->isVisible());

    m_alert->activeSelf("", markupRecord("x"), "u", "", "");
    QVERIFY(m_alert->isVisible());
    bridge->close_alert();
    QVERIFY(!m_alert->isVisible());

    QCOMPARE(bridge->getPopupTypeFromJson(R"({"popup": {"popup_type": "pc201"}})"), QStringLiteral("pc201"));
    QCOMPARE(bridge->getPopupTypeFromJson(R"({"popup": {"popup_type": 201}})"), QString());
}

void TestPlayerAlert::recordWithoutPopupObjectShowsNothingOnPage()
{
    waitUntilReady();
    QSignalSpy shown(m_alert->bridge(), &Bridge::show_popup_sig);
    m_alert->activeSelf("", R"({"code": "SUCCESS"})", "u", "", "");
    QVERIFY(m_alert->isVisible());
    QCOMPARE(shown.size(), 0);
}

void TestPlayerAlert::notJsonShowsNothing()
{
    waitUntilReady();
    QSignalSpy shown(m_alert->bridge(), &Bridge::show_popup_sig);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^JSON parse error:"));
    m_alert->activeSelf("", "{not json", "u", "", "");
    QVERIFY(!m_alert->isVisible());
    QCOMPARE(shown.size(), 0);
}

void TestPlayerAlert::keys()
{
    QList<int> keys;
    connect(m_alert, &PlayerAlert::signalskeyPressEvent, this, [&keys](QKeyEvent *event) { keys << event->key(); });
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, "f");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F, Qt::NoModifier, "f");
    QVERIFY(QCoreApplication::sendEvent(m_alert, &press));
    QVERIFY(QCoreApplication::sendEvent(m_alert, &release));
    QCOMPARE(keys, QList<int>{Qt::Key_F});

    // Consumed also without an owner, and then nothing is passed on.
    PlayerAlert orphan(nullptr);
    int orphanKeys = 0;
    connect(&orphan, &PlayerAlert::signalskeyPressEvent, this, [&orphanKeys] { ++orphanKeys; });
    QShortcutEvent shortcut(QKeySequence(Qt::Key_Space), 1);
    QVERIFY(QCoreApplication::sendEvent(&orphan, &shortcut));
    QVERIFY(QCoreApplication::sendEvent(&orphan, &press));
    QCOMPARE(orphanKeys, 0);
}

void TestPlayerAlert::closeRequestHides()
{
    waitUntilReady();
    m_alert->activeSelf("", markupRecord("x"), "u", "", "");
    QVERIFY(m_alert->isVisible());
    QPointer<PlayerAlert> guard(m_alert);
    m_alert->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard);
    QVERIFY(!m_alert->isVisible());
}

void TestPlayerAlert::failedPageIsNotShown()
{
    // Started where there is no page/index.html.
    QTemporaryDir empty;
    QVERIFY(QDir::setCurrent(empty.path()));
    auto restore = qScopeGuard([] { QDir::setCurrent(QStringLiteral(QUENLORA_BINARY_DIR)); });
    PlayerAlert alert(m_owner);
    QSignalSpy loaded(alert.page(), &QWebEnginePage::loadFinished);
    QSignalSpy shown(alert.bridge(), &Bridge::show_popup_sig);
    alert.activeSelf("", markupRecord("x"), "u", "", "");
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
    QCOMPARE(loaded.first().first().toBool(), false);
    QVERIFY(!alert.isVisible());
    QVERIFY(!alert.isShowPending());
    QVERIFY(!alert.bridge()->hasHeldPopup());

    alert.activeSelf("", markupRecord("x"), "u", "", "");
    QVERIFY(!alert.isVisible());
    QCOMPARE(shown.size(), 0);
}

// A page that loads but never joins its channel holds a record for 5 s at
// most; the log says what was dropped, and the next record is taken.
void TestPlayerAlert::silentPageHoldsFiveSeconds()
{
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("page")));
    QFile page(folder.filePath(QStringLiteral("page/index.html")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><html><body><p>no channel here</p></body></html>");
    page.close();
    QVERIFY(QDir::setCurrent(folder.path()));
    auto restore = qScopeGuard([] { QDir::setCurrent(QStringLiteral(QUENLORA_BINARY_DIR)); });

    PlayerAlert alert(m_owner);
    QSignalSpy loaded(alert.page(), &QWebEnginePage::loadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
    QVERIFY(loaded.first().first().toBool());
    QVERIFY(!alert.bridge()->isPageReady());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("已有弹窗等待页面就绪，丢弃 popup_type= \"pc201\"")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("5秒内未就绪，丢弃 popup_type=pc200 popup=.*held")));
    QElapsedTimer clock;
    clock.start();
    alert.activeSelf("", markupRecord("held"), "u", "", "");
    QVERIFY(alert.isShowPending());
    QVERIFY(alert.bridge()->hasHeldPopup());
    // A second record while the first waits is dropped, and said so.
    alert.activeSelf("", markupRecord("later", QStringLiteral("pc201")), "u", "", "");

    QTRY_VERIFY_WITH_TIMEOUT(!alert.isShowPending(), 20000);
    QVERIFY2(clock.elapsed() >= PlayerAlert::PageJoinLimitMs - 100, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!alert.isVisible());
    QVERIFY(!alert.bridge()->hasHeldPopup());

    // The next record waits again instead of being dropped unseen.
    alert.activeSelf("", markupRecord("next", QStringLiteral("pc202")), "u", "", "");
    QVERIFY(alert.isShowPending());
    QVERIFY(alert.bridge()->hasHeldPopup());
}

// The record's content can send the pop-up's page to another origin. That
// document joins whatever channel it finds, tells the bridge it is ready and
// listens to every signal, as the stand-in's site page does: it must get
// neither the channel nor the user's uid, phone and file id. Back on the
// local page, records reach it again.
void TestPlayerAlert::foreignDocumentGetsNoRecord()
{
    StandinProcess elsewhere;
    QVERIFY(elsewhere.start());
    QVERIFY(elsewhere.setScenario("site_autorun", QJsonObject{{"actions", QJsonArray{
        QJsonObject{{"object", "bridge"}, {"method", "page_ready"}},
        QJsonObject{{"mark", "asked"}}}}}));
    waitUntilReady();
    const QUrl local = m_alert->page()->url();
    QSignalSpy shown(m_alert->bridge(), &Bridge::show_popup_sig);

    // A script in the local document sends the page away (as content that
    // reached its document could; the engine's own rule against local pages
    // reaching the web is lifted, so that the gate alone stands in the way).
    m_alert->page()->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    evaluate(m_alert->page(), QStringLiteral("location.href = '%1'; true").arg(elsewhere.url("/qt170/")));
    QTRY_VERIFY_WITH_TIMEOUT(pageSaw(elsewhere, "no-channel") || pageSaw(elsewhere, "mark", "asked"), 60000);

    m_alert->activeSelf("token", markupRecord("<p>offer</p>"), "uid-4711", "13912345678", "fid-0815");
    // The record waits for the local page, which does not come, and goes.
    QTRY_VERIFY_WITH_TIMEOUT(!m_alert->isShowPending(), 20000);
    QVERIFY(!m_alert->isVisible());
    QCOMPARE(shown.size(), 0);
    // Whatever the document saw has reached the stand-in by now.
    QTest::qWait(1000);
    const QByteArray seen = QJsonDocument(elsewhere.pageLog()).toJson(QJsonDocument::Compact);
    QVERIFY2(pageSaw(elsewhere, "no-channel") && !pageSaw(elsewhere, "channel"), seen.constData());
    QVERIFY2(!pageSaw(elsewhere, "signal"), seen.constData());
    for (const char *secret : {"uid-4711", "13912345678", "fid-0815"})
        QVERIFY2(!seen.contains(secret), seen.constData());

    // Back on the local page, the next record reaches it.
    m_alert->page()->load(local);
    QTRY_VERIFY_WITH_TIMEOUT(m_alert->page()->url() == local && m_alert->bridge()->isPageReady(), 60000);
    m_alert->activeSelf("token", markupRecord("<p>back</p>"), "uid-4711", "13912345678", "fid-0815");
    QVERIFY(m_alert->isVisible());
    QCOMPARE(shown.size(), 1);
    QJsonObject state;
    QTRY_VERIFY_WITH_TIMEOUT((state = pageState(m_alert->page())).value("received").toInt() == 1, 20000);
    QCOMPARE(state.value("uid").toString(), QStringLiteral("uid-4711"));
    QCOMPARE(state.value("phone").toString(), QStringLiteral("13912345678"));
    QCOMPARE(state.value("fid").toString(), QStringLiteral("fid-0815"));
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestPlayerAlert test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_playeralert.moc"
