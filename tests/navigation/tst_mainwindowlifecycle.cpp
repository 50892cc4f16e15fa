// The main window in this process against the stand-in: the back button and
// the payment return, the loading animation, closing to the tray, the
// floating window above the main window, the clipboard watcher with the login
// status, logout closing the player, a change of user, and what goes at exit.
// The display is this test's own and runs no window manager, so the X
// server's stacking order is exactly what the program asked for.
#include "core.h"
#include "downloadbridge.h"
#include "downloadmanage.h"
#include "floatingwindow.h"
#include "globals.h"
#include "logrecorder.h"
#include "mainwindow.h"
#include "pagechannelgate.h"
#include "records.h"
#include "singleinstance.h"
#include "standinhosts.h"
#include "standinprocess.h"
#include "widget.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QWebChannel>
#include <QtTest>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace {

// The display's top-level windows, bottom first.
QList<quint32> stackingOrder()
{
    QList<quint32> order;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return order;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    if (xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr)) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            order << children[i];
        std::free(tree);
    }
    xcb_disconnect(connection);
    return order;
}

// Whether `upper` is stacked above `lower` (both shown).
bool above(QWidget *upper, QWidget *lower)
{
    const QList<quint32> order = stackingOrder();
    const qsizetype u = order.indexOf(quint32(upper->winId()));
    const qsizetype l = order.indexOf(quint32(lower->winId()));
    return u >= 0 && l >= 0 && u > l;
}

} // namespace

class TestMainWindowLifecycle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void loadingAnimationGoes();
    void backButtonAndPaymentReturn_data();
    void backButtonAndPaymentReturn();
    void closingOnlyHides();
    void floatingWindowStaysAbove();
    void clipboardKeywordFollowsLoginStatus();
    void logoutClosesPlayer();
    void heldInputWaitsForAPageThatTakesIt();
    void userChangeDropsPreviousTier();
    void exitReleasesEverything();

private:
    QPushButton *backButton() const;
    FloatingWindow *floatingWindow() const;
    DownloadBridge *bridge() const;
    bool waitForUrl(const QString &part, int timeoutMs = 30000) const;
    bool sitePageAsked(const QString &part) const;

    StandinProcess m_standin;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindowLifecycle::initTestCase()
{
    QVERIFY(m_standin.start());
    useStandinHosts(m_standin);

    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(waitForUrl("#/index"));
    // The site configuration's keyword and clip page.
    QCOMPARE(global_clip_sign, QString("quenlora-jump"));
}

void TestMainWindowLifecycle::cleanupTestCase()
{
    m_window.reset();
}

QPushButton *TestMainWindowLifecycle::backButton() const
{
    for (QPushButton *button : m_window->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (button->toolTip() == QStringLiteral("返回主页面"))
            return button;
    }
    return nullptr;
}

FloatingWindow *TestMainWindowLifecycle::floatingWindow() const
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *floating = qobject_cast<FloatingWindow *>(widget))
            return floating;
    }
    return nullptr;
}

DownloadBridge *TestMainWindowLifecycle::bridge() const
{
    auto *channel = m_window->findChild<QWebChannel *>();
    return channel ? qobject_cast<DownloadBridge *>(channel->registeredObjects().value("bridge")) : nullptr;
}

bool TestMainWindowLifecycle::waitForUrl(const QString &part, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return m_window->last_web_url.contains(part); }, timeoutMs);
}

bool TestMainWindowLifecycle::sitePageAsked(const QString &part) const
{
    for (const QJsonValue &request : m_standin.requests()) {
        if (request.toObject().value("kind") == "site" && request.toObject().value("path").toString().contains(part))
            return true;
    }
    return false;
}

void TestMainWindowLifecycle::loadingAnimationGoes()
{
    // Gone with the first address holding "#", but still a (hidden) child.
    QLabel *loading = nullptr;
    for (QLabel *label : m_window->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->size() == QSize(280, 210))
            loading = label;
    }
    QVERIFY(loading);
    QVERIFY(loading->isHidden());
    QVERIFY(!loading->movie());
}

