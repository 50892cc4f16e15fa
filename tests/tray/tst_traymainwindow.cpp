// The tray menu's entries that reach the real main window: show/hide, the
// floating-ball entry, quit; and the built-in site address, which must stay
// the build's even after the main window took the site address from the service.
#include "globals.h"
#include "mainwindow.h"
#include "requestcommon.h"
#include "standinprocess.h"
#include "traymenu.h"
#include "urlrecorder.h"

#include <QDesktopServices>
#include <QtTest>

#include <memory>

class TestTrayMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void builtInSiteStaysTheBuilds();
    void toggleMainWindow();
    void floatingEntryChangesNothing();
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

void TestTrayMainWindow::floatingEntryChangesNothing()
{
    QAction *floating = m_menu->actions().at(2);
    QCOMPARE(floating->text(), QStringLiteral("显示/隐藏悬浮球"));
    const QWidgetList before = QApplication::topLevelWidgets();
    QList<bool> visibleBefore;
    for (QWidget *widget : before)
        visibleBefore << widget->isVisible();
    floating->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::topLevelWidgets().size(), before.size());
    for (int i = 0; i < before.size(); ++i)
        QCOMPARE(before.at(i)->isVisible(), visibleBefore.at(i));
}

void TestTrayMainWindow::quitHidesWindowAndEndsLoop()
{
    QVERIFY(m_window->isVisible());
    QTimer::singleShot(0, m_menu->actions().last(), &QAction::trigger);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);
    QCOMPARE(QApplication::exec(), 0);
    // Closing the main window only hides it; main() destroys it after the loop.
    QVERIFY(m_window->isHidden());
}

int main(int argc, char *argv[])
{
    // The browser engine in the main window needs shared GL contexts.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestTrayMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_traymainwindow.moc"
