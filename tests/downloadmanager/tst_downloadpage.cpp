// End to end under Xvfb: the stand-in site's download page joins a web
// channel carrying the bridge as "bridge", lists a running task with its
// progress and pauses it through its own control.

#include "dlmfixture.h"
#include "dlmpagescript.h"
#include "dlmtestmain.h"

#include "downloadbridge.h"
#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"

#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

// Drives one throttled task through a real web page that finds the bridge on a web channel, so the
// page's list and pause button are checked against the manager's own state.
class TestDownloadPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pageShowsProgressAndPauses();

private:
    DlmFixture fx;
};

void TestDownloadPage::initTestCase()
{
    QVERIFY(fx.start());
    global_api_url = fx.standin().url(QStringLiteral("web_api/"));
}

void TestDownloadPage::pageShowsProgressAndPauses()
{
    // Serves files whose names contain "rated" at the given rate, so the 600000-byte task below is
    // still running when the page is read, as the progress check between 0 and 100 requires.
    QVERIFY(fx.standin().setScenario(
        "media", DlmFixture::json(R"({"rate": 30000, "method": "GET", "match": "rated"})")));
    const QString uid = "page-user";
    DownloadManage manager;
    manager.setUserUid(uid);
    DownloadBridge bridge(&manager);
    // As the main window relays it.
    connect(&manager, &DownloadManage::signal_download_list_change, &bridge, &DownloadBridge::list_change);

    QWebEngineView view;
    QWebChannel channel;
    // The page finds the bridge only by this name, so it must match what the page's script looks
    // up.
    channel.registerObject(QStringLiteral("bridge"), &bridge);
    view.page()->setWebChannel(&channel);
    view.resize(1200, 800);
    view.show();
    view.load(QUrl(fx.standin().url("qt170/index.html#/trans")));

    const DownloadInfo info = fx.task("1730000000001", "page-fid", "rated_page.bin", 600000, uid);
    fx.add(manager, info);
    // With no other task running, the add starts the transfer at once, so the state is checked
    // without waiting.
    QCOMPARE(DlmFixture::stateOf(manager, info.id), State_Downloading);

    const QString row = QStringLiteral("document.querySelector('#trans-list tr[data-task-id=\"%1\"]')").arg(info.id);
    // Yields "state|progress" for the task's row, or an empty string while the page has not drawn
    // it yet, so the retry loop below keeps polling instead of failing on a missing row.
    const QString read = QStringLiteral("(function(){var r=%1;return r?r.getAttribute('data-state')+'|'+r.getAttribute('data-progress'):'';})()").arg(row);
    QString seen;
    // The assignment inside the condition keeps the last reading, so the check after the loop
    // looks at the very value that passed.
    QTRY_VERIFY_WITH_TIMEOUT(
        (seen = runPageScript(view.page(), read)).startsWith(State_Downloading + "|")
            && seen.section('|', 1).toInt() > 0,
        30000);
    QVERIFY(seen.section('|', 1).toInt() < 100);
    QVERIFY(runPageScript(view.page(), QStringLiteral("(function(){var r=%1;return r.textContent;})()").arg(row))
                .contains("rated_page.bin"));

    // The page's own pause control reaches the manager.
    runPageScript(view.page(), QStringLiteral("%1.querySelector('button[data-action=\"stop_download\"]').click()").arg(row));
    // The click travels through the web channel asynchronously, so the manager's state is polled
    // rather than read once.
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(manager, info.id), State_Paused, 10000);
    // The row turns paused only through the list_change relay connected above.
    QTRY_VERIFY_WITH_TIMEOUT(runPageScript(view.page(), read).startsWith(State_Paused + "|"), 10000);
}

DLM_TEST_MAIN(TestDownloadPage)
#include "tst_downloadpage.moc"
