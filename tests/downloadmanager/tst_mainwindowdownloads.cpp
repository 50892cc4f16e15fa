// The download manager inside the main window under Xvfb: the site's page
// finds "bridge" on the main window's channel and lists a running task with
// its progress; the floating window's menu pauses and starts all tasks; what
// the store could not do at start reaches the download page.

#include "dlmfixture.h"
#include "dlmpagescript.h"
#include "dlmtestmain.h"

#include "downloadmanage.h"
#include "floatingwindow.h"
#include "globals.h"
#include "httpdownloader.h"
#include "mainwindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QWebEnginePage>
#include <QWebEngineView>

class TestMainWindowDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storeNoticeWaitsForTheDownloadPage();
    void pageListAndFloatingWindow();
    void positionTableFollowsAStoreReset();

private:
    static QWebEngineView *siteView(MainWindow &window);
    // The texts of the bridge's report_message that the page heard.
    QStringList reportsHeard();

    DlmFixture fx;
};

void TestMainWindowDownloads::initTestCase()
{
    QVERIFY(fx.start());
    global_api_url = fx.standin().url(QStringLiteral("web_api/"));
    global_stats_url = fx.standin().url(QStringLiteral("access_data/"));
}

QWebEngineView *TestMainWindowDownloads::siteView(MainWindow &window)
{
    for (QWebEngineView *v : window.findChildren<QWebEngineView *>()) {
        if (!qobject_cast<DownloadManage *>(v))
            return v;
    }
    return nullptr;
}

QStringList TestMainWindowDownloads::reportsHeard()
{
    QStringList heard;
    for (const QJsonValue &value : fx.standin().pageLog()) {
        const QJsonObject e = value.toObject();
        if (e.value("event") == "signal" && e.value("source") == "bridge" && e.value("signal") == "report_message")
            heard << e.value("args").toArray().at(0).toString();
    }
    return heard;
}

// Runs first: the store is opened for the first time in this process. The
// damage is found while the window is made, long before the site's page is
// on the channel; the page hears of it once it comes to the download list.
void TestMainWindowDownloads::storeNoticeWaitsForTheDownloadPage()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Quenlora";
    QVERIFY(QDir().mkpath(folder));
    {
        QFile f(folder + "/pool.db");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(8192, 'G'));
    }
    MainWindow window;
    window.show();
    QCOMPARE(QDir(folder).entryList({"pool.db.damaged-*"}, QDir::Files).size(), 1);
    QWebEngineView *site = siteView(window);
    QVERIFY(site);
    QTRY_COMPARE_WITH_TIMEOUT(runPageScript(site->page(), "typeof window.quenlora"), QString("object"), 30000);
    runPageScript(site->page(), "location.hash = '#/trans'");
    QTRY_COMPARE_WITH_TIMEOUT(reportsHeard(), QStringList{"download_store_reset"}, 30000);
}

void TestMainWindowDownloads::pageListAndFloatingWindow()
{
    QVERIFY(fx.standin().setScenario(
        "media", DlmFixture::json(R"({"rate": 30000, "method": "GET", "match": "rated"})")));
    MainWindow window;
    window.show();

    auto *manager = window.findChild<DownloadManage *>();
    QVERIFY(manager);
    QWebEngineView *site = siteView(window);
    QVERIFY(site);
    FloatingWindow *floating = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *f = qobject_cast<FloatingWindow *>(w))
            floating = f;
    }
    QVERIFY(floating);
    QVERIFY(floating->isVisible());

    const QString uid = "window-user";
    manager->setUserUid(uid);
    const DownloadInfo info = fx.task("1740000000001", "window-fid", "rated_window.bin", 900000, uid);
    fx.add(*manager, info);
    QCOMPARE(DlmFixture::stateOf(*manager, info.id), State_Downloading);

    QTRY_COMPARE_WITH_TIMEOUT(runPageScript(site->page(), "typeof window.quenlora"), QString("object"), 30000);
    runPageScript(site->page(), "location.hash = '#/trans'");
    const QString read = QStringLiteral(
        "(function(){var r=document.querySelector('#trans-list tr[data-task-id=\"%1\"]');"
        "return r?r.getAttribute('data-state')+'|'+r.getAttribute('data-progress'):'';})()").arg(info.id);
    QString seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen = runPageScript(site->page(), read)).startsWith(State_Downloading + "|")
                                 && seen.section('|', 1).toInt() > 0,
                             30000);

    // The floating window shows the running speed, and its menu reaches
    // pause all and start all through the main window.
    QTRY_VERIFY_WITH_TIMEOUT(floating->currentText().endsWith("/s"), 10000);
    const QList<QAction *> actions = floating->contextMenu()->actions();
    actions.at(2)->trigger();
    QCOMPARE(DlmFixture::stateOf(*manager, info.id), State_Paused);
    QTRY_VERIFY_WITH_TIMEOUT(runPageScript(site->page(), read).startsWith(State_Paused + "|"), 10000);
    actions.at(1)->trigger();
    QCOMPARE(DlmFixture::stateOf(*manager, info.id), State_Downloading);
    actions.at(3)->trigger();
    QVERIFY(!floating->isVisible());
}

// Damage found while a user's list is read replaces pool.db after the
// player's position store has made its table there: the table is made again.
void TestMainWindowDownloads::positionTableFollowsAStoreReset()
{
    MainWindow window;
    auto *manager = window.findChild<DownloadManage *>();
    QVERIFY(manager);
    QVERIFY(QSqlDatabase::database().tables().contains("videoplaylast"));
    const QString uid = "reset-user";
    QVERIFY(DlmFixture::damageRowsBehindTheHeader(uid, 300));
    manager->setUserUid(uid);
    QCOMPARE(manager->downloadList().size(), 0);
    const QStringList tables = QSqlDatabase::database().tables();
    QVERIFY2(tables.contains("downdlist") && tables.contains("videoplaylast"), qPrintable(tables.join(' ')));
}

DLM_TEST_MAIN(TestMainWindowDownloads)
#include "tst_mainwindowdownloads.moc"
