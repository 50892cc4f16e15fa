// The player window under a real X display: what the window shows: the loading
// animation, the time line and clock repaints, the time and resolution labels.

#include "playercontrolsfixture.h"

class TestPlayerLabels : public PlayerControlsFixture
{
    Q_OBJECT

private slots:
    void loadingWhilePaused();
    void timeLineAndClockRepaintOnChange();
    void loadingAnimationRunsOnlyWhileShown();
    void timeLabels_data();
    void timeLabels();
    void resolutionLabel_data();
    void resolutionLabel();
};

// A loading signal over a paused video shows no animation.
void TestPlayerLabels::loadingWhilePaused()
{
    Widget *window = newWindow();
    QLabel *loading = nullptr;
    // The loading label is found as the one label carrying a movie; if more than one did, the last
    // found would be taken.
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->movie())
            loading = label;
    }
    QVERIFY(loading);
    QVERIFY(loading->isVisible());
    // Playback starts paused here, so the loading signal that follows meets a paused player.
    playPaused(window, m_clip);
    QTRY_VERIFY(!loading->isVisible());
    QVERIFY(QMetaObject::invokeMethod(window, "slot_loadingShow", Q_ARG(bool, true)));
    QVERIFY(!loading->isVisible());
    // The click resumes playback, and the wait for libmpv's pause to read false keeps the next
    // loading signal from still meeting a paused player.
    child<QToolButton>(window, "MediaPauseBtn")->click();
    QTRY_VERIFY(!mpvProperty(window, "pause").toBool());
    QVERIFY(QMetaObject::invokeMethod(window, "slot_loadingShow", Q_ARG(bool, true)));
    QVERIFY(loading->isVisible());
}

namespace {

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject
{
public:
    // Counts per watched object; value() gives 0 for an object that never painted.
    QHash<QObject *, int> paints;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        // Returning false passes every paint event on, so watching changes nothing that is drawn.
        return false;
    }
};

} // namespace

// Position events come with every frame; the clock shows whole seconds and
// the time line whole pixels.
void TestPlayerLabels::timeLineAndClockRepaintOnChange()
{
    Widget *window = newWindow();
    playRunning(window);
    auto *line = child<QSlider>(window, "horizontalSlider_PlayPosition");
    auto *clock = child<QLabel>(window, "label_current_Time");
    // Taken as an hour long: the handle moves one pixel in several seconds.
    QVERIFY(QMetaObject::invokeMethod(window, "slot_setSliderDuration", Q_ARG(double, 3600.0)));
    // Lets the repaints caused by the new duration settle before counting starts.
    QTest::qWait(200);

    PaintCounter counter;
    line->installEventFilter(&counter);
    clock->installEventFilter(&counter);
    // Both sets start with the current text and pixel, so the state already shown counts as seen
    // and is owed its one paint.
    QSet<QString> clockTexts{clock->text()};
    QSet<int> pixels{QStyle::sliderPositionFromValue(line->minimum(), line->maximum(), line->value(), line->width())};
    int positions = 0;
    // The counter is the connection's context, so the lambda is disconnected when the counter
    // leaves scope, before the captured locals do.
    connect(line, &QSlider::valueChanged, &counter, [&](int value) {
        ++positions;
        clockTexts.insert(clock->text());
        pixels.insert(QStyle::sliderPositionFromValue(line->minimum(), line->maximum(), value, line->width()));
    });
    // Four distinct clock texts mean at least three second changes were observed.
    QTRY_VERIFY_WITH_TIMEOUT(clockTexts.size() >= 4, 15000);

    // Besides one paint per change, only a few from the display itself.
    const QString seen = QStringLiteral("%1 positions, clock %2 paints for %3 texts, time line %4 paints for %5 pixels")
                             .arg(positions)
                             .arg(counter.paints.value(clock))
                             .arg(clockTexts.size())
                             .arg(counter.paints.value(line))
                             .arg(pixels.size());
    // At least 30 updates are needed for the paint bounds to mean anything: a paint per update
    // would then far exceed texts plus 3.
    QVERIFY2(positions >= 30, qPrintable(seen));
    // The slack of 3 covers paints the display asks for by itself, such as exposure.
    QVERIFY2(counter.paints.value(clock) <= clockTexts.size() + 3, qPrintable(seen));
    QVERIFY2(counter.paints.value(line) <= pixels.size() + 3, qPrintable(seen));
}

