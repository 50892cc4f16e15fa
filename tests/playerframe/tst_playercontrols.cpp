// The player window's keys, controls and frame under a real X display, with
// a local clip made by ffmpeg: the key table, seeking, the time and
// resolution labels, even sizes, full screen, the idle cursor, the border
// drag and a dropped file.
#include "dbutils.h"
#include "globals.h"
#include "framelesshelper.h"
#include "mpvwidget.h"
#include "playertestmain.h"
#include "testclip.h"
#include "records.h"
#include "widget.h"
#include "windowfocus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMovie>
#include <QLayout>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <functional>

namespace {

// Debug lines of the window, for the on-screen tips it sends to libmpv.
QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages << message;
    if (type != QtDebugMsg && g_previousHandler)
        g_previousHandler(type, context, message);
}

int tipsContaining(const QString &text)
{
    int n = 0;
    for (const QString &line : std::as_const(g_messages))
        n += (line.startsWith(QStringLiteral("showTips tips=")) && line.contains(text)) ? 1 : 0;
    return n;
}

template<typename T>
T *child(QObject *window, const char *name)
{
    T *found = window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

MpvWidget *surfaceOf(Widget *window)
{
    return child<MpvWidget>(window, "openGLWidget_videoDisplay");
}

double timePos(Widget *window)
{
    return surfaceOf(window)->getProperty(QStringLiteral("time-pos")).toDouble();
}

QVariant mpvProperty(Widget *window, const char *name)
{
    return surfaceOf(window)->getProperty(QString::fromLatin1(name));
}

// The window's own full-screen flag shows on its button, which leaves the
// window's tree for the floating container while full screen: look it up
// among all widgets.
bool isFullScreen(Widget *window)
{
    const auto all = QApplication::allWidgets();
    for (QWidget *w : all) {
        if (w->objectName() == QStringLiteral("FullScreenBtn") && w->window() != nullptr
            && (w->window() == window || w->window()->objectName() == QStringLiteral("FullScreenControlContainer"))) {
            return static_cast<QToolButton *>(w)->isChecked() && window->isFullScreen();
        }
    }
    return false;
}

// Gives the window the keyboard focus, as the user's click on it would.
void focusOn(Widget *window)
{
    QVERIFY(giveWindowFocus(window));
}

// A key as the user presses it: to this program's window that holds the
// keyboard focus, which hands it to its focus widget (or an open pop-up).
// Other test programs share the display; when one of them took the focus,
// the user's click on the player window comes first.
void press(Widget *window, Qt::Key key)
{
    if (!QGuiApplication::focusWindow())
        focusOn(window);
    QWindow *target = QGuiApplication::focusWindow();
    QVERIFY(target);
    QTest::keyClick(target, key);
}

// Rests the cursor on a place of the active window until the condition
// holds; the shared display's other programs may move the cursor or take
// the focus meanwhile, and the user would simply put them back.
bool hoverUntil(Widget *window, const QPoint &global, const std::function<bool()> &condition)
{
    return QTest::qWaitFor([&] {
        if (!window->isActiveWindow())
            giveWindowFocus(window);
        if (QCursor::pos() != global)
            QCursor::setPos(global);
        return window->isActiveWindow() && QCursor::pos() == global && condition();
    }, 15000);
}

// Rests the cursor there for a few hover polls.
void hoverFor(Widget *window, const QPoint &global, int ms)
{
    QElapsedTimer clock;
    clock.start();
    hoverUntil(window, global, [&clock, ms] { return clock.elapsed() >= ms; });
}

void verifyStands(Widget *window)
{
    QTRY_VERIFY(mpvProperty(window, "pause").toBool());
    const double at = timePos(window);
    QTest::qWait(500);
    QVERIFY2(std::abs(timePos(window) - at) < 0.001, qPrintable(QString::number(timePos(window) - at)));
}

void verifyAdvances(Widget *window)
{
    const double at = timePos(window);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(timePos(window) - at) > 0.3, 15000);
}

// Space pauses (the position stands still), Space again resumes (it moves on).
void spacePausesAndResumes(Widget *window)
{
    auto *pause = child<QToolButton>(window, "MediaPauseBtn");
    press(window, Qt::Key_Space);
    QVERIFY(pause->isChecked());
    verifyStands(window);
    if (QTest::currentTestFailed())
        return;
    press(window, Qt::Key_Space);
    QVERIFY(!pause->isChecked());
    verifyAdvances(window);
}

int linesStartingWith(const QString &start)
{
    int n = 0;
    for (const QString &line : std::as_const(g_messages))
        n += line.startsWith(start) ? 1 : 0;
    return n;
}

} // namespace

class TestPlayerControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void volumeKeys_data();
    void volumeKeys();
    void spaceAndFullScreenKeys();
    void volumePopupByHoverAndByKey();
    void spacePausesFreshWindow();
    void keysAfterVolumePopup_data();
    void keysAfterVolumePopup();
    void clickAfterHoverPopup();
    void volumePopupSliderDrags();
    void volumeBarChangesApply_data();
    void volumeBarChangesApply();
    void volumePopupStaysUnderCursor();
    void loadingWhilePaused();
    void keySources();
    void seekSteps_data();
    void seekSteps();
    void seekExactOrKeyframes_data();
    void seekExactOrKeyframes();
    void timeLineClickSeeksOnce_data();
    void timeLineClickSeeksOnce();
    void timeLineAndClockRepaintOnChange();
    void loadingAnimationRunsOnlyWhileShown();
    void timeLabels_data();
    void timeLabels();
    void resolutionLabel_data();
    void resolutionLabel();
    void oddSizeEndsEven_data();
    void oddSizeEndsEven();
    void fullScreenReturns_data();
    void fullScreenReturns();
    void idleCursorInFullScreen();
    void borderAndTitleBarDrag();
    void droppedFilePlays();

