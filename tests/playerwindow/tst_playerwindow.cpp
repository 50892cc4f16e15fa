// The player window against the stand-in service, under a real X display:
// plain, header-requiring and scrambled streams, the last position and the
// cover on close, episode switching, errors and the kept volume.
#include "dbutils.h"
#include "globals.h"
#include "mpvwidget.h"
#include "playeralert.h"
#include "playertestmain.h"
#include "records.h"
#include "standinprocess.h"
#include "testclip.h"
#include "widget.h"
#include "windowfocus.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

const QString TestHeaderKey = QStringLiteral("X-Quenlora-Test");
const QString TestHeaderValue = QStringLiteral("abc123");

QJsonArray testHeaders()
{
    return QJsonArray{QJsonObject{{"key", TestHeaderKey}, {"value", TestHeaderValue}},
                      QJsonObject{{"key", "Authorization"}, {"value", "Bearer token-1"}}};
}

// Where the window keeps its close-time cover pictures, one <fid>.png each; the tests read this
// folder and empty it.
QString coverFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/videocut_cache");
}

MpvWidget *surfaceOf(Widget *window)
{
    return window->findChild<MpvWidget *>(QStringLiteral("openGLWidget_videoDisplay"));
}

// mpv's playback position in seconds, read from the video surface. It moves before the time label
// shows it.
double timePos(Widget *window)
{
    return surfaceOf(window)->getProperty(QStringLiteral("time-pos")).toDouble();
}

// The position as the window itself shows it, in whole seconds.
int shownSeconds(Widget *window)
{
    const QString text = window->findChild<QLabel *>(QStringLiteral("label_current_Time"))->text();
    const QTime time = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    // A label that does not parse counts as 0; for example, 00:00:14 gives 14000 ms, which is 14.
    return time.isValid() ? time.msecsSinceStartOfDay() / 1000 : 0;
}

// Follows one window's reports.
struct Watch
{
    // The spies are attached here, so only signals after construction are counted: make the Watch
    // before starting play.
    explicit Watch(Widget *window)
        : reports(window, &Widget::sig_video_report), closed(window, &Widget::widgetClosed),
          errors(window, &Widget::sig_video_player_error)
    {
    }

    int count(const QString &status) const
    {
        int n = 0;
        // Argument 1 of each report carries the VideoReportInfo; statuses such as play_success and
        // play_error are matched by text.
        for (const QList<QVariant> &args : reports)
            n += args.at(1).value<VideoReportInfo>().status == status ? 1 : 0;
        return n;
    }

    // Only valid once at least one report has arrived.
    VideoReportInfo last() const { return reports.last().at(1).value<VideoReportInfo>(); }

    QSignalSpy reports;
    QSignalSpy closed;
    QSignalSpy errors;
};

// The user pauses right after the load, before the first frame.
void pauseAtOnce(Widget *window)
{
    auto *pause = window->findChild<QToolButton *>(QStringLiteral("MediaPauseBtn"));
    pause->click();
    QVERIFY(pause->isChecked());
}

// Counts the paint events that reach each widget of one window, and where
// the window itself was painted.
class PaintCounter : public QObject
{
public:
    // The filter is on the whole application, so paints of every child widget are seen before they
    // are delivered.
    explicit PaintCounter(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~PaintCounter() override { stop(); }
    void stop() { qApp->removeEventFilter(this); }

    QHash<const QWidget *, int> counts() const { return m_counts; }
    QRegion windowPainted() const { return m_windowPainted; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            // Regions painted on the window itself are collected so a test can check them against
            // the picture's rectangle.
            if (widget == m_window)
                m_windowPainted += static_cast<QPaintEvent *>(event)->region();
            // Paints of the window and all its descendants are counted per widget; paints of other
            // top-level windows are ignored.
            if (widget == m_window || m_window->isAncestorOf(widget))
                ++m_counts[widget];
        }
        // Returning false lets each paint through unchanged: the counter only observes.
        return false;
    }

private:
    QWidget *m_window;
    QHash<const QWidget *, int> m_counts;
    QRegion m_windowPainted;
};

} // namespace

class TestPlayerWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void playsStreams_data();
    void playsStreams();
    void titleAndGeometry_data();
    void titleAndGeometry();
    void webPopupMadeWhenNeeded();
    void lastPositionAndCover();
    void switchLeavesPositionBehind();
    void newLoadIntoPlayingWindow();
    void errorClosesOnce_data();
    void errorClosesOnce();
    void unusableFidStoresNothing_data();
    void unusableFidStoresNothing();
    void lastVolumeSurvives();
    void volumeCarriesToNextWindow();
    void fullScreenRoundTrip();
    void playlistRequests_data();
    void playlistRequests();
    void freeBadge_data();
    void freeBadge();
    void speedMenuAndMuteKey();
    void framesRepaintOnlyTheVideo();

