// The main window in this process against the stand-in: the back button and
// the payment return, the loading animation, closing to the tray, the
// clipboard watcher with the login status, and logout closing the player.
#include "core.h"
#include "downloadbridge.h"
#include "globals.h"
#include "mainwindow.h"
#include "records.h"
#include "standinprocess.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QWebChannel>
#include <QtTest>

#include <clocale>
#include <memory>

class TestMainWindowLifecycle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void loadingAnimationGoes();
    void backButtonAndPaymentReturn();
    void closingOnlyHides();
    void clipboardKeywordFollowsLoginStatus();
    void logoutClosesPlayer();
    void heldInputWaitsForAPageThatTakesIt();

private:
    QPushButton *backButton() const;
    DownloadBridge *bridge() const;
    bool waitForUrl(const QString &part, int timeoutMs = 30000) const;
    bool sitePageAsked(const QString &part) const;

    StandinProcess m_standin;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindowLifecycle::initTestCase()
{
    QVERIFY(m_standin.start());
    global_api_url = m_standin.url("/web_api/");
    global_stats_url = m_standin.url("/access_data/");
    global_official_url = m_standin.baseUrl();
    global_image_host = m_standin.baseUrl().chopped(1);
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Quenlora");
    // Not a first run: the page opens on the site base.
    QSettings(Settings_Organization, Settings_Application).setValue("isfirstinstall", "false");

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

void TestMainWindowLifecycle::backButtonAndPaymentReturn()
{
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
    QVERIFY(!m_window->close());
    QVERIFY(!m_window->isVisible());
    // The application goes on: its loop still runs timers.
    QTest::qWait(100);
    QVERIFY(!QCoreApplication::closingDown());
    m_window->show();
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

void TestMainWindowLifecycle::heldInputWaitsForAPageThatTakesIt()
{
    QSignalSpy toPage(Core::instance(), &Core::toTarnovelleInfo);
    const QString report = "{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\"}";
    m_window->slot_urlChanged(QUrl(Quenlora_url + "/#/login"));
    m_window->inputMessage(report);
    QCOMPARE(m_window->input_message, report);
    QCOMPARE(toPage.size(), 0);
    // An index address that still cannot take it (it ends with "/"): the
    // report stays held instead of being dropped.
    m_window->slot_urlChanged(QUrl(Quenlora_url + "/#/index/"));
    QCOMPARE(toPage.size(), 0);
    QCOMPARE(m_window->input_message, report);
    m_window->slot_urlChanged(QUrl(Quenlora_url + "/#/index"));
    QCOMPARE(toPage.size(), 1);
    QCOMPARE(toPage.at(0).at(0).toString(), QString("{\"source\":\"clipboard\",\"title\":\"t\",\"type\":\"k\",\"url\":\"u\"}"));
    QVERIFY(m_window->input_message.isEmpty());
    m_window->slot_urlChanged(QUrl(Quenlora_url + "/#/index"));
    QCOMPARE(toPage.size(), 1);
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