private:
    // A fid of its own by default: a stored position would move the start.
    Widget *newWindow(QString fid = QString());
    // Plays the clip, waits for its first frame and pauses it.
    void playPaused(Widget *window, const QString &file);
    // Plays the clip until its position is seen to advance.
    void playRunning(Widget *window);
    void seekTo(Widget *window, int ms);

    QTemporaryDir m_media;
    QString m_clip;
    DBUtils m_db;
    QList<QPointer<Widget>> m_windows;
};

void TestPlayerControls::initTestCase()
{
    // The web pop-up finds its page beside the program.
    QVERIFY(QDir::setCurrent(QStringLiteral(QUENLORA_BINARY_DIR)));
    QVERIFY(m_media.isValid());
    m_clip = m_media.filePath(QStringLiteral("clip.mp4"));
    // A keyframe at every whole second and nowhere else.
    const int rc = makeTestClip(m_clip, 20, {"-x264-params", "keyint=25:min-keyint=25:scenecut=0"});
    QCOMPARE(rc, 0);
    QVERIFY(QFile::copy(m_clip, m_media.filePath(QStringLiteral("dropped.mp4"))));
    m_db.init();
    // The episode panel's badge stays on this machine (nothing listens there).
    global_playlist_free = global_playlist_vip = global_playlist_svip = global_playlist_eternal =
        QStringLiteral("http://127.0.0.1:9/badge.png");
    g_previousHandler = qInstallMessageHandler(recordMessage);
}

void TestPlayerControls::init()
{
    g_messages.clear();
}

void TestPlayerControls::cleanup()
{
    for (const QPointer<Widget> &window : std::as_const(m_windows))
        delete window.data();
    m_windows.clear();
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

Widget *TestPlayerControls::newWindow(QString fid)
{
    static int counter = 0;
    if (fid.isEmpty())
        fid = QStringLiteral("fid-ctl-%1").arg(++counter);
    auto *window = new Widget;
    window->m_db = &m_db;
    window->m_fid = fid;
    window->m_uid = QStringLiteral("u1");
    window->show();
    m_windows << window;
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("player window not exposed");
    return window;
}

void TestPlayerControls::playPaused(Widget *window, const QString &file)
{
    window->PlayVideo(file, false);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "label_Total_Time")->text(), QStringLiteral("00:00:20"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(mpvProperty(window, "time-pos").isValid(), 20000);
    auto *pause = child<QToolButton>(window, "MediaPauseBtn");
    if (!pause->isChecked())
        pause->click();
    QVERIFY(pause->isChecked());
    QTRY_VERIFY(mpvProperty(window, "pause").toBool());
}

void TestPlayerControls::playRunning(Widget *window)
{
    window->PlayVideo(m_clip, false);
    QTRY_VERIFY_WITH_TIMEOUT(mpvProperty(window, "time-pos").isValid(), 20000);
    verifyAdvances(window);
}

// An exact seek; it lands on the first frame at or after the target (frames
// are 40 ms apart). Then the time line shows exactly that value, as it would
// after the position event.
void TestPlayerControls::seekTo(Widget *window, int ms)
{
    QVERIFY(QMetaObject::invokeMethod(window, "position_seek", Q_ARG(int, ms)));
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(timePos(window) - ms / 1000.0) < 0.041, 10000);
    QTest::qWait(50);
    child<QSlider>(window, "horizontalSlider_PlayPosition")->setValue(ms);
}

void TestPlayerControls::volumeKeys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("mutedByKey");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("slider");
    QTest::addColumn<double>("mpvVolume");
    QTest::addColumn<bool>("mpvMute");
    QTest::addColumn<bool>("muteIcon");

    QTest::newRow("up from 50") << 50 << false << int(Qt::Key_Up) << 52 << 52.0 << false << false;
    QTest::newRow("volume-up key") << 50 << false << int(Qt::Key_VolumeUp) << 52 << 52.0 << false << false;
    QTest::newRow("up at 100 stays") << 100 << false << int(Qt::Key_Up) << 100 << 100.0 << false << false;
    QTest::newRow("up at 99 stops at 100") << 99 << false << int(Qt::Key_Up) << 100 << 100.0 << false << false;
    QTest::newRow("down from 50") << 50 << false << int(Qt::Key_Down) << 48 << 48.0 << false << false;
    QTest::newRow("volume-down key") << 50 << false << int(Qt::Key_VolumeDown) << 48 << 48.0 << false << false;
    QTest::newRow("down at 1 mutes") << 1 << false << int(Qt::Key_Down) << 0 << 0.0 << false << true;
    QTest::newRow("down at 0 stays") << 0 << false << int(Qt::Key_Down) << 0 << 0.0 << false << true;
    // The mute key mutes libmpv and shows 0 on the bar, but leaves libmpv's
    // volume alone, so the sound returns where it was.
    QTest::newRow("mute key") << 64 << false << int(Qt::Key_VolumeMute) << 0 << 64.0 << true << true;
    QTest::newRow("mute key twice") << 64 << true << int(Qt::Key_VolumeMute) << 64 << 64.0 << false << false;
    QTest::newRow("up while muted by key") << 64 << true << int(Qt::Key_Up) << 2 << 2.0 << false << false;
    QTest::newRow("other key does nothing") << 64 << false << int(Qt::Key_A) << 64 << 64.0 << false << false;
}

