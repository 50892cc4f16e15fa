// The tray menu's entries that reach the real main window: show/hide, the
// floating-ball entry, quit; the built-in site address, which must stay the
// build's even after the main window took the site address from the service;
// and, with the application set up as the program sets it up, closing the
// last visible window while the main window sits in the tray ends nothing.
#include "aboutdialog.h"
#include "floatingwindow.h"
#include "globals.h"
#include "mainwindow.h"
#include "records.h"
#include "requestcommon.h"
#include "standinprocess.h"
#include "startup.h"
#include "traymenu.h"
#include "updatedialog.h"
#include "urlrecorder.h"
#include "widget.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QtTest>

#include <clocale>
#include <functional>
#include <memory>

namespace {

constexpr int kStillRunning = 42;

// Runs the event loop: `action` at once, then, once `done` holds, half a
// second more for anything that would end the loop. Gives the loop's result,
// kStillRunning when nothing ended it.
int runLoop(const std::function<void()> &action, const std::function<bool()> &done)
{
    QTimer::singleShot(0, qApp, action);
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, qApp, [&] {
        if (seen || !done())
            return;
        seen = true;
        QTimer::singleShot(500, qApp, [] { QCoreApplication::exit(kStillRunning); });
    });
    poll.start(50);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(30000);
    return QApplication::exec();
}

} // namespace

class TestTrayMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void builtInSiteStaysTheBuilds();
    void toggleMainWindow();
    void floatingEntryTogglesFloatingWindow();
    void closingLastWindowKeepsRunning_data();
    void closingLastWindowKeepsRunning();
    void quitHidesWindowAndEndsLoop();

private:
    StandinProcess m_standin;
    UrlRecorder m_urls;
    QString m_buildOfficialUrl;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<TrayMenu> m_menu;
};

void TestTrayMainWindow::initTestCase()
{
    QVERIFY(m_standin.start());
    global_api_url = m_standin.url("/web_api/");
    global_stats_url = m_standin.url("/access_data/");
    m_buildOfficialUrl = global_official_url;
    QDesktopServices::setUrlHandler("http", &m_urls, "openUrl");
    QDesktopServices::setUrlHandler("https", &m_urls, "openUrl");

    // No start-up information: the menu keeps its built-in addresses.
    QVERIFY(m_standin.setScenario("global/at_start_client", QJsonObject{{"code", "FAIL"}}));
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_menu = std::make_unique<TrayMenu>(m_window.get());
    QTRY_VERIFY_WITH_TIMEOUT(!m_standin.apiRequests("global/at_start_client").isEmpty(), 15000);
}

void TestTrayMainWindow::cleanupTestCase()
{
    m_menu.reset();
    m_window.reset();
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
}

void TestTrayMainWindow::builtInSiteStaysTheBuilds()
{
    // The stand-in's site configuration gave the main window another address.
    QVERIFY(global_official_url != m_buildOfficialUrl);
    m_urls.urls.clear();
    m_menu->openUrlActionTriggered();
    m_menu->openCenterActionTriggered();
    QCOMPARE(m_urls.urls, (QList<QUrl>{QUrl(m_buildOfficialUrl), QUrl(m_buildOfficialUrl + "#/usercneter")}));
}

void TestTrayMainWindow::toggleMainWindow()
{
    QAction *toggle = m_menu->actions().at(3);
    QCOMPARE(toggle->text(), QStringLiteral("显示/隐藏主页面"));

    QVERIFY(m_window->isVisible());
    toggle->trigger();
    QVERIFY(m_window->isHidden());
    toggle->trigger();
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->isMinimized());

    // A minimised window counts as shown: the entry hides it, the next shows it normal.
    m_window->showMinimized();
    toggle->trigger();
    QVERIFY(m_window->isHidden());
    toggle->trigger();
    QVERIFY(m_window->isVisible());
    QTRY_VERIFY(!m_window->isMinimized());

    // The unused download-list slot brings the window forward as well.
    m_window->hide();
    m_menu->showDownloadListActionTriggered();
    QVERIFY(m_window->isVisible());
}

