// The player window's reports, start-up limit and pop-ups against the
// stand-in service, under a real X display: a stream that never starts, a
// missing stream, a close before the start, the report and upgrade buttons,
// and the routing of server pop-ups with their buttons and links.
#include "alertb.h"
#include "bridge.h"
#include "dbutils.h"
#include "globals.h"
#include "mpvwidget.h"
#include "playeralert.h"
#include "playertestmain.h"
#include "records.h"
#include "standinprocess.h"
#include "testclip.h"
#include "widget.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrlQuery>
#include <QtTest>

#include <mpv/client.h>


namespace {

// What one window told its owner, in order.
struct Recorder : QObject
{
    // Each handler appends one tag to events in arrival order, so a case can compare the whole
    // sequence at once. A report adds "report:" plus its status and keeps the full info in
    // reports. A link adds "open" and keeps the URL in links. The connections use the Recorder as
    // their context, so they end when it goes out of scope.
    explicit Recorder(Widget *window)
    {
        connect(window, &Widget::sig_video_report, this, [this](MagnetVideo, VideoReportInfo info) {
            events << QStringLiteral("report:") + info.status;
            reports << info;
        });
        connect(window, &Widget::sig_video_player_error, this, [this] { events << QStringLiteral("error"); });
        connect(window, &Widget::widgetClosed, this, [this] { events << QStringLiteral("closed"); });
        connect(window, &Widget::sig_player_message, this, [this](QString m) { events << QStringLiteral("message:") + m; });
        connect(window, &Widget::sig_jump_svip, this, [this] { events << QStringLiteral("svip"); });
        connect(window, &Widget::signal_openurl, this, [this](QString url) {
            events << QStringLiteral("open");
            links << url;
        });
    }

    // Tags in signal order, e.g. {"report:play_error", "error", "closed"} for a stream the service
    // answers with 404.
    QStringList events;
    // Whole report payloads, read for loading_time and error_code1.
    QList<VideoReportInfo> reports;
    // URLs from signal_openurl, in order; the pop-up case parses the last one's query.
    QStringList links;
};

// Gives a record the compact JSON text form that showalert and popupType take.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Keeps one media directory, one service process and one database for all cases. Each case's
// windows are listed in m_windows so that cleanup can delete any that are still alive.
class TestPlayerReports : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void stalledStreamTimesOut();
    void missingStreamReportsError();
    void closeBeforeStart_data();
    void closeBeforeStart();
    void reportButton_data();
    void reportButton();
    void upgradeButtons_data();
    void upgradeButtons();
    void popupType_data();
    void popupType();
    void popupsRouteAndRelay();
    void nativePopupGoneIsMadeAgain();

private:
    QPointer<Widget> newWindow(const QString &fid);
    // As the main window does: the window goes as soon as it reports closing
    // (connected after the recorder, which then still hears the signal).
    void ownerDeletes(const QPointer<Widget> &window)
    {
        // The captured QPointer turns null once the window is deleted, so the later delete in
        // cleanup deletes null, which does nothing.
        connect(window, &Widget::widgetClosed, this, [window] { delete window.data(); });
    }
    // Builds a service video whose address is path on the local service. The uid "u-9" is the
    // value the payment link must carry in popupsRouteAndRelay.
    MagnetVideo video(const QString &path, const QString &fid);
    QString img(const QString &name) const
    {
        // Picture URLs on the service at a fixed 40×20 size, used as the pop-up buttons' icons;
        // name only tells them apart.
        return m_standin.url(QStringLiteral("/img/%1.png?w=40&h=20&c=336699").arg(name));
    }

    QTemporaryDir m_media;
    StandinProcess m_standin;
    DBUtils m_db;
    // Every window newWindow made, guarded so that those already deleted by ownerDeletes read as
    // null.
    QList<QPointer<Widget>> m_windows;
};

