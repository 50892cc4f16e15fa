// The main window's own rules with the real player window, download manager
// and page bridge, against the stand-in: one player window at a time and its
// release, the play gate of the video answers, the relays to the download
// page, the deferred hand-overs and the one poll thread.
#include "downloadbridge.h"
#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"
#include "mainwindow.h"
#include "records.h"
#include "standinprocess.h"
#include "widget.h"

#include <QApplication>
#include <QPointer>
#include <QWebChannel>
#include <QtTest>

#include <clocale>

namespace {

QList<Widget *> playerWindows()
{
    QList<Widget *> found;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *player = qobject_cast<Widget *>(w))
            found.append(player);
    }
    return found;
}

DownloadBridge *bridgeOf(MainWindow &window)
{
    auto *channel = window.findChild<QWebChannel *>();
    return channel ? qobject_cast<DownloadBridge *>(channel->registeredObjects().value("bridge")) : nullptr;
}

QString magnetMessage(const QString &fid, bool isPlay)
{
    const QString params = QStringLiteral("token=tk&fid=%1&phone=138&uid=u1&filename=%1.mp4&btih=AB&filesize=100").arg(fid);
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "magnet_file"}, {"path", "/p"}, {"isPlay", isPlay},
                                                       {"params", params}})
                                 .toJson(QJsonDocument::Compact));
}

// The fids of the statistics reports of one event, in order.
QStringList reportedFids(const StandinProcess &standin, const QString &status)
{
    QStringList fids;
    for (const QJsonValue &request : standin.requests()) {
        const QJsonObject body = request.toObject().value("body").toObject();
        if (request.toObject().value("kind").toString() != "stats" || body.value("status").toString() != status)
            continue;
        QString fid;
        for (const QJsonValue &header : body.value("headers").toArray()) {
            if (header.toObject().value("key").toString() == "X-Standin-Fid")
                fid = header.toObject().value("value").toString();
        }
        fids.append(fid);
    }
    return fids;
}

} // namespace

class TestMainWindowRoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void playerHosting();
    void answerForAnEarlierPlayIsDropped();
    void playerMessages_data();
    void playerMessages();
    void downloadPageRelays();
    void deferredAddAndOpen();
    void onePollThread();
    void downloadPageKeepsToken();

private:
    StandinProcess m_standin;
    QTemporaryDir m_media;
    QString m_sampleUrl;
};

void TestMainWindowRoad::initTestCase()
{
    QVERIFY(m_media.isValid());
    QCOMPARE(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                          "-t", "30", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                          m_media.filePath("sample.mp4")}),
             0);
    QVERIFY(m_standin.start(m_media.path()));
    global_api_url = m_standin.url("web_api/");
    global_stats_url = m_standin.url("access_data/");
    global_official_url = m_standin.baseUrl();
    m_sampleUrl = m_standin.url("media/sample.mp4");
}

void TestMainWindowRoad::init()
{
    QVERIFY(m_standin.reset());
}

// The program leaves its player window open at exit; a test does not.
void TestMainWindowRoad::cleanup()
{
    qDeleteAll(playerWindows());
}

void TestMainWindowRoad::playerHosting()
{
    MainWindow window;
    QVERIFY(playerWindows().isEmpty());

    // A play address makes the window; a second one reuses it.
    window.on_toQtString(m_sampleUrl);
    QCOMPARE(playerWindows().size(), 1);
    QPointer<Widget> first = playerWindows().at(0);
    QVERIFY(first->isVisible());
    QVERIFY(first->m_db);
    window.on_toQtString(m_sampleUrl);
    QCOMPARE(playerWindows(), QList<Widget *>{first.data()});

    // A reset leaves exactly one window, a new one, shown.
    window.onWidgetReset();
    QTRY_VERIFY(first.isNull());
    QCOMPARE(playerWindows().size(), 1);
    QPointer<Widget> second = playerWindows().at(0);
    QVERIFY(second->isVisible());
    QVERIFY(second->m_db);

    // Closed by the user: the window reports it from its own code and goes
    // once that has returned; the next play makes a fresh one.
    window.on_toQtString(m_sampleUrl);
    QVERIFY(second->close());
    QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), 10000);
    QVERIFY(playerWindows().isEmpty());
    window.on_toQtString(m_sampleUrl);
    QCOMPARE(playerWindows().size(), 1);
    QVERIFY(playerWindows().at(0)->m_db);
}

