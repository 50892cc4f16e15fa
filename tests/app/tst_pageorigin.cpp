// The main window's page bridges and where the calling page comes from. A
// page of another origin shown in the main view (the view follows links off
// the site) calls both bridges as the site would: nothing changes. Back on
// the site, the same calls work.
#include "core.h"
#include "dlmfixture.h"
#include "dlmtestmain.h"
#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"
#include "mainwindow.h"
#include "standinprocess.h"
#include "urlrecorder.h"

#include <QDesktopServices>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace {

// Warnings collected by keepWarnings; they are cleared just before the foreign page loads, so the
// refusal counts cover only that visit.
QStringList g_warnings;
// The handler that keepWarnings replaced; it is restored in cleanupTestCase.
QtMessageHandler g_previous = nullptr;

void keepWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
    // Every message, warnings included, still goes to the earlier handler, so the usual output is
    // kept.
    g_previous(type, context, message);
}

QJsonObject call(const char *object, const char *method, const QJsonArray &args)
{
    return QJsonObject{{"object", object}, {"method", method}, {"args", args}};
}

bool logHas(const StandinProcess &standin, const QString &event)
{
    for (const QJsonValue &value : standin.pageLog()) {
        if (value.toObject().value("event") == event)
            return true;
    }
    return false;
}

// The methods the page called and saw answered, in order.
QStringList calledMethods(const StandinProcess &standin)
{
    QStringList methods;
    for (const QJsonValue &value : standin.pageLog()) {
        const QJsonObject e = value.toObject();
        // Only "call" entries count; the result lists them as object.method, in log order.
        if (e.value("event") == "call")
            methods << e.value("object").toString() + "." + e.value("method").toString();
    }
    return methods;
}

QString storedHistory(const QString &uid)
{
    QSettings settings(Settings_Organization, Settings_Application);
    // A fresh QSettings, synced, reads what the running window has stored by now.
    settings.sync();
    // History is stored per user id, so an empty string means nothing was stored for that id.
    return settings.value("history_data_" + uid).toString();
}

} // namespace

class TestPageOrigin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void foreignPageReachesNoBridge();

private:
    bool waitForUrl(const QString &part, int timeoutMs = 30000) const;
    // The calls a page makes on both bridges, as an intruder would.
    QJsonArray intrusion(const QString &folder) const;

    DlmFixture m_site;
    StandinProcess m_elsewhere;
    std::unique_ptr<MainWindow> m_window;
    DownloadManage *m_manager = nullptr;
    HttpDownLoader *m_task = nullptr;
    // Gets every URL the app hands to the desktop, so no browser opens and the test can see each
    // open.
    UrlRecorder m_opened;
};

void TestPageOrigin::initTestCase()
{
    // Installed before anything starts, so warnings from start-up are collected too.
    g_previous = qInstallMessageHandler(keepWarnings);
    QVERIFY(m_site.start());
    QVERIFY(m_elsewhere.start());
    StandinProcess &site = m_site.standin();
    global_api_url = site.url("/web_api/");
    global_stats_url = site.url("/access_data/");
    global_official_url = site.baseUrl();
    global_image_host = site.baseUrl().chopped(1);
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Quenlora");
    QSettings(Settings_Organization, Settings_Application).setValue("isfirstinstall", "false");
    // http, https and file URLs the app opens go to m_opened's openUrl slot instead of the
    // desktop.
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(scheme, &m_opened, "openUrl");

    m_window = std::make_unique<MainWindow>();
    m_window->show();
    // The window is ready once its last URL shows the site's index route.
    QVERIFY(waitForUrl("#/index"));
    m_manager = m_window->findChild<DownloadManage *>();
    QVERIFY(m_manager);

    // A finished download with its file on disk.
    m_manager->setUserUid("owner");
    // A finished download of user "owner" with its file on disk; the foreign page tries to delete
    // it, and the site page later does.
    m_site.add(*m_manager, m_site.task("1750000000001", "kept-fid", "kept.bin", 20000, "owner"));
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(*m_manager, "1750000000001"), State_Finished, 30000);
    m_task = m_manager->findTask("1750000000001");
    QVERIFY(m_task);
    QVERIFY(QFile::exists(m_task->m_info.savefile));
}

void TestPageOrigin::cleanupTestCase()
{
    // The window goes first, before the URL handlers it might call are removed.
    m_window.reset();
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::unsetUrlHandler(scheme);
    qInstallMessageHandler(g_previous);
}

bool TestPageOrigin::waitForUrl(const QString &part, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return m_window->last_web_url.contains(part); }, timeoutMs);
}