void TestMainWindowLifecycle::backButtonAndPaymentReturn_data()
{
    // How long the site's page takes to come back: far beyond the moment the
    // page is told to show the downloads, it must still hear it.
    QTest::addColumn<double>("siteAnswersAfter");
    QTest::newRow("site back at once") << 0.0;
    QTest::newRow("site answers slowly") << 1.5;
}

void TestMainWindowLifecycle::backButtonAndPaymentReturn()
{
    QFETCH(double, siteAnswersAfter);
    if (siteAnswersAfter > 0)
        QVERIFY(m_standin.setScenario("site_hang", QJsonObject{{"seconds", siteAnswersAfter}}));
    const auto stopHanging = qScopeGuard([this] { m_standin.clearScenario("site_hang"); });
    QPushButton *back = backButton();
    QVERIFY(back);
    QVERIFY(back->isHidden());
    DownloadBridge *downloads = bridge();
    QVERIFY(downloads);
    QSignalSpy jumps(downloads, &DownloadBridge::jump_downloading);

    // A payment page of the download route, away from the site.
    const QString payment = "http://localhost:1/pay_method?back=" + global_url_trans;
    m_window->slot_openurl(payment);
    QVERIFY(waitForUrl("localhost:1"));
    QVERIFY(!back->isHidden());

    // Back to the site: the button goes, and the page is sent to the running
    // downloads a moment later; only once.
    QTest::mouseClick(back, Qt::LeftButton);
    QVERIFY(waitForUrl(global_official_url.left(15)));
    QTRY_VERIFY_WITH_TIMEOUT(back->isHidden(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(jumps.size(), 1, 10000);
    QVERIFY(waitForUrl("#/trans"));

    // Leaving and coming back without a payment shows and hides the button
    // and nothing more.
    m_window->slot_urlChanged(QUrl("https://elsewhere.example/"));
    QVERIFY(!back->isHidden());
    m_window->slot_urlChanged(QUrl(Quenlora_url + "/#/index"));
    QVERIFY(back->isHidden());
    QTest::qWait(1000);
    QCOMPARE(jumps.size(), 1);
}

void TestMainWindowLifecycle::closingOnlyHides()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Closed as the window manager's close button does it, inside the event
    // loop: the window hides, and the loop runs on until the test ends it.
    QPointer<MainWindow> window = m_window.get();
    QTimer::singleShot(0, window, [window] { window->windowHandle()->close(); });
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    connect(&stillRunning, &QTimer::timeout, qApp, [] { QCoreApplication::exit(42); });
    stillRunning.start(1000);
    QCOMPARE(QApplication::exec(), 42);
    QVERIFY(window);
    QVERIFY(window->isHidden());
    m_window->show();
}

void TestMainWindowLifecycle::floatingWindowStaysAbove()
{
    FloatingWindow *floating = floatingWindow();
    QVERIFY(floating);
    QVERIFY(floating->isVisible());
    QVERIFY(floating->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(floating->windowFlags().testFlag(Qt::Tool));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    // After start-up: the main window was shown after the floating window.
    QTRY_VERIFY_WITH_TIMEOUT(above(floating, m_window.get()), 10000);

    // Another window comes over both; raising the main window again (tray,
    // relays, the floating window's own command) keeps the floating one on top.
    QWidget other;
    other.resize(300, 200);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QTRY_VERIFY_WITH_TIMEOUT(above(&other, floating), 10000);
    m_window->showAndRaise();
    QTRY_VERIFY_WITH_TIMEOUT(above(m_window.get(), &other) && above(floating, m_window.get()), 10000);

    // From the tray: hidden, then shown again.
    m_window->close();
    QVERIFY(m_window->isHidden());
    m_window->showAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(above(floating, m_window.get()), 10000);

    // The floating window's "open main window" command.
    other.raise();
    QTRY_VERIFY_WITH_TIMEOUT(above(&other, m_window.get()), 10000);
    emit floating->showDownloadingWindow();
    QTRY_VERIFY_WITH_TIMEOUT(above(m_window.get(), &other) && above(floating, m_window.get()), 10000);
}

void TestMainWindowLifecycle::clipboardKeywordFollowsLoginStatus()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Signed out, the clip page loads but the hidden window stays hidden.
    m_window->slot_login_status(false);
    m_window->hide();
    clipboard->setText("share quenlora-jump 1");
    const QString clipPath = QUrl(global_url_clip).path() + "?" + QUrl(global_url_clip).query();
    QTRY_VERIFY_WITH_TIMEOUT(sitePageAsked(clipPath + "&content=share%20quenlora-jump%201"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(clipboard->text(), QString(), 10000);
    QVERIFY(!m_window->isVisible());

    // Signed in, the window comes up with it.
    m_window->slot_login_status(true);
    clipboard->setText("share quenlora-jump 2");
    QTRY_VERIFY_WITH_TIMEOUT(sitePageAsked(clipPath + "&content=share%20quenlora-jump%202"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 10000);
}

void TestMainWindowLifecycle::logoutClosesPlayer()
{
    m_window->init_player();
    QPointer<QWidget> player;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->inherits("Widget"))
            player = w;
    }
    QVERIFY(player);
    m_window->slot_msg_logout();
    QVERIFY(player->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!player, 10000);
    // Nothing left to close.
    m_window->slot_msg_logout();
}

void TestMainWindowLifecycle::userChangeDropsPreviousTier()
{
    auto *downloads = m_window->findChild<DownloadManage *>();
    QVERIFY(downloads);
    // The service answers no status: only the tiers the test hands over count.
    QVERIFY(m_standin.setScenario("user/get_user_status_client", QJsonObject{{"code", "FAIL"}}));
    const auto statusAskedFor = [this](const QString &uid) {
        int asked = 0;
        for (const QJsonValue &request : m_standin.apiRequests("user/get_user_status_client"))
            asked += request.toObject().value("body").toObject().value("uid").toString() == uid ? 1 : 0;
        return asked;
    };

    m_window->slot_GetUserInfo("tok-a", "uid-a");
    m_window->slot_getUserStatus("supreme");
    QCOMPARE(downloads->m_usertang, QString("supreme"));
    // The same user again keeps it.
    m_window->slot_GetUserInfo("tok-a", "uid-a");
    QCOMPARE(downloads->m_usertang, QString("supreme"));

    // Another user signs in: nothing of the first one's tier is left, and the
    // next poll asks for the new user's.
    m_window->slot_GetUserInfo("tok-b", "uid-b");
    QVERIFY(downloads->m_usertang.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(statusAskedFor("uid-b") > 0, 20000);
    QVERIFY(downloads->m_usertang.isEmpty());
    QVERIFY(m_standin.clearScenario("user/get_user_status_client"));
}

void TestMainWindowLifecycle::heldInputWaitsForAPageThatTakesIt()
{
    QSignalSpy toPage(Core::instance(), &Core::toTarnovelleInfo);
    const QString report = "{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\"}";
    const QString second = "{\"url\":\"v\",\"title\":\"t\",\"type\":\"k\"}";
    const auto held = [this] {
        QStringList texts;
        for (const HeldInput::Item &item : m_window->input_message.items())
            texts << item.text;
        return texts;
    };
    // A document of the site hears the page's signals (the one an earlier
    // case loaded may still be on its way).
    auto *gate = m_window->findChild<PageChannelGate *>();
    QVERIFY(gate);
    QTRY_VERIFY_WITH_TIMEOUT(gate->ownDocumentJoined(), 60000);
    m_window->slot_urlChanged(QUrl(Quenlora_url + "/#/login"));
    m_window->inputMessage(report);
    m_window->inputMessage(second);
    QCOMPARE(held(), QStringList({report, second}));
    QCOMPARE(toPage.size(), 0);
    // An index address that still cannot take them (it ends with "/"): the
    // reports stay held, in order, instead of being dropped.
    m_window->slot_urlChanged(QUrl(Quenlora_url + "/#/index/"));
    QCOMPARE(toPage.size(), 0);
    QCOMPARE(held(), QStringList({report, second}));
    m_window->slot_urlChanged(QUrl(Quenlora_url + "/#/index"));
    QCOMPARE(toPage.size(), 2);
    QCOMPARE(toPage.at(0).at(0).toString(), QString("{\"source\":\"clipboard\",\"title\":\"t\",\"type\":\"k\",\"url\":\"u\"}"));
    QCOMPARE(toPage.at(1).at(0).toString(), QString("{\"source\":\"clipboard\",\"title\":\"t\",\"type\":\"k\",\"url\":\"v\"}"));
    QVERIFY(m_window->input_message.isEmpty());
    m_window->slot_urlChanged(QUrl(Quenlora_url + "/#/index"));
    QCOMPARE(toPage.size(), 2);
}

void TestMainWindowLifecycle::exitReleasesEverything()
{
    // A player window open at exit, as when the user quits from the tray.
    m_window->init_player();
    QPointer<Widget> player;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *w = qobject_cast<Widget *>(widget))
            player = w;
    }
    QVERIFY(player);
    player->show();
    QVERIFY(QTest::qWaitForWindowExposed(player));
    QPointer<FloatingWindow> floating = floatingWindow();
    QVERIFY(floating);
    const QString socket = platform::SingleInstance::serverNameFor(QCoreApplication::applicationName());
    QVERIFY(QFileInfo(socket).exists());

    // Input no site page took yet: said by kind when it goes.
    m_window->input_message.hold("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", true);
    m_window->input_message.holdNotice("download_store_unavailable");
    m_window->input_message.hold("magnet:?xt=urn:btih:76543210fedcba9876543210fedcba9876543210", false);

    QStringList messages;
    qsizetype loggedWhenPlayerWent = -1;
    {
        LogRecorder log;
        connect(player, &QObject::destroyed, this,
                [&log, &loggedWhenPlayerWent] { loggedWhenPlayerWent = log.lines().size(); });
        m_window.reset();
        messages = log.lines();
    }

    const QString destructor = "MainWindow::~MainWindow() ";
    QVERIFY(messages.contains(destructor));
    const QStringList during = messages.mid(messages.indexOf(destructor));
    // The player went first, through the same release as when it closes by itself.
    QVERIFY(!player);
    QVERIFY(std::any_of(during.cbegin(), during.cend(),
                        [](const QString &line) { return line.contains("Widget::~Widget! lastvolume="); }));
    const auto firstIndex = [&during](const QString &part) {
        for (int i = 0; i < during.size(); ++i) {
            if (during.at(i).contains(part))
                return i;
        }
        return -1;
    };
    QVERIFY(loggedWhenPlayerWent > messages.indexOf(destructor));
    QVERIFY(loggedWhenPlayerWent - messages.indexOf(destructor) <= firstIndex("crush_report false"));
    QVERIFY2(firstIndex("MainWindow: held input dropped at quit, no site page took it: 2 magnet, 1 store notice") >= 0,
             qPrintable(during.filter("held").join('\n')));
    QCOMPARE(firstIndex("btih"), -1);
    // Nothing of the page ran while the window went.
    QCOMPARE(firstIndex("slot_urlChanged"), -1);
    QCOMPARE(firstIndex("on_toQtString"), -1);
    QCOMPARE(firstIndex("Release of profile requested"), -1);
    // What the window made without a parent is gone, the socket file too.
    QVERIFY(!floating);
    QVERIFY(!QFileInfo(socket).exists());
}

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    registerRecordTypes();
    TestMainWindowLifecycle test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowlifecycle.moc"