void TestPlayerControls::volumeKeys()
{
    QFETCH(int, start);
    QFETCH(bool, mutedByKey);
    QFETCH(int, key);
    QFETCH(int, slider);
    QFETCH(double, mpvVolume);
    QFETCH(bool, mpvMute);
    QFETCH(bool, muteIcon);

    Widget *window = newWindow();
    auto *volume = child<QSlider>(window, "horizontalSlider_AudioValue");
    auto *popup = child<QWidget>(window, "volumePopup");
    volume->setValue(start);
    QVERIFY(QMetaObject::invokeMethod(window, "slot_AudioValue_seek", Q_ARG(int, start)));
    if (mutedByKey) {
        QTest::keyClick(window, Qt::Key_VolumeMute);
        QCOMPARE(volume->value(), 0);
    }

    QTest::keyClick(window, Qt::Key(key));
    QCOMPARE(volume->value(), slider);
    QCOMPARE(mpvProperty(window, "volume").toDouble(), mpvVolume);
    QCOMPARE(mpvProperty(window, "mute").toBool(), mpvMute);
    const QString style = child<QToolButton>(window, "VolumeBtn")->styleSheet();
    QCOMPARE(style.contains(QStringLiteral("cont-mute.png")), muteIcon);
    QCOMPARE(style.contains(QStringLiteral("cont-volume.png")), !muteIcon);

    // The volume keys open the pop-up; the mute key does not.
    const bool volumeKey = key != Qt::Key_VolumeMute && key != Qt::Key_A;
    QCOMPARE(popup->isVisible(), volumeKey);
}

void TestPlayerControls::spaceAndFullScreenKeys()
{
    Widget *window = newWindow();
    auto *pause = child<QToolButton>(window, "MediaPauseBtn");
    const bool before = pause->isChecked();
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(pause->isChecked(), !before);
    QCOMPARE(mpvProperty(window, "pause").toBool(), !before);
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(pause->isChecked(), before);
    QCOMPARE(mpvProperty(window, "pause").toBool(), before);

    // Esc only leaves full screen; F enters and leaves.
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!isFullScreen(window));
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(isFullScreen(window));
    QVERIFY(window->isFullScreen());
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!isFullScreen(window));
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(isFullScreen(window));
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(!isFullScreen(window));
    QVERIFY(!window->isFullScreen());
}

// The hover poll opens the volume pop-up over the button and closes it when
// the cursor leaves, unless the keyboard opened it: that one waits 3 s. The
// poll is run by hand right after making sure the window is active, since
// other programs on the display may take the focus meanwhile.
void TestPlayerControls::volumePopupByHoverAndByKey()
{
    QCursor::setPos(QPoint(5, 5));
    Widget *window = newWindow();
    auto *button = child<QToolButton>(window, "VolumeBtn");
    auto *popup = child<QWidget>(window, "volumePopup");
    const QPoint over = button->mapToGlobal(button->rect().center());
    const QPoint away = window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2));
    auto poll = [&] {
        window->activateWindow();
        QTRY_VERIFY(window->isActiveWindow());
        QVERIFY(QMetaObject::invokeMethod(window, "updateHoverState"));
    };

    QCursor::setPos(over);
    QTRY_COMPARE(QCursor::pos(), over);
    poll();
    QVERIFY(popup->isVisible());
    // Centred 5 px above the button.
    QCOMPARE(popup->geometry().bottom(), button->mapToGlobal(QPoint(0, 0)).y() - 5 - 1);
    QCOMPARE(popup->geometry().center().x(), button->mapToGlobal(button->rect().center()).x());
    QCursor::setPos(away);
    QTRY_COMPARE(QCursor::pos(), away);
    poll();
    QVERIFY(!popup->isVisible());

    QTest::keyClick(window, Qt::Key_Down);
    QVERIFY(popup->isVisible());
    poll();
    QVERIFY(popup->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), 5000);
}

// Space on a fresh window pauses and resumes the clip; nothing else of the
// window (the closed episode panel's banner button, say) takes the key.
void TestPlayerControls::spacePausesFreshWindow()
{
    Widget *window = newWindow();
    QSignalSpy svip(window, &Widget::sig_jump_svip);
    QSignalSpy messages(window, &Widget::sig_player_message);
    playRunning(window);
    focusOn(window);
    spacePausesAndResumes(window);
    QCOMPARE(svip.size(), 0);
    QCOMPARE(messages.size(), 0);
}

void TestPlayerControls::keysAfterVolumePopup_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("opened by the keyboard, then hovered") << true;
    QTest::newRow("opened by hovering") << false;
}

// Once the volume pop-up was used, Space still pauses and resumes and F
// still switches full screen.
void TestPlayerControls::keysAfterVolumePopup()
{
    QFETCH(bool, byKey);
    QCursor::setPos(QPoint(5, 5));
    Widget *window = newWindow();
    playRunning(window);
    focusOn(window);
    auto *popup = child<QWidget>(window, "volumePopup");
    auto *button = child<QToolButton>(window, "VolumeBtn");
    auto *volume = child<QSlider>(window, "horizontalSlider_AudioValue");
    const QPoint away = window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2));

    const int before = volume->value();
    if (byKey) {
        press(window, Qt::Key_Up);
        QVERIFY(popup->isVisible());
        QCOMPARE(volume->value(), before + 2);
        hoverFor(window, popup->geometry().center(), 600);
        // Keys work while it is open too.
        press(window, Qt::Key_Down);
        QCOMPARE(volume->value(), before);
    } else {
        QVERIFY(hoverUntil(window, button->mapToGlobal(button->rect().center()), [popup] { return popup->isVisible(); }));
        hoverFor(window, popup->geometry().center(), 600);
    }
    QVERIFY(hoverUntil(window, away, [popup] { return !popup->isVisible(); }));

    spacePausesAndResumes(window);
    if (QTest::currentTestFailed())
        return;
    press(window, Qt::Key_F);
    QTRY_VERIFY(isFullScreen(window));
    press(window, Qt::Key_F);
    QTRY_VERIFY(!isFullScreen(window));
    press(window, Qt::Key_Up);
    QCOMPARE(volume->value(), before + 2);
}