private:
    Widget *newWindow(const QString &fid, const QString &uid);
    MagnetVideo video(const QString &fid, const QString &path, bool scrambled, const QJsonArray &headers = {});
    QJsonArray mediaRequests(const QString &path);

    QTemporaryDir m_media;
    StandinProcess m_standin;
    DBUtils m_db;
    // QPointer, so windows that were already deleted, for example by a widgetClosed handler, come
    // out null and cleanup skips them.
    QList<QPointer<Widget>> m_windows;
};

void TestPlayerWindow::initTestCase()
{
    QVERIFY(m_media.isValid());
    // The single clip every stream test serves; later checks rely on its 20 s length and its 320 x
    // 240 size.
    const int rc = makeTestClip(m_media.filePath(QStringLiteral("clip.mp4")), 20, {"-g", "25"});
    QCOMPARE(rc, 0);
    QVERIFY(m_standin.start(m_media.path()));
    // Every window's episode panel fetches its tier banner: from the stand-in.
    global_playlist_free = m_standin.url("/cloud/2025/121/free_img.png");
    global_playlist_vip = m_standin.url("/cloud/2025/121/member_img.png");
    global_playlist_svip = m_standin.url("/cloud/2025/122/supreme_img.png");
    global_playlist_eternal = m_standin.url("/cloud/2025/122/eternal_img.png");
    // One position store for all windows. Each window gets a pointer to it in newWindow, so it has
    // to outlive every window.
    m_db.init();
}

void TestPlayerWindow::cleanup()
{
    for (const QPointer<Widget> &window : std::as_const(m_windows))
        delete window.data();
    m_windows.clear();
    m_standin.clearScenario(QStringLiteral("media"));
    m_standin.reset();
}

Widget *TestPlayerWindow::newWindow(const QString &fid, const QString &uid)
{
    auto *window = new Widget;
    // The store, fid and user are set before the window is shown or plays anything.
    window->m_db = &m_db;
    window->m_fid = fid;
    window->m_uid = uid;
    window->show();
    m_windows << window;
    // A warning rather than a failure: this helper returns a value, and QVERIFY can only be used
    // in a function returning void.
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("player window not exposed");
    return window;
}

MagnetVideo TestPlayerWindow::video(const QString &fid, const QString &path, bool scrambled, const QJsonArray &headers)
{
    MagnetVideo v;
    v.videourl = m_standin.url(path);
    v.is_enc = scrambled;
    v.headers = headers;
    v.fid = fid;
    // The video always names u1. lastPositionAndCover shows that the window's own m_uid decides
    // whose position is used: a u2 window with this same video starts at the beginning.
    v.uid = QStringLiteral("u1");
    v.filesize = QFileInfo(m_media.filePath(QStringLiteral("clip.mp4"))).size();
    v.is_playing = true;
    return v;
}

QJsonArray TestPlayerWindow::mediaRequests(const QString &path)
{
    QJsonArray matching;
    const QJsonArray all = m_standin.requests();
    for (const QJsonValue &value : all) {
        const QJsonObject request = value.toObject();
        if (request.value("kind").toString() == "media" && request.value("path").toString().startsWith(path))
            matching.append(request);
    }
    return matching;
}

void TestPlayerWindow::playsStreams_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("scrambled");
    QTest::addColumn<bool>("withHeaders");
    QTest::newRow("plain") << "/media/clip.mp4" << false << false;
    QTest::newRow("headers required") << "/media/clip.mp4" << false << true;
    QTest::newRow("scrambled with headers") << "/media-x/clip.mp4" << true << true;
}

