/*
 * Shared helpers and fixture setup for the player window's tests. A message handler copies every
 * log line into g_messages, so cases can count the tips and log lines the window writes. Lookups
 * reach named children and read libmpv properties through the video surface, and input helpers
 * drive focus, keys and the cursor on the real display. initTestCase must run first, since it
 * makes the clip and installs the handler. init empties the record before each case, and cleanup
 * deletes every window newWindow made and pops any override cursor left behind.
 */
#include "playercontrolsfixture.h"

// Filled by recordMessage from initTestCase on and emptied by init before each case; a case may
// also clear it so it counts only what follows one step.
QStringList g_messages;

namespace {

// The handler that was installed before recordMessage; it stays null until initTestCase runs.
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages << message;
    // Debug lines are only recorded, while warnings and worse still reach the previous handler
    // when there was one.
    if (type != QtDebugMsg && g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

int tipsContaining(const QString &text)
{
    int n = 0;
    for (const QString &line : std::as_const(g_messages))
        n += (line.startsWith(QStringLiteral("showTips tips=")) && line.contains(text)) ? 1 : 0;
    return n;
}

MpvWidget *surfaceOf(Widget *window)
{
    return child<MpvWidget>(window, "openGLWidget_videoDisplay");
}

double timePos(Widget *window)
{
    // An invalid QVariant, as before time-pos is known, reads as 0.0 here; callers that need a
    // real position first wait for mpvProperty(...).isValid().
    return surfaceOf(window)->getProperty(QStringLiteral("time-pos")).toDouble();
}

QVariant mpvProperty(Widget *window, const char *name)
{
    return surfaceOf(window)->getProperty(QString::fromLatin1(name));
}

bool isFullScreen(Widget *window)
{
    const auto all = QApplication::allWidgets();
    for (QWidget *w : all) {
        if (w->objectName() == QStringLiteral("FullScreenBtn") && w->window() != nullptr
            && (w->window() == window || w->window()->objectName() == QStringLiteral("FullScreenControlContainer"))) {
            // The first matching button decides, and both its checked state and the window's own
            // state must hold, so a checked button on a window out of full screen reads false.
            return static_cast<QToolButton *>(w)->isChecked() && window->isFullScreen();
        }
    }
    return false;
}

void focusOn(Widget *window)
{
    // QVERIFY in a void helper records the failure and returns from the helper only; the calling
    // case goes on unless it checks QTest::currentTestFailed().
    QVERIFY(giveWindowFocus(window));
}

void press(Widget *window, Qt::Key key)
{
    // Focus is requested only when no window of this program holds it; if another of its windows,
    // such as a pop-up, has it, the key goes there.
    if (!QGuiApplication::focusWindow())
        focusOn(window);
    QWindow *target = QGuiApplication::focusWindow();
    QVERIFY(target);
    QTest::keyClick(target, key);
}

bool hoverUntil(Widget *window, const QPoint &global, const std::function<bool()> &condition)
{
    // qWaitFor polls while processing events until the lambda returns true or 15000 ms pass, and
    // returns false on timeout; each poll first restores focus and cursor, so the condition only
    // counts while both are in place.
    return QTest::qWaitFor([&] {
        if (!window->isActiveWindow())
            giveWindowFocus(window);
        if (QCursor::pos() != global)
            QCursor::setPos(global);
        return window->isActiveWindow() && QCursor::pos() == global && condition();
    }, 15000);
}

void hoverFor(Widget *window, const QPoint &global, int ms)
{
    QElapsedTimer clock;
    clock.start();
    // The condition only waits out ms, so the cursor rests there at least that long; the wait's
    // result is not checked.
    hoverUntil(window, global, [&clock, ms] { return clock.elapsed() >= ms; });
}

void verifyStands(Widget *window)
{
    QTRY_VERIFY(mpvProperty(window, "pause").toBool());
    const double at = timePos(window);
    QTest::qWait(500);
    // After libmpv reports pause, the position must move less than 1 ms over half a second; the
    // failure message shows the drift.
    QVERIFY2(std::abs(timePos(window) - at) < 0.001, qPrintable(QString::number(timePos(window) - at)));
}

void verifyAdvances(Widget *window)
{
    const double at = timePos(window);
    // Any change beyond 0.3 s in either direction within 15 s passes, so a jump back counts as
    // advancing too.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(timePos(window) - at) > 0.3, 15000);
}

void spacePausesAndResumes(Widget *window)
{
    auto *pause = child<QToolButton>(window, "MediaPauseBtn");
    press(window, Qt::Key_Space);
    QVERIFY(pause->isChecked());
    verifyStands(window);
    // The resume half is skipped once the pause half failed, so it never runs on a clip that was
    // not seen standing still.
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

void PlayerControlsFixture::initTestCase()
{
    // The web pop-up finds its page beside the program.
    QVERIFY(QDir::setCurrent(QStringLiteral(QUENLORA_BINARY_DIR)));
    QVERIFY(m_media.isValid());
    m_clip = m_media.filePath(QStringLiteral("clip.mp4"));
    // A keyframe at every whole second and nowhere else.
    const int rc = makeTestClip(m_clip, 20, {"-x264-params", "keyint=25:min-keyint=25:scenecut=0"});
    // A failure in initTestCase ends every case, and each playing case needs this 20 s clip.
    QCOMPARE(rc, 0);
    // A second copy gives the drop case a file whose path differs from the clip that is already
    // playing.
    QVERIFY(QFile::copy(m_clip, m_media.filePath(QStringLiteral("dropped.mp4"))));
    m_db.init();
    // The episode panel's badge stays on this machine (nothing listens there).
    global_playlist_free = global_playlist_vip = global_playlist_svip = global_playlist_eternal =
        QStringLiteral("http://127.0.0.1:9/badge.png");
    // Installed last, so setup's own messages are not recorded.
    g_previousHandler = qInstallMessageHandler(recordMessage);
}

void PlayerControlsFixture::init()
{
    g_messages.clear();
}

void PlayerControlsFixture::cleanup()
{
    // QPointer reads null for windows a case already deleted, and deleting null does nothing; the
    // list is then cleared, so a second cleanup in the same case deletes nothing.
    for (const QPointer<Widget> &window : std::as_const(m_windows))
        delete window.data();
    m_windows.clear();
    // Override cursors stack, so each restore pops one until none is left.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

Widget *PlayerControlsFixture::newWindow(QString fid)
{
    // The counter is static and never reset, so each default fid in a run is new: fid-ctl-1,
    // fid-ctl-2 and so on.
    static int counter = 0;
    if (fid.isEmpty())
        fid = QStringLiteral("fid-ctl-%1").arg(++counter);
    auto *window = new Widget;
    window->m_db = &m_db;
    window->m_fid = fid;
    window->m_uid = QStringLiteral("u1");
    window->show();
    m_windows << window;
    // A window that is never exposed only logs a warning; the case goes on with it.
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("player window not exposed");
    return window;
}

void PlayerControlsFixture::playPaused(Widget *window, const QString &file)
{
    window->PlayVideo(file, false);
    // 00:00:20 is the duration of the 20 s clip made in initTestCase, so this waits, up to 20 s,
    // until the duration has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "label_Total_Time")->text(), QStringLiteral("00:00:20"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(mpvProperty(window, "time-pos").isValid(), 20000);
    auto *pause = child<QToolButton>(window, "MediaPauseBtn");
    // Clicks only when not yet paused, since clicking a checked button would resume playback.
    if (!pause->isChecked())
        pause->click();
    QVERIFY(pause->isChecked());
    // The button changes at once, while libmpv's pause property follows later, so it is waited on.
    QTRY_VERIFY(mpvProperty(window, "pause").toBool());
}

void PlayerControlsFixture::playRunning(Widget *window)
{
    window->PlayVideo(m_clip, false);
    QTRY_VERIFY_WITH_TIMEOUT(mpvProperty(window, "time-pos").isValid(), 20000);
    verifyAdvances(window);
}

// An exact seek; it lands on the first frame at or after the target (frames
// are 40 ms apart). Then the time line shows exactly that value, as it would
// after the position event.
void PlayerControlsFixture::seekTo(Widget *window, int ms)
{
    // The slot is invoked by name, so it must stay invokable under exactly this name.
    QVERIFY(QMetaObject::invokeMethod(window, "position_seek", Q_ARG(int, ms)));
    // 0.041 allows one 40 ms frame plus rounding: a target of 7500 ms may land at 7.52 s.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(timePos(window) - ms / 1000.0) < 0.041, 10000);
    QTest::qWait(50);
    // Setting the slider to ms rather than to time-pos makes later steps start from the exact
    // requested value, e.g. 12400 rather than 12.44 s.
    child<QSlider>(window, "horizontalSlider_PlayPosition")->setValue(ms);
}