// With the pop-up opened by hovering, the next click elsewhere in the window
// does what it is aimed at, and the pop-up's hiding is logged once.
void TestPlayerControls::clickAfterHoverPopup()
{
    QCursor::setPos(QPoint(5, 5));
    Widget *window = newWindow();
    playRunning(window);
    focusOn(window);
    auto *popup = child<QWidget>(window, "volumePopup");
    auto *button = child<QToolButton>(window, "VolumeBtn");
    auto *pause = child<QToolButton>(window, "MediaPauseBtn");
    const QPoint over = button->mapToGlobal(button->rect().center());
    QVERIFY(hoverUntil(window, over, [popup] { return popup->isVisible(); }));

    // The click lands on the pause button while the pop-up is still open.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, pause->mapTo(window, pause->rect().center()));
    QTRY_VERIFY(pause->isChecked());
    verifyStands(window);

    g_messages.clear();
    const QPoint away = window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2));
    QVERIFY(hoverUntil(window, away, [popup] { return !popup->isVisible(); }));
    hoverFor(window, away, 1000); // five hover polls
    QVERIFY(linesStartingWith(QStringLiteral("隐藏音量弹窗")) <= 1);
    QVERIFY(linesStartingWith(QStringLiteral("hideVolumePopup")) <= 1);

    // Hovering again opens it again.
    QVERIFY(hoverUntil(window, over, [popup] { return popup->isVisible(); }));
}

// The pop-up takes no focus, but its slider still follows the mouse.
void TestPlayerControls::volumePopupSliderDrags()
{
    QCursor::setPos(QPoint(5, 5));
    Widget *window = newWindow();
    focusOn(window);
    auto *popup = child<QWidget>(window, "volumePopup");
    auto *button = child<QToolButton>(window, "VolumeBtn");
    auto *volume = child<QSlider>(window, "horizontalSlider_AudioValue");
    volume->setValue(50);
    QVERIFY(QMetaObject::invokeMethod(window, "slot_AudioValue_seek", Q_ARG(int, 50)));
    QVERIFY(hoverUntil(window, button->mapToGlobal(button->rect().center()), [popup] { return popup->isVisible(); }));

    // The handle sits in the middle at 50; dragged up, the volume rises.
    QWindow *handle = popup->windowHandle();
    QVERIFY(handle);
    const QPoint middle = volume->mapTo(popup, volume->rect().center());
    QVERIFY(hoverUntil(window, popup->mapToGlobal(middle), [popup] { return popup->isVisible(); }));
    QTest::mousePress(handle, Qt::LeftButton, {}, middle);
    QTest::mouseMove(handle, middle - QPoint(0, 20));
    QTest::mouseMove(handle, middle - QPoint(0, 40));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, middle - QPoint(0, 40));
    QVERIFY2(volume->value() > 60, qPrintable(QString::number(volume->value())));
    QCOMPARE(mpvProperty(window, "volume").toDouble(), double(volume->value()));
    QVERIFY(QGuiApplication::focusWindow() != handle);
}

void TestPlayerControls::volumeBarChangesApply_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    // Pages are 10, a wheel notch moves 3.
    QTest::newRow("click on the groove above the handle") << 50 << "groove-up" << 60;
    QTest::newRow("click on the groove below the handle") << 50 << "groove-down" << 40;
    QTest::newRow("Page Up") << 50 << "pageup" << 60;
    QTest::newRow("Page Down to silence") << 6 << "pagedown" << 0;
    QTest::newRow("Page Up out of silence") << 0 << "pageup" << 10;
    QTest::newRow("wheel up") << 50 << "wheel-up" << 53;
    QTest::newRow("wheel down") << 50 << "wheel-down" << 47;
}

// However the bar's value changes, libmpv's volume and the button follow,
// and the volume saved when the window goes is the one that was applied,
// which the next window starts with.
void TestPlayerControls::volumeBarChangesApply()
{
    QFETCH(int, start);
    QFETCH(QString, how);
    QFETCH(int, expected);

    QPointer<Widget> window = newWindow();
    auto *volume = child<QSlider>(window, "horizontalSlider_AudioValue");
    volume->setValue(start);
    QVERIFY(QMetaObject::invokeMethod(window, "slot_AudioValue_seek", Q_ARG(int, start)));
    QCOMPARE(mpvProperty(window, "volume").toDouble(), double(start));

    const QPoint centre = volume->rect().center();
    if (how == "groove-up") {
        QTest::mouseClick(volume, Qt::LeftButton, {}, QPoint(centre.x(), 3));
    } else if (how == "groove-down") {
        QTest::mouseClick(volume, Qt::LeftButton, {}, QPoint(centre.x(), volume->height() - 3));
    } else if (how == "pageup" || how == "pagedown") {
        QTest::keyClick(volume, how == "pageup" ? Qt::Key_PageUp : Qt::Key_PageDown);
    } else {
        const QPoint delta(0, how == "wheel-up" ? 120 : -120);
        QWheelEvent wheel(centre, volume->mapToGlobal(centre), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(volume, &wheel);
    }
    QCOMPARE(volume->value(), expected);
    QCOMPARE(mpvProperty(window, "volume").toDouble(), double(expected));
    const QString style = child<QToolButton>(window, "VolumeBtn")->styleSheet();
    QCOMPARE(style.contains(QStringLiteral("cont-mute.png")), expected == 0);

    delete window.data();
    QCOMPARE(QSettings(Settings_Organization, Settings_Application).value("lastvolume").toInt(), expected);
    Widget *next = newWindow();
    QCOMPARE(mpvProperty(next, "volume").toDouble(), double(expected));
}

// Opened by the keyboard, the pop-up closes 3 s after the last change, but
// not while the cursor rests on it; once the cursor leaves, it closes.
void TestPlayerControls::volumePopupStaysUnderCursor()
{
    QCursor::setPos(QPoint(5, 5));
    Widget *window = newWindow();
    focusOn(window);
    auto *popup = child<QWidget>(window, "volumePopup");
    press(window, Qt::Key_Up);
    QVERIFY(popup->isVisible());
    QElapsedTimer clock;
    clock.start();
    const QPoint over = popup->geometry().center();
    QVERIFY(hoverUntil(window, over, [&] { return clock.elapsed() > 5000 || !popup->isVisible(); }));
    QVERIFY(popup->isVisible());

    const QPoint away = window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2));
    QVERIFY(hoverUntil(window, away, [popup] { return !popup->isVisible(); }));
}