void TestPlayerWindow::playsStreams()
{
    QFETCH(QString, path);
    QFETCH(bool, scrambled);
    QFETCH(bool, withHeaders);

    if (withHeaders) {
        QVERIFY(m_standin.setScenario(QStringLiteral("media"),
            QJsonObject{{"require_header", QJsonObject{{"key", TestHeaderKey}, {"value", TestHeaderValue}}}}));
    }

    Widget *window = newWindow(QStringLiteral("fid-play"), QStringLiteral("u1"));
    Watch watch(window);
    window->PlayVideoMagnet(video(QStringLiteral("fid-play"), path, scrambled,
                                  withHeaders ? testHeaders() : QJsonArray()), false);

    // The count is compared with exactly 1, so a second play_success would make this wait time
    // out.
    QTRY_COMPARE_WITH_TIMEOUT(watch.count(QStringLiteral("play_success")), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(timePos(window) >= 1.0, 15000);

    // The display follows playback: the clip is 320 x 240, 20 s long.
    auto *current = window->findChild<QLabel *>(QStringLiteral("label_current_Time"));
    auto *total = window->findChild<QLabel *>(QStringLiteral("label_Total_Time"));
    auto *resolution = window->findChild<QLabel *>(QStringLiteral("ResoltionLabel"));
    QTRY_VERIFY(current->text() != QStringLiteral("00:00:00"));
    QCOMPARE(total->text(), QStringLiteral("00:00:20"));
    // A height of 240 is shown in the 360P class.
    QCOMPARE(resolution->text(), QStringLiteral("360P"));
    QCOMPARE(watch.last().video_width, qint64(320));
    QCOMPARE(watch.last().video_height, qint64(240));
    QCOMPARE(watch.closed.size(), 0);
    QCOMPARE(watch.errors.size(), 0);

    const QJsonArray requests = mediaRequests(path);
    QVERIFY(!requests.isEmpty());
    bool ranged = false;
    for (const QJsonValue &value : requests) {
        const QJsonObject request = value.toObject();
        if (withHeaders) {
            QCOMPARE(StandinProcess::header(request, TestHeaderKey), TestHeaderValue);
            QCOMPARE(StandinProcess::header(request, u"Authorization"), QStringLiteral("Bearer token-1"));
        }
        // Any one request with a bytes= Range header is enough to count as ranged.
        ranged = ranged || StandinProcess::header(request, u"Range").startsWith(QStringLiteral("bytes="));
    }
    // The stream protocol always reads in ranges.
    if (scrambled)
        QVERIFY(ranged);
}

void TestPlayerWindow::titleAndGeometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("50 characters") << QString(50, QLatin1Char('x')) << QString(50, QLatin1Char('x'));
    // Names longer than 50 characters are cut to 47 plus three dots, 50 in all; exactly 50 stays
    // whole.
    QTest::newRow("51 characters") << QString(51, QLatin1Char('y')) << QString(47, QLatin1Char('y')) + "...";
}

void TestPlayerWindow::titleAndGeometry()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    auto *window = new Widget;
    m_windows << window;
    window->setFilename(name);
    auto *titleBar = window->findChild<QWidget *>(QStringLiteral("titleBar"));
    QVERIFY(titleBar);
    auto *title = titleBar->findChild<QLabel *>();
    QVERIFY(title);
    QCOMPARE(title->text(), shown);

    // 80 % of the primary screen, centred, 20 px from the top.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QRect geometry = window->geometry();
    // For example, on a 1920 x 1080 screen the window is 1536 x 864 at x = (1920 - 1536) / 2 =
    // 192.
    QCOMPARE(geometry.width(), int(screen.width() * 0.8));
    QCOMPARE(geometry.height(), int(screen.height() * 0.8));
    QCOMPARE(geometry.x(), (screen.width() - geometry.width()) / 2);
    QCOMPARE(geometry.y(), 20);
}

void TestPlayerWindow::webPopupMadeWhenNeeded()
{
    // The web pop-up is a whole browser view: a new window does not build it
    // before the first frame, only when a pop-up first needs it.
    auto *window = new Widget;
    m_windows << window;
    QVERIFY(!window->findChild<PlayerAlert *>());
    window->showalert(QStringLiteral(R"({"popup":{"popup_type":"pc1","popup_html":"<p>x</p>"}})"));
    auto *alert = window->findChild<PlayerAlert *>();
    QVERIFY(alert);
    // The alert is centred on the player window.
    QCOMPARE(alert->geometry().center(), window->geometry().center());
    window->showalert(QStringLiteral(R"({"popup":{"popup_type":"pc1","popup_html":"<p>y</p>"}})"));
    // A second pop-up reuses the same alert instead of making another.
    QCOMPARE(window->findChildren<PlayerAlert *>().size(), 1);
}