void TestPlayerReports::initTestCase()
{
    // The web pop-up finds its page beside the program.
    QVERIFY(QDir::setCurrent(QStringLiteral(QUENLORA_BINARY_DIR)));
    QVERIFY(m_media.isValid());
    // A failing clip build stops the run before the service starts serving that directory.
    const int rc = makeTestClip(m_media.filePath(QStringLiteral("clip.mp4")), 5);
    QCOMPARE(rc, 0);
    QVERIFY(m_standin.start(m_media.path()));
    // The database is set up before any window is handed &m_db.
    m_db.init();
    // Everything the window and its pop-ups reach stays on this machine.
    Quenlora_url = m_standin.url(QStringLiteral("/qt170"));
    global_api_url = m_standin.url(QStringLiteral("/web_api/"));
    // All four playlist badges share one picture on the service.
    global_playlist_free = global_playlist_vip = global_playlist_svip = global_playlist_eternal =
        m_standin.url(QStringLiteral("/img/badge.png"));
}

// Runs after each test function. It deletes the windows still alive and clears the "media"
// scenario, so a stall set by one case does not carry into the next. Override cursors stack, so
// they are popped until none is left.
void TestPlayerReports::cleanup()
{
    for (const QPointer<Widget> &window : std::as_const(m_windows))
        delete window.data();
    m_windows.clear();
    m_standin.clearScenario(QStringLiteral("media"));
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// The fields are set before show() so that the window is complete when it first appears. A 1500 ms
// start-up limit lets a stalled stream fail well inside the tests' 20 s waits. A window that is
// never exposed only gives a warning, and the case goes on.
QPointer<Widget> TestPlayerReports::newWindow(const QString &fid)
{
    auto *window = new Widget;
    window->m_db = &m_db;
    window->m_fid = fid;
    window->m_uid = QStringLiteral("u1");
    window->setStartupTimeout(1500);
    QPointer<Widget> guard(window);
    window->show();
    m_windows << guard;
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("player window not exposed");
    return guard;
}

MagnetVideo TestPlayerReports::video(const QString &path, const QString &fid)
{
    MagnetVideo v;
    v.videourl = m_standin.url(path);
    v.fid = fid;
    v.uid = QStringLiteral("u-9");
    v.phone = QStringLiteral("13800000000");
    v.token = QStringLiteral("tok");
    v.is_playing = true;
    return v;
}

// The "stall" scenario keeps the stream from ever starting. After the 1500 ms limit the window
// reports, signals the error and closes, in that order. The status is still "play_time_out_30"
// even though the limit is 1.5 s, and loading_time stays 0 because nothing was loaded.
void TestPlayerReports::stalledStreamTimesOut()
{
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), QJsonObject{{"stall", true}}));
    QPointer<Widget> window = newWindow(QStringLiteral("fid-stall"));
    Recorder recorder(window);
    ownerDeletes(window);
    window->PlayVideoMagnet(video(QStringLiteral("/media/clip.mp4"), QStringLiteral("fid-stall")), false);

    // The pointer turns null only after widgetClosed has reached ownerDeletes.
    QTRY_VERIFY_WITH_TIMEOUT(!window, 20000);
    QCOMPARE(recorder.events, (QStringList{"report:play_time_out_30", "error", "closed"}));
    QCOMPARE(recorder.reports.first().loading_time, qint64(0));
}

void TestPlayerReports::missingStreamReportsError()
{
    QPointer<Widget> window = newWindow(QStringLiteral("fid-404"));
    Recorder recorder(window);
    ownerDeletes(window);
    // No scenario is set and missing.mp4 is not in the media directory, so the service answers
    // 404.
    window->PlayVideoMagnet(video(QStringLiteral("/media/missing.mp4"), QStringLiteral("fid-404")), false);

    QTRY_VERIFY_WITH_TIMEOUT(!window, 20000);
    QCOMPARE(recorder.events, (QStringList{"report:play_error", "error", "closed"}));
    // The stream's cause, as for a scrambled video, not libmpv's words for
    // the failed load.
    QCOMPARE(recorder.reports.first().error_code1, QStringLiteral("HTTP status 404"));
    // The start-up limit passing later changes nothing.
    QTest::qWait(2000);
    // A wait of 2000 ms passes the 1500 ms limit; a second report or error would make the count
    // larger than 3.
    QCOMPARE(recorder.events.size(), 3);
}