// A loading signal over a paused video shows no animation.
void TestPlayerControls::loadingWhilePaused()
{
    Widget *window = newWindow();
    QLabel *loading = nullptr;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->movie())
            loading = label;
    }
    QVERIFY(loading);
    QVERIFY(loading->isVisible());
    playPaused(window, m_clip);
    QTRY_VERIFY(!loading->isVisible());
    QVERIFY(QMetaObject::invokeMethod(window, "slot_loadingShow", Q_ARG(bool, true)));
    QVERIFY(!loading->isVisible());
    child<QToolButton>(window, "MediaPauseBtn")->click();
    QTRY_VERIFY(!mpvProperty(window, "pause").toBool());
    QVERIFY(QMetaObject::invokeMethod(window, "slot_loadingShow", Q_ARG(bool, true)));
    QVERIFY(loading->isVisible());
}

// Keys reach the table from the video surface and from both pop-ups too.
void TestPlayerControls::keySources()
{
    Widget *window = newWindow();
    auto *pause = child<QToolButton>(window, "MediaPauseBtn");
    auto *volume = child<QSlider>(window, "horizontalSlider_AudioValue");
    volume->setValue(40);

    const bool before = pause->isChecked();
    QTest::keyClick(surfaceOf(window), Qt::Key_Space);
    QCOMPARE(pause->isChecked(), !before);

    // The web pop-up is made by its first record.
    QVERIFY(QMetaObject::invokeMethod(window, "showalert",
        Q_ARG(QString, QStringLiteral(R"({"popup":{"popup_type":"pc200","popup_html":"<p>x</p>"}})"))));
    QWidget *alertB = nullptr;
    QWidget *playerAlert = nullptr;
    for (QWidget *w : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->inherits("AlertB"))
            alertB = w;
        else if (w->inherits("PlayerAlert"))
            playerAlert = w;
    }
    QVERIFY(alertB && playerAlert);
    QTest::keyClick(alertB, Qt::Key_Up);
    QCOMPARE(volume->value(), 42);
    QTest::keyClick(playerAlert, Qt::Key_Up);
    QCOMPARE(volume->value(), 44);
    QTest::keyClick(playerAlert, Qt::Key_Space);
    QCOMPARE(pause->isChecked(), before);
}

void TestPlayerControls::seekSteps_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<double>("to");
    QTest::addColumn<QString>("tip");
    QTest::newRow("back within the first 5 s: nothing") << 3200 << int(Qt::Key_Left) << 3.2 << QString();
    QTest::newRow("back at 5.0 s: to 0") << 5000 << int(Qt::Key_Left) << 0.0 << QStringLiteral("快退5秒");
    QTest::newRow("back at 12.4 s") << 12400 << int(Qt::Key_Left) << 7.4 << QStringLiteral("快退5秒");
    QTest::newRow("forward at 3.2 s") << 3200 << int(Qt::Key_Right) << 8.2 << QStringLiteral("快进5秒");
    QTest::newRow("forward past the end: nothing") << 15520 << int(Qt::Key_Right) << 15.52 << QString();
}

void TestPlayerControls::seekSteps()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(double, to);
    QFETCH(QString, tip);

    Widget *window = newWindow();
    playPaused(window, m_clip);
    seekTo(window, from);
    g_messages.clear();

    QTest::keyClick(window, Qt::Key(key));
    if (tip.isEmpty()) {
        QTest::qWait(300);
        QCOMPARE(tipsContaining(QStringLiteral("5秒")), 0);
    } else {
        QCOMPARE(tipsContaining(tip), 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(timePos(window) - to) < 0.041, 10000);
}

void TestPlayerControls::seekExactOrKeyframes_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<bool>("exact");
    QTest::newRow("20 s clip: exact") << 0.0 << true;
    QTest::newRow("taken as 600 s: exact") << 600.0 << true;
    QTest::newRow("taken as 601 s: keyframes") << 601.0 << false;
}

void TestPlayerControls::seekExactOrKeyframes()
{
    QFETCH(double, duration);
    QFETCH(bool, exact);

    Widget *window = newWindow();
    playPaused(window, m_clip);
    seekTo(window, 480);
    if (duration > 0)
        QVERIFY(QMetaObject::invokeMethod(window, "slot_setSliderDuration", Q_ARG(double, duration)));

    // Keyframes lie on whole seconds only: a keyframe seek cannot land next
    // to 7.5 (an exact one lands on the frame at 7.52).
    QVERIFY(QMetaObject::invokeMethod(window, "position_seek", Q_ARG(int, 7500)));
    if (exact) {
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(timePos(window) - 7.5) < 0.041, qPrintable(QString::number(timePos(window))), 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(timePos(window) - 0.48) > 0.4, 10000);
        QTest::qWait(200);
        const double pos = timePos(window);
        QVERIFY2(std::abs(pos - std::round(pos)) < 0.02, qPrintable(QString::number(pos)));
        QVERIFY(std::abs(pos - 7.5) <= 1.0);
    }
}

namespace {

// The handle's rectangle, as the slider computes it for itself.
QRect handleRect(QSlider *line)
{
    QStyleOptionSlider opt;
    opt.initFrom(line);
    opt.orientation = line->orientation();
    opt.minimum = line->minimum();
    opt.maximum = line->maximum();
    opt.sliderPosition = line->sliderPosition();
    opt.sliderValue = line->value();
    opt.singleStep = line->singleStep();
    opt.pageStep = line->pageStep();
    opt.upsideDown = line->invertedAppearance() != (opt.direction == Qt::RightToLeft);
    opt.state |= QStyle::State_Horizontal;
    return line->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, line);
}

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject
{
public:
    QHash<QObject *, int> paints;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        return false;
    }
};

} // namespace