void TestPlayerWindow::lastPositionAndCover()
{
    const QString fid = QStringLiteral("fid-resume");
    const QString cover = coverFolder() + "/" + fid + ".png";

    // First window: play, go to 14 s, close with the close button.
    QPointer<Widget> first = newWindow(fid, QStringLiteral("u1"));
    Watch watch(first);
    first->PlayVideoMagnet(video(fid, "/media/clip.mp4", false), false);
    QTRY_COMPARE_WITH_TIMEOUT(watch.count(QStringLiteral("play_success")), 1, 30000);
    // The slot takes milliseconds: 14000 is the 14 s the label check below waits for.
    QVERIFY(QMetaObject::invokeMethod(first, "position_seek", Q_ARG(int, 14000)));
    QTRY_VERIFY_WITH_TIMEOUT(shownSeconds(first) >= 14, 15000);

    auto *closeButton = first->findChild<QToolButton *>(QStringLiteral("closeBtn"));
    QVERIFY(closeButton);
    closeButton->click();
    // The window is hidden at once on the click, while widgetClosed may come later, hence the
    // QTRY.
    QVERIFY(first->isHidden());
    QTRY_COMPARE(watch.closed.size(), 1);
    delete first.data();
    QVERIFY(!first);

    const qint64 stored = m_db.getLastPlayTime(fid, QStringLiteral("u1"));
    // Between 14 s and the clip's 20 s, because playback went on between the seek and the close.
    QVERIFY2(stored >= 14 && stored <= 20, qPrintable(QString::number(stored)));

    // The cover fits 400 x 300 with one side at the limit and shows the picture.
    QImage image(cover);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() <= 400 && image.height() <= 300);
    // Scaled with its shape kept, so at least one side reaches the limit.
    QVERIFY(image.width() == 400 || image.height() == 300);
    bool lit = false;
    // Every fourth pixel in both directions is sampled for a grey value above 60, so an all-black
    // cover fails.
    for (int y = 0; y < image.height() && !lit; y += 4) {
        for (int x = 0; x < image.width() && !lit; x += 4)
            lit = qGray(image.pixel(x, y)) > 60;
    }
    QVERIFY(lit);

    // The same fid and user start where the first window stopped. Paused
    // from the start, only the restoring seek can move the position.
    Widget *second = newWindow(fid, QStringLiteral("u1"));
    Watch resumed(second);
    second->PlayVideoMagnet(video(fid, "/media/clip.mp4", false), false);
    pauseAtOnce(second);
    QTRY_COMPARE_WITH_TIMEOUT(resumed.count(QStringLiteral("play_success")), 1, 30000);
    // The seek position may fall up to half a second short of the stored whole seconds, and the
    // label may read one second less.
    QTRY_VERIFY_WITH_TIMEOUT(timePos(second) >= double(stored) - 0.5, 15000);
    QTRY_VERIFY(shownSeconds(second) >= int(stored) - 1);

    // Another user of the same file starts at the beginning: once playing on,
    // it is seen early in the clip, which a seek to the stored place would
    // have passed already.
    Widget *other = newWindow(fid, QStringLiteral("u2"));
    Watch fresh(other);
    other->PlayVideoMagnet(video(fid, "/media/clip.mp4", false), false);
    pauseAtOnce(other);
    QTRY_COMPARE_WITH_TIMEOUT(fresh.count(QStringLiteral("play_success")), 1, 30000);
    other->findChild<QToolButton *>(QStringLiteral("MediaPauseBtn"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(timePos(other) >= 1.0, 15000);
    QVERIFY(timePos(other) < double(stored) - 3);
}

void TestPlayerWindow::switchLeavesPositionBehind()
{
    const QString before = QStringLiteral("fid-before");
    const QString after = QStringLiteral("fid-after");
    Widget *window = newWindow(before, QStringLiteral("u1"));
    Watch watch(window);
    QSignalSpy switched(window, &Widget::sig_switch_video);
    QSignalSpy lists(window, &Widget::sig_get_playlist_info);

    window->PlayVideoMagnet(video(before, "/media/clip.mp4", false), false);
    QTRY_COMPARE_WITH_TIMEOUT(watch.count(QStringLiteral("play_success")), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(shownSeconds(window) >= 2, 15000);

    // Arguments are the next fid, its folder, its file name and its size.
    QVERIFY(QMetaObject::invokeMethod(window, "playlistItemClicked", Q_ARG(QString, after),
                                      Q_ARG(QString, QStringLiteral("/folder")),
                                      Q_ARG(QString, QStringLiteral("next.mp4")), Q_ARG(int64_t, 1000)));
    QCOMPARE(switched.size(), 1);
    QCOMPARE(switched.first().first().toString(), after);
    // Switching asks for three playlists in the order three, like, all, the same order as
    // playlistRequests with a folder.
    QCOMPARE(lists.size(), 3);
    QCOMPARE(lists.at(0).at(2).toString(), QStringLiteral("three"));
    QCOMPARE(lists.at(1).at(2).toString(), QStringLiteral("like"));
    QCOMPARE(lists.at(2).at(2).toString(), QStringLiteral("all"));
    // The outgoing video's position and cover are saved at the switch itself, before any address
    // for the next one arrives.
    QVERIFY(m_db.getLastPlayTime(before, QStringLiteral("u1")) >= 2);
    QVERIFY(QFileInfo::exists(coverFolder() + "/" + before + ".png"));

    // The address of the next episode never comes; the user closes.
    window->findChild<QToolButton *>(QStringLiteral("closeBtn"))->click();
    QTRY_COMPARE(watch.closed.size(), 1);
    QCOMPARE(watch.count(QStringLiteral("play_error")), 0);
    // The windows are deleted here, so any saving done on close is finished before checking that
    // nothing was stored for the next fid.
    cleanup();

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Error fetching lastPlayTime: ")));
    QCOMPARE(m_db.getLastPlayTime(after, QStringLiteral("u1")), qint64(0));
    QVERIFY(!QFileInfo::exists(coverFolder() + "/" + after + ".png"));
}

void TestPlayerWindow::newLoadIntoPlayingWindow()
{
    Widget *window = newWindow(QStringLiteral("fid-first"), QStringLiteral("u1"));
    Watch watch(window);
    window->PlayVideoMagnet(video(QStringLiteral("fid-first"), "/media/clip.mp4", false, testHeaders()), false);
    QTRY_COMPARE_WITH_TIMEOUT(watch.count(QStringLiteral("play_success")), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(timePos(window) >= 1.0, 15000);

    // The main window may hand a playing window another video: the end of
    // the replaced file is no failure.
    window->m_fid = QStringLiteral("fid-second");
    window->PlayVideoMagnet(video(QStringLiteral("fid-second"), "/media-x/clip.mp4", true), false);
    // The position label is reset at once by the new load, before any frame of the new video.
    QCOMPARE(shownSeconds(window), 0);
    QTRY_VERIFY_WITH_TIMEOUT(shownSeconds(window) >= 2, 15000);
    QVERIFY(!mediaRequests("/media-x/clip.mp4").isEmpty());

    // The ?v=2 query makes this path differ from the first load's, so its requests can be told
    // apart, while /media/clip.mp4 still matches both.
    window->PlayVideoMagnet(video(QStringLiteral("fid-second"), "/media/clip.mp4?v=2", false), false);
    QCOMPARE(shownSeconds(window), 0);
    QTRY_VERIFY_WITH_TIMEOUT(shownSeconds(window) >= 2, 15000);

    // The first video's request headers stayed with it.
    const QJsonArray plain = mediaRequests("/media/clip.mp4?v=2");
    QVERIFY(!plain.isEmpty());
    for (const QJsonValue &request : plain)
        QVERIFY(!StandinProcess::hasHeader(request.toObject(), TestHeaderKey));
    // The first of all /media/clip.mp4 requests belongs to the first load, which carried the test
    // header.
    QVERIFY(StandinProcess::hasHeader(mediaRequests("/media/clip.mp4").first().toObject(), TestHeaderKey));
    QCOMPARE(watch.closed.size(), 0);
    QCOMPARE(watch.errors.size(), 0);
    QVERIFY(window->isVisible());

    // Only the latest play keeps a start-up watch.
    int watches = 0;
    // A start-up watch is any active child timer with a 30-second interval. Exactly one shows that
    // earlier loads did not leave theirs running.
    const auto timers = window->findChildren<QTimer *>();
    for (QTimer *timer : timers)
        watches += (timer->isActive() && timer->interval() == 30000) ? 1 : 0;
    QCOMPARE(watches, 1);
}

void TestPlayerWindow::errorClosesOnce_data()
{
    // The failing video as the window's first, or in place of one that plays:
    // that one's end is no failure, the missing file's is.
    QTest::addColumn<bool>("afterAPlayingOne");
    QTest::newRow("first video") << false;
    QTest::newRow("in place of a playing one") << true;
}

void TestPlayerWindow::errorClosesOnce()
{
    QFETCH(bool, afterAPlayingOne);
    QPointer<Widget> window = newWindow(QStringLiteral("fid-missing"), QStringLiteral("u1"));
    Watch watch(window);
    if (afterAPlayingOne) {
        window->PlayVideoMagnet(video(QStringLiteral("fid-missing"), "/media/clip.mp4", false), false);
        QTRY_COMPARE_WITH_TIMEOUT(watch.count(QStringLiteral("play_success")), 1, 30000);
    }
    // The owner deletes the window as soon as it reports that it closed.
    connect(window, &Widget::widgetClosed, this, [window] { delete window.data(); });

    window->PlayVideoMagnet(video(QStringLiteral("fid-missing"), "/media/missing.mp4", false), false);
    // The QPointer becomes null when the handler above deletes the window.
    QTRY_VERIFY_WITH_TIMEOUT(!window, 30000);
    QCOMPARE(watch.closed.size(), 1);
    // A window that has played a video closes without a start-up failure.
    const int reported = afterAPlayingOne ? 0 : 1;
    QCOMPARE(watch.errors.size(), reported);
    QCOMPARE(watch.count(QStringLiteral("play_error")), reported);
    if (reported) {
        QVERIFY(!watch.last().error_code1.isEmpty());
        QVERIFY(watch.last().error_code1 != QStringLiteral("success"));
    }
    // A short wait lets a late second close show up before the final count.
    QTest::qWait(200);
    QCOMPARE(watch.closed.size(), 1);
}

void TestPlayerWindow::unusableFidStoresNothing_data()
{
    QTest::addColumn<QString>("fid");
    QTest::newRow("empty") << QString();
    // Neither an empty fid nor ../escape can be used as a cover file name: ../escape in the cover
    // folder would become escape.png in the cache folder, which the check below looks for.
    QTest::newRow("parent folder") << QStringLiteral("../escape");
}

void TestPlayerWindow::unusableFidStoresNothing()
{
    QFETCH(QString, fid);
    // Emptied first, so any file found later came from this test.
    QDir(coverFolder()).removeRecursively();

    Widget *window = newWindow(fid, QStringLiteral("u1"));
    Watch watch(window);
    window->PlayVideoMagnet(video(fid, "/media/clip.mp4", false), false);
    QTRY_COMPARE_WITH_TIMEOUT(watch.count(QStringLiteral("play_success")), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(shownSeconds(window) >= 2, 15000);
    window->findChild<QToolButton *>(QStringLiteral("closeBtn"))->click();
    QTRY_COMPARE(watch.closed.size(), 1);
    cleanup();

    const QDir cache(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    QVERIFY(!QFileInfo::exists(cache.filePath(QStringLiteral("escape.png"))));
    QVERIFY(QDir(coverFolder()).entryList(QDir::Files).isEmpty());
    // Only the empty fid is read back; reading a missing row prints the expected debug line.
    if (fid.isEmpty()) {
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Error fetching lastPlayTime: ")));
        QCOMPARE(m_db.getLastPlayTime(fid, QStringLiteral("u1")), qint64(0));
    }
}

void TestPlayerWindow::lastVolumeSurvives()
{
    {
        // The settings scope the window keeps its volume in; the key is removed so the default of
        // 50 shows.
        QSettings settings(QStringLiteral("morvast"), QStringLiteral("quenlora_pc"));
        settings.remove(QStringLiteral("lastvolume"));
    }
    Widget *first = newWindow(QStringLiteral("fid-volume"), QStringLiteral("u1"));
    auto *slider = first->findChild<QSlider *>(QStringLiteral("horizontalSlider_AudioValue"));
    QVERIFY(slider);
    QCOMPARE(slider->value(), 50);
    slider->setValue(37);
    // The settings are read only after cleanup has deleted the window.
    cleanup();

    QSettings settings(QStringLiteral("morvast"), QStringLiteral("quenlora_pc"));
    QCOMPARE(settings.value(QStringLiteral("lastvolume")).toInt(), 37);

    Widget *second = newWindow(QStringLiteral("fid-volume"), QStringLiteral("u1"));
    QCOMPARE(second->findChild<QSlider *>(QStringLiteral("horizontalSlider_AudioValue"))->value(), 37);
    // The new surface starts at the kept volume too, not only the slider.
    QCOMPARE(surfaceOf(second)->getProperty(QStringLiteral("volume")).toDouble(), 37.0);
}

// The main window releases a closed window once the current event is done,
// and the next one may already be made by then: it starts at the volume the
// user set in the old one, and the old one does not put its own value back.
void TestPlayerWindow::volumeCarriesToNextWindow()
{
    {
        QSettings settings(QStringLiteral("morvast"), QStringLiteral("quenlora_pc"));
        settings.remove(QStringLiteral("lastvolume"));
    }
    auto volumeOf = [](Widget *window) {
        return window->findChild<QSlider *>(QStringLiteral("horizontalSlider_AudioValue"))->value();
    };
    // Keys as the user presses them, to the window with the keyboard focus.
    auto press = [](Widget *window, Qt::Key key, int times) {
        // Keys go to the focused window, so the window under test is given focus first.
        QVERIFY(giveWindowFocus(window));
        for (int i = 0; i < times; ++i)
            QTest::keyClick(QGuiApplication::focusWindow(), key);
    };

    QPointer<Widget> first = newWindow(QStringLiteral("fid-volume-1"), QStringLiteral("u1"));
    QCOMPARE(volumeOf(first), 50);
    press(first, Qt::Key_Up, 3);
    // Each Up press adds 2: three presses take 50 to 56. The two Down presses below take 56 to 52.
    QCOMPARE(volumeOf(first), 56);

    first->hide();
    // Hidden and released later, as the main window does it, so the second window is built while
    // the first still exists.
    first->deleteLater();
    auto *second = new Widget;
    m_windows << second;
    // The second window starts at 56 even before it is shown.
    QCOMPARE(volumeOf(second), 56);
    QCOMPARE(surfaceOf(second)->getProperty(QStringLiteral("volume")).toDouble(), 56.0);
    second->m_db = &m_db;
    second->show();
    QVERIFY(QTest::qWaitForWindowExposed(second));
    press(second, Qt::Key_Down, 2);
    QCOMPARE(volumeOf(second), 52);
    // The first window's deferred delete runs only now; afterwards the kept value must still be
    // the second window's 52.
    QTRY_VERIFY(!first);
    cleanup();

    Widget *third = newWindow(QStringLiteral("fid-volume-3"), QStringLiteral("u1"));
    QCOMPARE(volumeOf(third), 52);
    QCOMPARE(surfaceOf(third)->getProperty(QStringLiteral("volume")).toDouble(), 52.0);
}

void TestPlayerWindow::fullScreenRoundTrip()
{
    Widget *window = newWindow(QStringLiteral("fid-full"), QStringLiteral("u1"));
    auto *content = window->findChild<QVBoxLayout *>(QStringLiteral("verticalLayout_content"));
    auto *scrollArea = window->findChild<QWidget *>(QStringLiteral("scrollArea"));
    auto *sliderRow = window->findChild<QWidget *>(QStringLiteral("sliderContainer"));
    auto *controlBar = window->findChild<QWidget *>(QStringLiteral("widget"));
    auto *fullButton = window->findChild<QToolButton *>(QStringLiteral("FullScreenBtn"));
    auto *titleBar = window->findChild<QWidget *>(QStringLiteral("titleBar"));
    QVERIFY(content && scrollArea && sliderRow && controlBar && fullButton && titleBar);
    const QRect normal = window->geometry();

    fullButton->click();
    QVERIFY(fullButton->isChecked());
    QVERIFY(titleBar->isHidden());
    // In full screen the slider row leaves the content layout; coming back puts the three rows
    // back in their order.
    QCOMPARE(content->indexOf(sliderRow), -1);
    // The blank cursor is an application override cursor, so it has to be removed again when full
    // screen ends.
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BlankCursor);

    fullButton->click();
    QVERIFY(!fullButton->isChecked());
    QVERIFY(!titleBar->isHidden());
    QCOMPARE(content->indexOf(scrollArea), 0);
    QCOMPARE(content->indexOf(sliderRow), 1);
    QCOMPARE(content->indexOf(controlBar), 2);
    QVERIFY(!QApplication::overrideCursor());
    // The window may take a moment to return to its earlier geometry, hence the QTRY.
    QTRY_COMPARE(window->geometry(), normal);

    // Gone while in full screen: the cursor comes back for the rest of the program.
    fullButton->click();
    QVERIFY(QApplication::overrideCursor());
    cleanup();
    QVERIFY(!QApplication::overrideCursor());
}

void TestPlayerWindow::playlistRequests_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("types");
    QTest::newRow("no folder") << QString() << QStringList{"like"};
    // Without a folder only the like list is asked for; with a folder, three, like and all, in
    // that order.
    QTest::newRow("folder") << QStringLiteral("/films") << QStringList{"three", "like", "all"};
}

void TestPlayerWindow::playlistRequests()
{
    QFETCH(QString, path);
    QFETCH(QStringList, types);
    auto *window = new Widget;
    m_windows << window;
    window->m_fid = QStringLiteral("fid-list");
    window->m_path = path;
    QSignalSpy requests(window, &Widget::sig_get_playlist_info);
    window->get_playlist_info();
    QStringList seen;
    for (const QList<QVariant> &args : std::as_const(requests)) {
        QCOMPARE(args.at(0).toString(), QStringLiteral("fid-list"));
        QCOMPARE(args.at(1).toString(), path);
        seen << args.at(2).toString();
    }
    QCOMPARE(seen, types);
}

void TestPlayerWindow::freeBadge_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("serviceVideo");
    QTest::addColumn<bool>("shown");
    // The badge shows only for the free tag on a service video; a local file or another tag hides
    // it.
    QTest::newRow("free, service video") << "free" << true << true;
    QTest::newRow("free, local file") << "free" << false << false;
    QTest::newRow("member, service video") << "member" << true << false;
    QTest::newRow("empty, service video") << "" << true << false;
}

void TestPlayerWindow::freeBadge()
{
    QFETCH(QString, tag);
    QFETCH(bool, serviceVideo);
    QFETCH(bool, shown);
    Widget *window = newWindow(QStringLiteral("fid-badge"), QStringLiteral("u1"));
    if (serviceVideo)
        window->PlayVideoMagnet(video(QStringLiteral("fid-badge"), "/media/clip.mp4", false), false);
    else
        window->PlayVideo(m_media.filePath(QStringLiteral("clip.mp4")), false);
    window->setUserTag(tag);

    QLabel *badge = nullptr;
    const auto labels = window->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        // The badge is found by its fixed 140 x 28 size; if several labels matched, the last one
        // found would be used.
        if (label->minimumSize() == QSize(140, 28) && label->maximumSize() == QSize(140, 28))
            badge = label;
    }
    QVERIFY(badge);
    QCOMPARE(badge->isVisible(), shown);
}

void TestPlayerWindow::speedMenuAndMuteKey()
{
    Widget *window = newWindow(QStringLiteral("fid-keys"), QStringLiteral("u1"));
    auto *group = window->findChild<QActionGroup *>();
    QVERIFY(group);
    const QList<QAction *> actions = group->actions();
    QCOMPARE(actions.size(), 5);
    auto checked = [&] {
        QStringList texts;
        for (QAction *action : actions) {
            if (action->isChecked())
                texts << action->text().trimmed();
        }
        return texts;
    };
    QCOMPARE(checked(), QStringList{"1.0X"});

    // The third of the five speed actions is 1.5X; triggering it moves the check mark and sets the
    // button text and mpv's speed.
    actions.at(2)->trigger();
    QCOMPARE(checked(), QStringList{"1.5X"});
    QCOMPARE(window->findChild<QToolButton *>(QStringLiteral("MediaSpeedBtn"))->text(), QStringLiteral("1.5X"));
    QCOMPARE(surfaceOf(window)->getProperty(QStringLiteral("speed")).toDouble(), 1.5);

    // The mute key leaves the slider at 0, which is what the window keeps.
    auto *slider = window->findChild<QSlider *>(QStringLiteral("horizontalSlider_AudioValue"));
    slider->setValue(64);
    // The first press mutes and drops the slider to 0, the second brings back 64, and the third
    // mutes again, so the window is deleted at 0.
    QTest::keyClick(window, Qt::Key_VolumeMute);
    QCOMPARE(slider->value(), 0);
    QCOMPARE(surfaceOf(window)->getProperty(QStringLiteral("mute")).toBool(), true);
    QTest::keyClick(window, Qt::Key_VolumeMute);
    QCOMPARE(slider->value(), 64);
    QTest::keyClick(window, Qt::Key_VolumeMute);
    cleanup();
    QSettings settings(QStringLiteral("morvast"), QStringLiteral("quenlora_pc"));
    QCOMPARE(settings.value(QStringLiteral("lastvolume")).toInt(), 0);
}

void TestPlayerWindow::framesRepaintOnlyTheVideo()
{
    // The clip is short, so the time line's handle moves at nearly every
    // frame: the window has something else to repaint at each of them.
    Widget *window = newWindow(QStringLiteral("fid-frames"), QStringLiteral("u1"));
    Watch watch(window);
    window->PlayVideoMagnet(video(QStringLiteral("fid-frames"), QStringLiteral("/media/clip.mp4"), false), false);
    QTRY_COMPARE_WITH_TIMEOUT(watch.count(QStringLiteral("play_success")), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(timePos(window) >= 1.0, 15000);

    MpvWidget *surface = surfaceOf(window);
    // The picture's rectangle in window coordinates, which repaint regions and widget positions
    // are compared with.
    const QRect picture(surface->mapTo(window, QPoint(0, 0)), surface->size());
    // A stretch in which the video stalled shows the loading animation over
    // the picture, which rightly repaints there: such a stretch is measured
    // again (a loaded machine).
    std::unique_ptr<PaintCounter> paints;
    for (int attempt = 0;; ++attempt) {
        // After three tries that all stalled, the measurement is skipped rather than failed.
        if (attempt == 3)
            QSKIP("the video kept stalling; the loading animation covered the picture");
        // New spies and a new counter for each try, so a stalled try's numbers are not mixed in.
        QSignalSpy composed(surface, &QOpenGLWidget::frameSwapped);
        QSignalSpy loading(surface, &MpvWidget::loadingShow);
        paints = std::make_unique<PaintCounter>(window);
        const double from = timePos(window);
        QTRY_VERIFY_WITH_TIMEOUT(timePos(window) >= from + 4.0, 30000);
        paints->stop();
        const int composes = composed.size();
        // At the test's 25 frames a second, 4 s gives about 100 frames; for example, 4.2 s gives
        // 105 frames, so up to 131 composes pass the limit below.
        const double frames = (timePos(window) - from) * 25;
        bool stalled = false;
        // A single loadingShow(true) in the stretch marks it as stalled.
        for (const QList<QVariant> &args : std::as_const(loading))
            stalled = stalled || args.at(0).toBool();
        if (stalled)
            continue;
        // About a hundred frames played, and they reached the screen.
        QVERIFY2(composes >= 25, qPrintable(QString::number(composes)));
        // The time line's repaints go out with the frames' composes, not in
        // composes of their own (each one redraws the whole window).
        QVERIFY2(composes <= frames * 1.2 + 5,
                 qPrintable(QStringLiteral("%1 composes for %2 frames").arg(composes).arg(frames)));
        break;
    }

    // Nothing over or under the picture was painted again: not the window's
    // background, not the surface's parents, not the overlays on it.
    QVERIFY2(!paints->windowPainted().intersects(picture),
             qPrintable(QStringLiteral("window repainted under the picture")));
    const auto counts = paints->counts();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const QWidget *widget = it.key();
        // The surface is meant to repaint, and the window's own paints were checked as a region
        // above.
        if (widget == surface || widget == window)
            continue;
        const QRect at(widget->mapTo(window, QPoint(0, 0)), widget->size());
        if (at.intersects(picture))
            QVERIFY2(false, qPrintable(QStringLiteral("%1 %2 repainted %3 times")
                                           .arg(QLatin1String(widget->metaObject()->className()),
                                                widget->objectName())
                                           .arg(it.value())));
    }
    // The time line moved and was drawn: the window does repaint what changed.
    QVERIFY(counts.value(window->findChild<QSlider *>(QStringLiteral("horizontalSlider_PlayPosition"))) > 0);
}

QUENLORA_PLAYER_TEST_MAIN(TestPlayerWindow)

#include "tst_playerwindow.moc"