void TestPlayerLabels::loadingAnimationRunsOnlyWhileShown()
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
    // Clears the spy, waits 600 ms and reports whether the movie moved to a new frame in that
    // time.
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
    // Hidden is not enough: the movie must also stop advancing.
    QVERIFY(!runs());
    QVERIFY(QMetaObject::invokeMethod(window, "slot_loadingShow", Q_ARG(bool, true)));
    QVERIFY(!loading->isVisible());
    QVERIFY(!runs());

    // Shown again while playing; a hidden window hides it with itself.
    child<QToolButton>(window, "MediaPauseBtn")->click();
    QTRY_VERIFY(!mpvProperty(window, "pause").toBool());
    // Makes sure the position really moves, so the loading signal arrives during playback.
    verifyAdvances(window);
    QVERIFY(QMetaObject::invokeMethod(window, "slot_loadingShow", Q_ARG(bool, true)));
    QVERIFY(loading->isVisible());
    QVERIFY(runs());
    QVERIFY(loading->isVisible());
    // Hiding the window hides the label with it, and the animation must stop as well.
    window->hide();
    QVERIFY(!runs());
}

void TestPlayerLabels::timeLabels_data()
{
    // A negative duration skips slot_setSliderDuration, so the total label and slider range stay
    // as a new window has them.
    QTest::addColumn<double>("duration"); // negative: no duration event
    QTest::addColumn<double>("position");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("sliderMax");
    QTest::addColumn<int>("sliderValue");
    QTest::addColumn<bool>("replayTip");

    // Seconds become milliseconds on the slider (3.2 s to 3200), while the clock drops the
    // fraction (3.2 shows 00:00:03).
    QTest::newRow("20 s, at 3.2 s") << 20.0 << 3.2 << "00:00:20" << "00:00:03" << 20000 << 3200 << false;
    // 20.96 s shows as 00:00:20: the total is truncated, not rounded.
    QTest::newRow("fractional duration") << 20.96 << 19.99 << "00:00:20" << "00:00:19" << 20960 << 19990 << false;
    QTest::newRow("hours") << 3725.5 << 3600.25 << "01:02:05" << "01:00:00" << 3725500 << 3600250 << false;
    // 90061 s is 25 h 1 min 1 s; the hour field wraps past 24, giving 01:01:01, and 86401 s gives
    // 00:00:01.
    QTest::newRow("24 hours and more wrap") << 90061.0 << 86401.0 << "01:01:01" << "00:00:01" << 90061000 << 86401000
                                            << false;
    // 20.3 s lies within the last second of a 20.5 s clip, which counts as the end and shows the
    // replay tip once.
    QTest::newRow("last second replays") << 20.5 << 20.3 << "00:00:20" << "00:00:20" << 20500 << 20300 << true;
    // No duration yet: the first second is no end of file.
    QTest::newRow("no duration yet") << -1.0 << 0.4 << QString() << "00:00:00" << -1 << -1 << false;
}

void TestPlayerLabels::timeLabels()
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
    // Counts tips carrying the replay text; each row expects it exactly once or not at all.
    QCOMPARE(tipsContaining(QStringLiteral("播放完成，已自动重播")), replayTip ? 1 : 0);
}

void TestPlayerLabels::resolutionLabel_data()
{
    QTest::addColumn<qint64>("w");
    QTest::addColumn<qint64>("h");
    QTest::addColumn<QString>("text");
    // Each tier's bound holds on both sides: one extra pixel in width (641x360) or height
    // (1280x721) moves up a tier.
    QTest::newRow("640x360") << qint64(640) << qint64(360) << "360P";
    QTest::newRow("641x360") << qint64(641) << qint64(360) << "480P";
    QTest::newRow("854x480") << qint64(854) << qint64(480) << "480P";
    QTest::newRow("855x480") << qint64(855) << qint64(480) << "720P";
    QTest::newRow("1280x720") << qint64(1280) << qint64(720) << "720P";
    QTest::newRow("1280x721") << qint64(1280) << qint64(721) << "1080P";
    QTest::newRow("1920x1080") << qint64(1920) << qint64(1080) << "1080P";
    // 2560x1440 is the top of the 2K tier; one more row (2560x1441) already counts as 4K.
    QTest::newRow("2560x1440") << qint64(2560) << qint64(1440) << "2K";
    QTest::newRow("2560x1441") << qint64(2560) << qint64(1441) << "4K";
    QTest::newRow("3840x2160") << qint64(3840) << qint64(2160) << "4K";
}

void TestPlayerLabels::resolutionLabel()
{
    QFETCH(qint64, w);
    QFETCH(qint64, h);
    QFETCH(QString, text);
    Widget *window = newWindow();
    // The spy shows that a size change alone emits no video report.
    QSignalSpy reports(window, &Widget::sig_video_report);
    QVERIFY(QMetaObject::invokeMethod(window, "slot_vidoSizeChanged", Q_ARG(int64_t, w), Q_ARG(int64_t, h)));
    QCOMPARE(child<QLabel>(window, "ResoltionLabel")->text(), text);
    QCOMPARE(reports.size(), 0);
}

QUENLORA_PLAYER_TEST_MAIN(TestPlayerLabels)

#include "tst_playerlabels.moc"