// Each seek the window sends logs where it goes ("点击位置:").
void TestPlayerControls::timeLineClickSeeksOnce_data()
{
    QTest::addColumn<bool>("onHandle");
    QTest::newRow("click on the groove") << false;
    QTest::newRow("handle held while it plays") << true;
}

void TestPlayerControls::timeLineClickSeeksOnce()
{
    QFETCH(bool, onHandle);
    Widget *window = newWindow();
    playRunning(window);
    auto *line = child<QSlider>(window, "horizontalSlider_PlayPosition");
    QTRY_COMPARE_WITH_TIMEOUT(line->maximum(), 20000, 10000);
    g_messages.clear();

    const int y = line->height() / 2;
    if (onHandle) {
        const QPoint at = handleRect(line).center();
        QTest::mousePress(line, Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY(line->isSliderDown());
        // Positions keep coming while the user holds the handle.
        QTest::qWait(1500);
        QTest::mouseRelease(line, Qt::LeftButton, Qt::NoModifier, at);
    } else {
        // Far from where it plays (the first seconds).
        const QPoint at(line->width() * 3 / 4, y);
        QVERIFY(!handleRect(line).contains(at));
        QTest::mouseClick(line, Qt::LeftButton, Qt::NoModifier, at);
        QTRY_VERIFY_WITH_TIMEOUT(timePos(window) > 12.0, 10000);
        QTest::qWait(500);
    }
    QCOMPARE(linesStartingWith(QStringLiteral("点击位置:")), 1);
}

// Position events come with every frame; the clock shows whole seconds and
// the time line whole pixels.
void TestPlayerControls::timeLineAndClockRepaintOnChange()
{
    Widget *window = newWindow();
    playRunning(window);
    auto *line = child<QSlider>(window, "horizontalSlider_PlayPosition");
    auto *clock = child<QLabel>(window, "label_current_Time");
    // Taken as an hour long: the handle moves one pixel in several seconds.
    QVERIFY(QMetaObject::invokeMethod(window, "slot_setSliderDuration", Q_ARG(double, 3600.0)));
    QTest::qWait(200);

    PaintCounter counter;
    line->installEventFilter(&counter);
    clock->installEventFilter(&counter);
    QSet<QString> clockTexts{clock->text()};
    QSet<int> pixels{QStyle::sliderPositionFromValue(line->minimum(), line->maximum(), line->value(), line->width())};
    int positions = 0;
    connect(line, &QSlider::valueChanged, &counter, [&](int value) {
        ++positions;
        clockTexts.insert(clock->text());
        pixels.insert(QStyle::sliderPositionFromValue(line->minimum(), line->maximum(), value, line->width()));
    });
    QTRY_VERIFY_WITH_TIMEOUT(clockTexts.size() >= 4, 15000);

    // Besides one paint per change, only a few from the display itself.
    const QString seen = QStringLiteral("%1 positions, clock %2 paints for %3 texts, time line %4 paints for %5 pixels")
                             .arg(positions)
                             .arg(counter.paints.value(clock))
                             .arg(clockTexts.size())
                             .arg(counter.paints.value(line))
                             .arg(pixels.size());
    QVERIFY2(positions >= 30, qPrintable(seen));
    QVERIFY2(counter.paints.value(clock) <= clockTexts.size() + 3, qPrintable(seen));
    QVERIFY2(counter.paints.value(line) <= pixels.size() + 3, qPrintable(seen));
}

void TestPlayerControls::loadingAnimationRunsOnlyWhileShown()
{
    Widget *window = newWindow();
    QLabel *loading = nullptr;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->movie())
            loading = label;
    }
    QVERIFY(loading);
    QMovie *movie = loading->movie();
    QSignalSpy frames(movie, &QMovie::frameChanged);
    auto runs = [&] {
        frames.clear();
        QTest::qWait(600);
        return !frames.isEmpty();
    };

    // Shown while the window waits for the video.
    QVERIFY(loading->isVisible());
    QVERIFY(runs());

    // Hidden by playback; then paused and a loading signal: still hidden.
    playPaused(window, m_clip);
    QTRY_VERIFY(!loading->isVisible());
    QVERIFY(!runs());
    QVERIFY(QMetaObject::invokeMethod(window, "slot_loadingShow", Q_ARG(bool, true)));
    QVERIFY(!loading->isVisible());
    QVERIFY(!runs());

    // Shown again while playing; a hidden window hides it with itself.
    child<QToolButton>(window, "MediaPauseBtn")->click();
    QTRY_VERIFY(!mpvProperty(window, "pause").toBool());
    verifyAdvances(window);
    QVERIFY(QMetaObject::invokeMethod(window, "slot_loadingShow", Q_ARG(bool, true)));
    QVERIFY(loading->isVisible());
    QVERIFY(runs());
    QVERIFY(loading->isVisible());
    window->hide();
    QVERIFY(!runs());
}

void TestPlayerControls::timeLabels_data()
{
    QTest::addColumn<double>("duration"); // negative: no duration event
    QTest::addColumn<double>("position");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("sliderMax");
    QTest::addColumn<int>("sliderValue");
    QTest::addColumn<bool>("replayTip");

    QTest::newRow("20 s, at 3.2 s") << 20.0 << 3.2 << "00:00:20" << "00:00:03" << 20000 << 3200 << false;
    QTest::newRow("fractional duration") << 20.96 << 19.99 << "00:00:20" << "00:00:19" << 20960 << 19990 << false;
    QTest::newRow("hours") << 3725.5 << 3600.25 << "01:02:05" << "01:00:00" << 3725500 << 3600250 << false;
    QTest::newRow("24 hours and more wrap") << 90061.0 << 86401.0 << "01:01:01" << "00:00:01" << 90061000 << 86401000
                                            << false;
    QTest::newRow("last second replays") << 20.5 << 20.3 << "00:00:20" << "00:00:20" << 20500 << 20300 << true;
    // No duration yet: the first second is no end of file.
    QTest::newRow("no duration yet") << -1.0 << 0.4 << QString() << "00:00:00" << -1 << -1 << false;
}