void TestMainWindowRoad::answerForAnEarlierPlayIsDropped()
{
    // Both answers come after the second play was asked for.
    QVERIFY(m_standin.setScenario("cloud/get_video_url", QJsonObject{{"hang", 1.5}}));
    MainWindow window;
    window.on_toQtString(magnetMessage("fid-a", true));
    QTest::qWait(600);
    window.on_toQtString(magnetMessage("fid-b", true));
    // Too soon after the last one: dropped.
    window.on_toQtString(magnetMessage("fid-c", true));

    QTRY_COMPARE_WITH_TIMEOUT(reportedFids(m_standin, "play_enter_player"), QStringList{"fid-b"}, 20000);
    QCOMPARE(m_standin.apiRequests("cloud/get_video_url").size(), 2);
    QCOMPARE(reportedFids(m_standin, "play_click_analyze").size(), 2);
    QCOMPARE(playerWindows().size(), 1);
    QCOMPARE(playerWindows().at(0)->m_fid, QString("fid-b"));
    QCOMPARE(playerWindows().at(0)->m_uid, QString("u1"));
    // Wait for the first answer too: it must not reach the player.
    QTest::qWait(1000);
    QCOMPARE(reportedFids(m_standin, "play_enter_player"), QStringList{"fid-b"});
    QCOMPARE(global_phone, QString("138"));
}

void TestMainWindowRoad::playerMessages_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("vip");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<bool>("forward");

    QTest::newRow("jumpvip") << "jumpvip" << true << false << true;
    QTest::newRow("report of a video") << "reportvideo:1003" << false << true << true;
    QTest::newRow("any other text") << "button_type_alipay" << false << true << false;
    QTest::newRow("prefix is case-sensitive") << "ReportVideo:1" << false << true << false;
}

void TestMainWindowRoad::playerMessages()
{
    QFETCH(QString, message);
    MainWindow window;
    DownloadBridge *bridge = bridgeOf(window);
    QVERIFY(bridge);
    QSignalSpy vip(bridge, &DownloadBridge::jump_vip);
    QSignalSpy report(bridge, &DownloadBridge::report_message);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.hide();

    window.slot_player_message(message);
    QTEST(vip.size() == 1, "vip");
    // The page's own navigations are reported too (with Qt 6.8 the first one
    // comes while the window is shown): only the player's message counts.
    int reports = 0;
    for (const QList<QVariant> &args : report) {
        const QString text = args.at(0).toString();
        reports += text == message ? 1 : 0;
        QVERIFY2(text == message || text.startsWith("iframechangeurl:"), qPrintable(text));
    }
    QTEST(reports == 1, "reported");
    QTEST(window.isVisible(), "forward");
}

void TestMainWindowRoad::downloadPageRelays()
{
    MainWindow window;
    DownloadBridge *bridge = bridgeOf(window);
    QVERIFY(bridge);
    QStringList heard;
    QList<QVariantList> alerts;
    connect(bridge, &DownloadBridge::jump_downloading, this, [&heard] { heard << "jump_downloading"; });
    connect(bridge, &DownloadBridge::jump_downloaded, this, [&heard] { heard << "jump_downloaded"; });
    connect(bridge, &DownloadBridge::list_change, this, [&heard] { heard << "list_change"; });
    connect(bridge, &DownloadBridge::jump_feedback, this, [&heard] { heard << "jump_feedback"; });
    connect(bridge, &DownloadBridge::jump_svip, this, [&heard] { heard << "jump_svip"; });
    connect(bridge, &DownloadBridge::player_error, this, [&heard] { heard << "player_error"; });
    connect(bridge, &DownloadBridge::report_message, this, [&heard](QString m) { heard << "report:" + m; });
    connect(bridge, &DownloadBridge::alert_sig, this,
            [&heard, &alerts](QString popup, QString uid, QString phone, QString fid, QString homeurl) {
                heard << "alert_sig";
                alerts << QVariantList{popup, uid, phone, fid, homeurl};
            });

    // The manager's notice reaches the page through the main window.
    auto *manager = window.findChild<DownloadManage *>();
    QVERIFY(manager);
    emit manager->signal_download_alert_sig("{\"p\":1}", "u", "138", "f", "http://home/");
    QCOMPARE(heard, (QStringList{"jump_downloading", "alert_sig"}));
    QCOMPARE(alerts.at(0), (QVariantList{"{\"p\":1}", "u", "138", "f", "http://home/"}));

    heard.clear();
    window.slot_jump_downloaded();
    window.slot_download_list_change();
    window.slot_jump_feedback();
    window.slot_jump_svip();
    window.slot_video_player_error();
    // A store notice waits until a document of the site hears it; no page
    // has joined here.
    window.slot_report_down_message("done:1");
    QCOMPARE(heard, (QStringList{"jump_downloaded", "list_change", "jump_feedback", "jump_svip", "player_error"}));
    QVERIFY(window.isVisible());

    // The download manager's own signals reach the page the same way.
    heard.clear();
    emit manager->jump_downloading();
    emit manager->signal_download_list_change();
    emit manager->report_message("x");
    QCOMPARE(heard, (QStringList{"jump_downloading", "list_change"})); // the notice is held, as above
}