// Only a video started through PlayVideoMagnet reports an early close, with
// "play_time_out_finish". A plain address started through PlayVideo only closes.
void TestPlayerReports::closeBeforeStart_data()
{
    QTest::addColumn<bool>("serviceVideo");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("service video") << true << QStringList{"report:play_time_out_finish", "closed"};
    QTest::newRow("plain address: no report") << false << QStringList{"closed"};
}

void TestPlayerReports::closeBeforeStart()
{
    QFETCH(bool, serviceVideo);
    QFETCH(QStringList, events);
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), QJsonObject{{"stall", true}}));
    QPointer<Widget> window = newWindow(QStringLiteral("fid-early"));
    // A 60 s limit keeps the timeout from firing before the close that comes about 300 ms later.
    window->setStartupTimeout(60000);
    Recorder recorder(window);
    ownerDeletes(window);
    if (serviceVideo)
        window->PlayVideoMagnet(video(QStringLiteral("/media/clip.mp4"), QStringLiteral("fid-early")), false);
    else
        window->PlayVideo(m_standin.url(QStringLiteral("/media/clip.mp4")), false);
    QTest::qWait(300);
    // Starting playback alone emits nothing.
    QVERIFY(recorder.events.isEmpty());

    // A close through the window system, not the title bar's button.
    window->close();
    // close() hides the window at once; the deletion comes later, through widgetClosed.
    QVERIFY(!window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window, 10000);
    QCOMPARE(recorder.events, events);
}

// With no fid the report button stays silent. With a fid it sends the message "reportvideo:" plus
// that fid.
void TestPlayerReports::reportButton_data()
{
    QTest::addColumn<QString>("fid");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("no video") << QString() << QStringList{};
    QTest::newRow("current fid") << QStringLiteral("f-77") << QStringList{"message:reportvideo:f-77"};
}

void TestPlayerReports::reportButton()
{
    QFETCH(QString, fid);
    QFETCH(QStringList, events);
    QPointer<Widget> window = newWindow(fid);
    Recorder recorder(window);
    window->findChild<QToolButton *>(QStringLiteral("reportBtn"))->click();
    QCOMPARE(recorder.events, events);
}

// For each user tag, what the Svip button and the playlist badge emit. Only "free" gets jumpvip
// from the button, while "free" and "eternal" get it from the badge. Any other tag, the empty one
// included, goes to svip from both.
void TestPlayerReports::upgradeButtons_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("fromButton");
    QTest::addColumn<QString>("fromBadge");
    QTest::newRow("free") << "free" << "message:jumpvip" << "message:jumpvip";
    QTest::newRow("eternal") << "eternal" << "svip" << "message:jumpvip";
    QTest::newRow("member") << "member" << "svip" << "svip";
    QTest::newRow("none") << "" << "svip" << "svip";
}

void TestPlayerReports::upgradeButtons()
{
    QFETCH(QString, tag);
    QFETCH(QString, fromButton);
    QFETCH(QString, fromBadge);
    QPointer<Widget> window = newWindow(QStringLiteral("fid-tier"));
    window->setUserTag(tag);
    auto *svip = window->findChild<QToolButton *>(QStringLiteral("Svipbutton"));
    QVERIFY(svip);
    Recorder recorder(window);

    // From full screen, the button first leaves it.
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(window->isFullScreen());
    svip->click();
    QVERIFY(!window->isFullScreen());
    // The badge's click handler is called by name; invokeMethod returns false if no such slot
    // exists.
    QVERIFY(QMetaObject::invokeMethod(window, "slot_playlistImgClicked"));
    QCOMPARE(recorder.events, (QStringList{fromButton, fromBadge}));
}