void TestPlayerControls::timeLabels()
{
    QFETCH(double, duration);
    QFETCH(double, position);
    QFETCH(QString, total);
    QFETCH(QString, current);
    QFETCH(int, sliderMax);
    QFETCH(int, sliderValue);
    QFETCH(bool, replayTip);

    Widget *window = newWindow();
    auto *timeLine = child<QSlider>(window, "horizontalSlider_PlayPosition");
    if (duration >= 0) {
        QVERIFY(QMetaObject::invokeMethod(window, "slot_setSliderDuration", Q_ARG(double, duration)));
        QCOMPARE(child<QLabel>(window, "label_Total_Time")->text(), total);
        QCOMPARE(child<QLabel>(window, "label_current_Time")->text(), QStringLiteral("00:00:00"));
        QCOMPARE(timeLine->minimum(), 0);
        QCOMPARE(timeLine->maximum(), sliderMax);
    }
    QVERIFY(QMetaObject::invokeMethod(window, "slot_MediaPosition", Q_ARG(double, position)));
    QCOMPARE(child<QLabel>(window, "label_current_Time")->text(), current);
    if (sliderValue >= 0)
        QCOMPARE(timeLine->value(), sliderValue);
    QCOMPARE(tipsContaining(QStringLiteral("播放完成，已自动重播")), replayTip ? 1 : 0);
}

void TestPlayerControls::resolutionLabel_data()
{
    QTest::addColumn<qint64>("w");
    QTest::addColumn<qint64>("h");
    QTest::addColumn<QString>("text");
    QTest::newRow("640x360") << qint64(640) << qint64(360) << "360P";
    QTest::newRow("641x360") << qint64(641) << qint64(360) << "480P";
    QTest::newRow("854x480") << qint64(854) << qint64(480) << "480P";
    QTest::newRow("855x480") << qint64(855) << qint64(480) << "720P";
    QTest::newRow("1280x720") << qint64(1280) << qint64(720) << "720P";
    QTest::newRow("1280x721") << qint64(1280) << qint64(721) << "1080P";
    QTest::newRow("1920x1080") << qint64(1920) << qint64(1080) << "1080P";
    QTest::newRow("2560x1440") << qint64(2560) << qint64(1440) << "2K";
    QTest::newRow("2560x1441") << qint64(2560) << qint64(1441) << "4K";
    QTest::newRow("3840x2160") << qint64(3840) << qint64(2160) << "4K";
}

void TestPlayerControls::resolutionLabel()
{
    QFETCH(qint64, w);
    QFETCH(qint64, h);
    QFETCH(QString, text);
    Widget *window = newWindow();
    QSignalSpy reports(window, &Widget::sig_video_report);
    QVERIFY(QMetaObject::invokeMethod(window, "slot_vidoSizeChanged", Q_ARG(int64_t, w), Q_ARG(int64_t, h)));
    QCOMPARE(child<QLabel>(window, "ResoltionLabel")->text(), text);
    QCOMPARE(reports.size(), 0);
}

void TestPlayerControls::oddSizeEndsEven_data()
{
    QTest::addColumn<bool>("maximisedByButton");
    QTest::newRow("normal") << false;
    QTest::newRow("maximised by the button: left alone") << true;
}

// Whatever the screen, the window settles on even sides, unless it was
// maximised with its own button.
void TestPlayerControls::oddSizeEndsEven()
{
    QFETCH(bool, maximisedByButton);
    Widget *window = newWindow();
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // A new window is 80 % of the screen, with both sides made even.
    QTRY_COMPARE(window->size(), QSize(int(screen.width() * 0.8) & ~1, int(screen.height() * 0.8) & ~1));
    if (maximisedByButton) {
        child<QToolButton>(window, "maxBtn")->click();
        QVERIFY(child<QToolButton>(window, "maxBtn")->isChecked());
    }
    // Odd on both sides, within the screen and above the minimum size.
    const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
    const QSize odd(qMax(401, available.width() * 3 / 4) | 1, qMax(301, available.height() * 3 / 4) | 1);
    const QSize expected = maximisedByButton ? odd : QSize(odd.width() - 1, odd.height() - 1);
    window->resize(odd);
    QTRY_COMPARE(window->size(), expected);
    QTest::qWait(50);
    QCOMPARE(window->size(), expected);
}

void TestPlayerControls::fullScreenReturns_data()
{
    QTest::addColumn<bool>("fromMaximised");
    QTest::newRow("from normal") << false;
    QTest::newRow("from maximised") << true;
}

void TestPlayerControls::fullScreenReturns()
{
    QFETCH(bool, fromMaximised);
    Widget *window = newWindow();
    window->setGeometry(120, 90, 800, 600);
    QTRY_COMPARE(window->geometry(), QRect(120, 90, 800, 600));
    const QRect normal = window->geometry();
    if (fromMaximised)
        window->showMaximized();

    auto *content = child<QLayout>(window, "verticalLayout_content");
    auto *sliderRow = child<QWidget>(window, "sliderContainer");
    auto *controls = child<QWidget>(window, "widget");
    child<QToolButton>(window, "FullScreenBtn")->click();
    QVERIFY(window->isFullScreen());
    // The time line and control bar float in a container on the video.
    QWidget *container = child<QWidget>(window, "FullScreenControlContainer");
    if (!container) {
        const auto tops = QApplication::topLevelWidgets();
        for (QWidget *top : tops) {
            if (top->objectName() == QStringLiteral("FullScreenControlContainer"))
                container = top;
        }
    }
    QVERIFY(container);
    QCOMPARE(sliderRow->parentWidget(), container);
    QCOMPARE(controls->parentWidget(), container);
    QCOMPARE(content->indexOf(sliderRow), -1);
    QCOMPARE(container->width(), int(0.7 * QGuiApplication::primaryScreen()->availableGeometry().width()));

    // The maximise button leaves full screen.
    child<QToolButton>(window, "maxBtn")->click();
    QVERIFY(!window->isFullScreen());
    QCOMPARE(content->indexOf(sliderRow), 1);
    QCOMPARE(content->indexOf(controls), 2);
    QCOMPARE(window->isMaximized(), fromMaximised);
    if (!fromMaximised)
        QTRY_COMPARE(window->geometry(), normal);
}