QJsonArray TestPageOrigin::intrusion(const QString &folder) const
{
    const QString id = m_task->m_info.id;
    // Each call would change something the test can check: the download path, the file, an opened
    // URL, the speed limit, the user id, a native signal, or the stored history.
    return QJsonArray{
        call("bridge", "set_download_path", {folder}),
        call("bridge", "del_download_file", {id}),
        call("bridge", "open_download", {id}),
        call("bridge", "open_browser_url", {"http://127.0.0.1:9/opened"}),
        call("bridge", "set_download_speed_limit", {7}),
        call("bridge", "setUid", {"intruder"}),
        call("CoreId", "on_toQtString", {"from the calling page"}),
        call("CoreId", "addHistoryItem", {"intruder", "t", "http://127.0.0.1:9/page", "", 0}),
        QJsonObject{{"mark", "calls made"}},
    };
}

void TestPageOrigin::foreignPageReachesNoBridge()
{
    QTemporaryDir folders;
    const QString pathBefore = m_manager->getDownloadPath();
    const int limitBefore = m_manager->getDownloadSpeedLimit();
    QSignalSpy toNative(Core::instance(), &Core::toQtString);

    // Another origin (the second service's port) shown in the main view.
    QVERIFY(m_elsewhere.setScenario("site_autorun", QJsonObject{{"actions", intrusion(folders.filePath("elsewhere"))}}));
    g_warnings.clear();
    // The foreign page runs the intrusion actions on load and logs autorun-done when it is
    // through.
    m_window->slot_openurl(m_elsewhere.url("/qt170/"));
    QTRY_VERIFY_WITH_TIMEOUT(logHas(m_elsewhere, "autorun-done"), 60000);

    // The page found both objects and called them; nothing came of it.
    const QStringList called = calledMethods(m_elsewhere);
    // The page did reach and call both objects, so the unchanged state below comes from refusal,
    // not from calls that never ran; if not, the list of calls is printed.
    QVERIFY2(called.contains("bridge.del_download_file") && called.contains("CoreId.addHistoryItem"),
             qPrintable(called.join(' ')));
    QCOMPARE(m_manager->getDownloadPath(), pathBefore);
    QCOMPARE(m_manager->getDownloadSpeedLimit(), limitBefore);
    QCOMPARE(m_manager->findTask(m_task->m_info.id), m_task);
    QVERIFY(QFile::exists(m_task->m_info.savefile));
    QVERIFY(!QDir(folders.filePath("elsewhere")).exists());
    QCOMPARE(m_opened.urls, QList<QUrl>());
    QCOMPARE(storedHistory("intruder"), QString());
    QVERIFY(!toNative.contains(QVariantList{"from the calling page"}));
    // Exactly one refusal warning is expected for each of these two methods.
    QVERIFY2(g_warnings.filter("Page bridge call refused: del_download_file from").size() == 1,
             qPrintable(g_warnings.join('\n')));
    QVERIFY(g_warnings.filter("Page bridge call refused: addHistoryItem from").size() == 1);

    // Back on the site, its page gets the same calls served.
    m_window->handleBackButton();
    // First the site's URL, then its index route, before any command is sent to the page.
    QVERIFY(waitForUrl(m_site.standin().url("/qt170")));
    QVERIFY(waitForUrl("#/index"));
    QTRY_VERIFY_WITH_TIMEOUT(logHas(m_site.standin(), "autorun-done"), 30000);
    int status = 0;
    const QJsonArray served{
        call("bridge", "set_download_path", {folders.path()}),
        call("bridge", "open_browser_url", {"http://127.0.0.1:9/opened"}),
        call("CoreId", "on_toQtString", {"from the site"}),
        call("CoreId", "addHistoryItem", {"owner", "t", "http://127.0.0.1:9/page", "", 0}),
        call("bridge", "del_download_file", {m_task->m_info.id}),
    };
    m_site.standin().httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", served}}).toJson(),
                              &status);
    QCOMPARE(status, 200);
    // The deletion is the last action; the test waits for it before checking what the earlier
    // calls did.
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->findTask("1750000000001"), 30000);
    QCOMPARE(m_manager->getDownloadPath(), folders.path());
    // Only the site's open reaches the handler; the foreign page's open added nothing.
    QCOMPARE(m_opened.urls, QList<QUrl>{QUrl("http://127.0.0.1:9/opened")});
    QVERIFY(toNative.contains(QVariantList{"from the site"}));
    QVERIFY(storedHistory("owner").contains("http://127.0.0.1:9/page"));
}

DLM_TEST_MAIN(TestPageOrigin)
#include "tst_pageorigin.moc"