// A type comes back only when the text is a JSON object whose "popup" is an object holding a
// string "popup_type". A numeric type, a top-level array, text that is not JSON and empty text all
// give an empty string.
void TestPlayerReports::popupType_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("type");
    QTest::newRow("pc183") << R"({"popup":{"popup_type":"pc183"}})" << "pc183";
    QTest::newRow("other") << R"({"code":"SUCCESS","popup":{"popup_type":"pc200","popup_html":"x"}})" << "pc200";
    QTest::newRow("number") << R"({"popup":{"popup_type":183}})" << "";
    QTest::newRow("popup not an object") << R"({"popup":"pc183"})" << "";
    QTest::newRow("no popup") << R"({"popup_type":"pc183"})" << "";
    QTest::newRow("array") << R"([{"popup":{"popup_type":"pc183"}}])" << "";
    QTest::newRow("not JSON") << "pc183" << "";
    QTest::newRow("empty") << "" << "";
}

void TestPlayerReports::popupType()
{
    QFETCH(QString, text);
    QFETCH(QString, type);
    QCOMPARE(Widget::popupType(text), type);
}

void TestPlayerReports::popupsRouteAndRelay()
{
    // A service video that has not started yet: its uid goes into the links.
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), QJsonObject{{"stall", true}}));
    QPointer<Widget> window = newWindow(QStringLiteral("fid-pop"));
    // A 120 s limit keeps the video from starting for the whole case, so its uid stays the one
    // used in the links.
    window->setStartupTimeout(120000);
    window->PlayVideoMagnet(video(QStringLiteral("/media/clip.mp4"), QStringLiteral("fid-pop")), false);
    // The native pop-up exists hidden from construction; the web one is only made by the first
    // record that needs it.
    auto *native = window->findChild<AlertB *>();
    QVERIFY(native);
    QVERIFY(!native->isVisible());
    QVERIFY(!window->findChild<PlayerAlert *>()); // made when first needed
    Recorder recorder(window);

    // Any other kind goes to the web pop-up, which shows once its page is up.
    const QJsonObject webRecord{{"code", "SUCCESS"},
                                {"popup", QJsonObject{{"popup_type", "pc200"}, {"popup_webview", ""},
                                                      {"popup_html", "<p id='offer'>offer</p>"}}}};
    window->showalert(compact(webRecord));
    auto *web = window->findChild<PlayerAlert *>();
    QVERIFY(web);
    // Up to 30 s is allowed because the web pop-up only shows once its page has loaded.
    QTRY_VERIFY_WITH_TIMEOUT(web->isVisible(), 30000);
    QVERIFY(!native->isVisible());
    // A link the page asks for reaches the window's owner unchanged.
    web->bridge()->open_url(m_standin.url(QStringLiteral("/qt170/#/usercneter")));
    QCOMPARE(recorder.events, QStringList{"open"});
    QCOMPARE(recorder.links.last(), m_standin.url(QStringLiteral("/qt170/#/usercneter")));
    QVERIFY(!web->isVisible());

    // Shown again, then a "pc183" record hides it and shows the native one.
    window->showalert(compact(webRecord));
    QTRY_VERIFY_WITH_TIMEOUT(web->isVisible(), 10000);
    // The background button's width and height set the native pop-up's size, which is checked
    // against 420×300 after showing. The other three become the payment, vip and close buttons.
    const QJsonArray buttons{
        QJsonObject{{"button_type", "button_type_background"}, {"button_width", 420}, {"button_height", 300},
                    {"button_icon", img("bg")}},
        QJsonObject{{"button_type", "button_type_alipay"}, {"button_width", 200}, {"button_height", 50},
                    {"button_bottom", 90}, {"button_icon", img("pay")}},
        QJsonObject{{"button_type", "button_type_vip"}, {"button_width", 160}, {"button_height", 40},
                    {"button_bottom", 30}, {"button_icon", img("vip")}},
        QJsonObject{{"button_type", "button_type_close"}, {"button_icon", img("x")}},
    };
    const QJsonObject nativeRecord{
        {"code", "SUCCESS"},
        {"popup", QJsonObject{{"popup_type", "pc183"}, {"popup_package", QJsonObject{{"pkg_id", 31}}},
                              {"popup_buttons", buttons}}}};
    // A "pc183" record shows the native pop-up at once, without waiting for any page, and hides
    // the web one.
    window->showalert(compact(nativeRecord));
    QVERIFY(native->isVisible());
    QVERIFY(!web->isVisible());
    QCOMPARE(native->size(), QSize(420, 300));

    // The payment button: the link with the played video's uid, then the button types.
    recorder.events.clear();
    auto *pay = native->findChild<QPushButton *>(QStringLiteral("actionButton"));
    QVERIFY(pay);
    pay->click();
    // Order matters: the close message comes first, then the link, then the button's own type. The
    // query takes uid from the video, pkg_id from popup_package and pay_method from the button
    // type.
    QCOMPARE(recorder.events, (QStringList{"message:button_type_close", "open", "message:button_type_alipay"}));
    const QUrlQuery query(QUrl(recorder.links.last()).query());
    QCOMPARE(query.queryItemValue(QStringLiteral("uid")), QStringLiteral("u-9"));
    QCOMPARE(query.queryItemValue(QStringLiteral("pkg_id")), QStringLiteral("31"));
    QCOMPARE(query.queryItemValue(QStringLiteral("pay_method")), QStringLiteral("alipay"));
    QVERIFY(!native->isVisible());

    // Another action type only reaches the owner as a message.
    window->showalert(compact(nativeRecord));
    recorder.events.clear();
    native->findChild<QPushButton *>(QStringLiteral("actionButton2"))->click();
    // The vip button gives the close message and its type, but opens no link.
    QCOMPARE(recorder.events, (QStringList{"message:button_type_close", "message:button_type_vip"}));

    // Another kind hides the native one.
    window->showalert(compact(nativeRecord));
    QVERIFY(native->isVisible());
    window->showalert(compact(webRecord));
    QVERIFY(!native->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(web->isVisible(), 10000);
}