void TestPlayerControls::idleCursorInFullScreen()
{
    // The window takes the cursor's place at construction as the last one seen.
    QCursor::setPos(QPoint(300, 300));
    QTRY_COMPARE(QCursor::pos(), QPoint(300, 300));
    Widget *window = newWindow();
    auto *toggle = child<QToolButton>(window, "playlistToggleBtn");
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(isFullScreen(window));
    auto *sliderRow = child<QWidget>(window, "sliderContainer");
    QWidget *container = sliderRow->parentWidget();
    // Right after entering: blank cursor, no controls, until the mouse moves.
    QVERIFY(container->isHidden());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BlankCursor);
    QVERIFY(toggle->isHidden());

    QVERIFY(QMetaObject::invokeMethod(window, "checkMouseMovement"));
    QVERIFY(container->isHidden());

    QCursor::setPos(QPoint(420, 310));
    QTRY_COMPARE(QCursor::pos(), QPoint(420, 310));
    QVERIFY(QMetaObject::invokeMethod(window, "checkMouseMovement"));
    QVERIFY(!container->isHidden());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!toggle->isHidden());

    // Resting until the next check hides them again.
    QVERIFY(QMetaObject::invokeMethod(window, "checkMouseMovement"));
    QVERIFY(container->isHidden());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BlankCursor);
    QVERIFY(toggle->isHidden());

    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!QApplication::overrideCursor());
}

void TestPlayerControls::borderAndTitleBarDrag()
{
    Widget *window = newWindow();
    window->setGeometry(100, 100, 800, 600);
    QTRY_COMPARE(window->geometry(), QRect(100, 100, 800, 600));
    QWindow *handle = window->windowHandle();
    auto *frame = window->findChild<platform::FramelessHelper *>();
    QVERIFY(frame);

    // The right border resizes, to an even width.
    QCOMPARE(frame->hitTest(window->mapToGlobal(QPoint(797, 300))), int(platform::HitTest::Right));
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(797, 300));
    QTest::mouseMove(handle, QPoint(797 + 61, 300));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(797 + 61, 300));
    QTRY_COMPARE(window->geometry(), QRect(100, 100, 862, 600));

    // The strip over the close button is the system's close button there.
    const QRect close = window->findChild<QToolButton *>(QStringLiteral("closeBtn"))->geometry();
    const QPoint inStrip = child<QWidget>(window, "titleBar")->mapTo(window, close.center());
    QCOMPARE(frame->hitTest(window->mapToGlobal(QPoint(inStrip.x(), 10))), int(platform::HitTest::Close));
    QCOMPARE(frame->hitTest(window->mapToGlobal(QPoint(inStrip.x(), 20))), int(platform::HitTest::Client));

    // Below the strip the title bar drags the window itself.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(300, 30));
    QTest::mouseMove(handle, QPoint(300 + 40, 30 + 25));
    QTRY_COMPARE(window->pos(), QPoint(140, 125));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(300, 30));

    // Maximised by the button: no frame.
    child<QToolButton>(window, "maxBtn")->click();
    QCOMPARE(frame->hitTest(window->mapToGlobal(QPoint(2, 300))), int(platform::HitTest::Client));
}

void TestPlayerControls::droppedFilePlays()
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/videocut_cache")).removeRecursively();
    Widget *window = newWindow(QStringLiteral("fid-drop"));
    window->PlayVideo(m_clip, false);
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(window, "label_current_Time")->text() >= QStringLiteral("00:00:02"), 20000);

    const QString dropped = m_media.filePath(QStringLiteral("dropped.mp4"));
    auto *mime = new QMimeData;
    mime->setUrls({QUrl(QStringLiteral("http://127.0.0.1:9/web.mp4")), QUrl::fromLocalFile(dropped),
                   QUrl::fromLocalFile(m_clip)});
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(200, 200), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    delete mime;

    QTRY_COMPARE_WITH_TIMEOUT(mpvProperty(window, "path").toString(), dropped, 10000);
    // The position of the video being left stays with its fid.
    const qint64 kept = m_db.getLastPlayTime(QStringLiteral("fid-drop"), QStringLiteral("u1"));
    QVERIFY(kept >= 2);

    // The dropped file plays on; nothing of it is kept under the old fid.
    QTRY_VERIFY_WITH_TIMEOUT(mpvProperty(window, "time-pos").isValid(), 10000);
    QVERIFY(QMetaObject::invokeMethod(window, "position_seek", Q_ARG(int, 15000)));
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(window, "label_current_Time")->text() >= QStringLiteral("00:00:15"), 10000);
    child<QToolButton>(window, "closeBtn")->click();
    QTest::qWait(100);
    cleanup();
    QCOMPARE(m_db.getLastPlayTime(QStringLiteral("fid-drop"), QStringLiteral("u1")), kept);
    QVERIFY(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/videocut_cache"))
                .entryList(QDir::Files).isEmpty());
}

QUENLORA_PLAYER_TEST_MAIN(TestPlayerControls)

#include "tst_playercontrols.moc"