// The entry hides the floating window when it shows and shows it when it is
// hidden, also after the floating window's own menu hid it; the main window
// stays as it is.
void TestTrayMainWindow::floatingEntryTogglesFloatingWindow()
{
    QAction *floating = m_menu->actions().at(2);
    QCOMPARE(floating->text(), QStringLiteral("显示/隐藏悬浮球"));
    FloatingWindow *window = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<FloatingWindow *>(widget))
            window = found;
    }
    QVERIFY(window);
    QAction *ownHide = nullptr;
    for (QAction *action : window->findChildren<QAction *>()) {
        if (action->text() == QStringLiteral("隐藏悬浮球"))
            ownHide = action;
    }
    QVERIFY(ownHide);
    const bool mainVisible = m_window->isVisible();

    QVERIFY(window->isVisible());
    floating->trigger();
    QVERIFY(window->isHidden());
    floating->trigger();
    QVERIFY(window->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(window));

    ownHide->trigger();
    QVERIFY(window->isHidden());
    floating->trigger();
    QVERIFY(window->isVisible());
    QCOMPARE(m_window->isVisible(), mainVisible);
}

void TestTrayMainWindow::closingLastWindowKeepsRunning_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("About, its button") << "about";
    QTest::newRow("update check, its button") << "update";
    QTest::newRow("player, closed by the window system") << "player";
}

void TestTrayMainWindow::closingLastWindowKeepsRunning()
{
    QFETCH(QString, window);
    // The main window sits in the tray; the floating window is a tool window.
    m_window->close();
    QVERIFY(m_window->isHidden());

    QPointer<QWidget> shown;
    std::function<void()> close;
    if (window == "about") {
        m_menu->aboutTriggered();
        shown = m_menu->aboutDialog();
        auto *ok = shown->findChild<QPushButton *>("okButton");
        QVERIFY(ok);
        close = [ok] { QTest::mouseClick(ok, Qt::LeftButton); };
    } else if (window == "update") {
        m_menu->updateTriggered();
        shown = m_menu->updateDialog();
        auto *ok = shown->findChild<QPushButton *>("cancelButton");
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("确定"));
        close = [ok] { QTest::mouseClick(ok, Qt::LeftButton); };
    } else {
        m_window->init_player();
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<Widget *>(widget))
                shown = widget;
        }
        QVERIFY(shown);
        shown->show();
        QPointer<QWidget> player = shown;
        // As Alt+F4 or the window manager's close button asks it to.
        close = [player] { player->windowHandle()->close(); };
    }
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    QVERIFY(shown->isVisible());

    QCOMPARE(runLoop(close, [shown] { return !shown || !shown->isVisible(); }), kStillRunning);
    QVERIFY(m_window->isHidden());
    // The player window is released once it has closed.
    if (window == "player")
        QTRY_VERIFY(!shown);
}

void TestTrayMainWindow::quitHidesWindowAndEndsLoop()
{
    m_window->showAndRaise();
    QVERIFY(m_window->isVisible());
    QTimer::singleShot(0, m_menu->actions().last(), &QAction::trigger);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);
    QCOMPARE(QApplication::exec(), 0);
    // Closing the main window only hides it; main() destroys it after the loop.
    QVERIFY(m_window->isHidden());

    // With the main window in the tray and no window shown, the quit entry
    // still ends the loop.
    QTimer::singleShot(0, m_menu->actions().last(), &QAction::trigger);
    watchdog.start(20000);
    QCOMPARE(QApplication::exec(), 0);
}

int main(int argc, char *argv[])
{
    // The browser engine in the main window needs shared GL contexts.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // libmpv parses numbers with the C locale.
    std::setlocale(LC_NUMERIC, "C");
    registerRecordTypes();
    configureApplication();
    TestTrayMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_traymainwindow.moc"