// The native pop-up may go away under the window (its own close or clean-up):
// the window must neither touch it nor delete it again, and makes a new one.
void TestPlayerReports::nativePopupGoneIsMadeAgain()
{
    QPointer<Widget> window = newWindow(QStringLiteral("fid-gone"));
    QPointer<AlertB> first = window->findChild<AlertB *>();
    QVERIFY(first);
    // The pop-up is deleted behind the window's back. Its child entry goes with it, so findChild
    // finds none.
    delete first.data();
    QVERIFY(!window->findChild<AlertB *>());

    Recorder recorder(window);
    const QJsonArray buttons{QJsonObject{{"button_type", "button_type_close"}}};
    // No "code" key here: a "pc183" popup alone is enough to show it.
    window->showalert(compact(QJsonObject{{"popup", QJsonObject{{"popup_type", "pc183"}, {"popup_buttons", buttons}}}}));
    auto *again = window->findChild<AlertB *>();
    QVERIFY(again);
    QVERIFY(again->isVisible());
    again->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
    QCOMPARE(recorder.events, QStringList{"message:button_type_close"});
    // Its keys still reach the window's key table.
    auto *pause = window->findChild<QToolButton *>(QStringLiteral("MediaPauseBtn"));
    const bool paused = pause->isChecked();
    QTest::keyClick(again, Qt::Key_Space);
    QCOMPARE(pause->isChecked(), !paused);
    // Calling cleanup here deletes the window. The framework's own cleanup afterwards finds
    // m_windows empty.
    cleanup();
    QVERIFY(!window);
}

QUENLORA_PLAYER_TEST_MAIN(TestPlayerReports)

#include "tst_playerreports.moc"