void TestMainWindowRoad::deferredAddAndOpen()
{
    MainWindow window;
    auto *manager = window.findChild<DownloadManage *>();
    QVERIFY(manager);
    manager->setUserUid("u1");

    DownloadInfo info;
    info.fid = "deferred";
    info.uid = "u1";
    info.filename = "deferred.mp4";
    info.videourl = m_sampleUrl;
    info.state = State_Start;
    info.is_default_path = true;
    DownloadInfo second = info;
    info.id = "1700000000001";
    second.id = "1700000000002";
    second.fid = "deferred-2";

    // Handed over later, each after its own delay; the manager's spacing then
    // drops the second, which follows 100 ms after the first.
    window.slot_add_download(info);
    QVERIFY(!manager->findTask(info.id));
    QTest::qWait(100);
    window.slot_add_download(second);
    QTRY_VERIFY_WITH_TIMEOUT(manager->findTask(info.id), 10000);
    QTest::qWait(700);
    QVERIFY(!manager->findTask(second.id));

    // A finished file the manager asks to play: played later in a player window.
    SimpleVideo video;
    video.videourl = m_sampleUrl;
    video.fid = "local";
    video.filename = "local.mp4";
    video.isPlay = true;
    window.slot_open_download_video(video, false);
    QVERIFY(playerWindows().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(playerWindows().size(), 1, 10000);
    QPointer<Widget> first = playerWindows().at(0);
    QCOMPARE(first->m_fid, QString("local"));

    // With a reset the open window goes at once and a new one plays it.
    window.slot_open_download_video(video, true);
    QTRY_VERIFY(first.isNull());
    QCOMPARE(playerWindows().size(), 1);
    QVERIFY(playerWindows().at(0)->isVisible());
}

void TestMainWindowRoad::onePollThread()
{
    // Stopping the poll from the wrong thread would warn here.
    QTest::failOnWarning(QRegularExpression("Timers cannot be stopped|Destroyed while thread"));
    {
        MainWindow window;
        for (int i = 0; i < 3; ++i)
            window.slot_GetUserInfo(QString(), QString());
        window.slot_GetUserInfo("tk", "u1");
        QTRY_VERIFY_WITH_TIMEOUT(!m_standin.apiRequests("user/get_user_status_client").isEmpty(), 10000);
        QCOMPARE(window.findChildren<QThread *>().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!m_standin.apiRequests("global/get_popups_client").isEmpty(), 10000);
    }
}

void TestMainWindowRoad::downloadPageKeepsToken()
{
    MainWindow window;
    window.slot_GetUserInfo("tk", "u1");
    auto *manager = window.findChild<DownloadManage *>();
    QVERIFY(manager);

    const auto lastStatusToken = [this] {
        const QJsonArray sent = m_standin.apiRequests("user/get_user_status_client");
        return sent.isEmpty() ? QString("<none>") : sent.last().toObject().value("body").toObject().value("token").toString();
    };
    // The download page names the same user without a token.
    emit manager->signal_update_user_info(QString(), "u1");
    m_standin.reset();
    window.slot_update_status();
    QTRY_COMPARE_WITH_TIMEOUT(lastStatusToken(), QString("tk"), 10000);

    // Another user without a token: the old user's token must not follow.
    emit manager->signal_update_user_info(QString(), "u2");
    m_standin.reset();
    window.slot_update_status();
    QTRY_COMPARE_WITH_TIMEOUT(lastStatusToken(), QString(), 10000);
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    registerRecordTypes();
    TestMainWindowRoad tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_mainwindowroad.moc"
