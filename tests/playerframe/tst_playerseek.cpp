// The player window under a real X display: seeking: the steps of the keys,
// exact or to keyframes, and a click on the time line.

#include "playercontrolsfixture.h"

// Builds on PlayerControlsFixture, which supplies newWindow, the playback and seek helpers,
// timePos and the counters for tips and log lines.
class TestPlayerSeek : public PlayerControlsFixture
{
    Q_OBJECT

private slots:
    void seekSteps_data();
    void seekSteps();
    void seekExactOrKeyframes_data();
    void seekExactOrKeyframes();
    void timeLineClickSeeksOnce_data();
    void timeLineClickSeeksOnce();
};

// The keys step 5 s. A back step with less than 5 s played does nothing, at exactly 5.0 s it lands
// on 0, and 12.4 s goes to 7.4 s. A forward step from 15.52 s would pass the 20 s end at 20.52 s,
// so it does nothing. An empty tip means no tip is expected.
void TestPlayerSeek::seekSteps_data()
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

void TestPlayerSeek::seekSteps()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(double, to);
    QFETCH(QString, tip);

    Widget *window = newWindow();
    playPaused(window, m_clip);
    seekTo(window, from);
    // Clears the log so only the tip from this key is counted.
    g_messages.clear();

    QTest::keyClick(window, Qt::Key(key));
    if (tip.isEmpty()) {
        // With no tip expected, the case waits briefly and then checks that no 5-second tip of
        // either direction appeared.
        QTest::qWait(300);
        QCOMPARE(tipsContaining(QStringLiteral("5秒")), 0);
    } else {
        QCOMPARE(tipsContaining(tip), 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(timePos(window) - to) < 0.041, 10000);
}

// A duration of 0 keeps the clip's own length. Otherwise slot_setSliderDuration makes the window
// take the clip as that long. Seeks are exact up to and including 600 s and go to keyframes above
// it.
void TestPlayerSeek::seekExactOrKeyframes_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<bool>("exact");
    QTest::newRow("20 s clip: exact") << 0.0 << true;
    QTest::newRow("taken as 600 s: exact") << 600.0 << true;
    QTest::newRow("taken as 601 s: keyframes") << 601.0 << false;
}

void TestPlayerSeek::seekExactOrKeyframes()
{
    QFETCH(double, duration);
    QFETCH(bool, exact);

    Widget *window = newWindow();
    playPaused(window, m_clip);
    // Starting at 0.48 s means a keyframe seek shows up as a move of more than 0.4 s from there.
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
        // A keyframe landing sits within 0.02 s of a whole second and within 1 s of the 7.5 s
        // target.
        QVERIFY2(std::abs(pos - std::round(pos)) < 0.02, qPrintable(QString::number(pos)));
        QVERIFY(std::abs(pos - 7.5) <= 1.0);
    }
}

namespace {

// The handle's rectangle, as the slider computes it for itself.
QRect handleRect(QSlider *line)
{
    // The option is filled the way the slider fills it for itself, so subControlRect gives the
    // rectangle where the style draws the handle. upsideDown flips when inverted appearance and
    // right-to-left layout disagree.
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

} // namespace

// Each seek the window sends logs where it goes ("点击位置:").
void TestPlayerSeek::timeLineClickSeeksOnce_data()
{
    QTest::addColumn<bool>("onHandle");
    QTest::newRow("click on the groove") << false;
    QTest::newRow("handle held while it plays") << true;
}

void TestPlayerSeek::timeLineClickSeeksOnce()
{
    QFETCH(bool, onHandle);
    Widget *window = newWindow();
    playRunning(window);
    auto *line = child<QSlider>(window, "horizontalSlider_PlayPosition");
    // The time line counts milliseconds, so the 20 s clip gives a maximum of 20000.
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
    // Whether the user clicked the groove or held the handle for 1500 ms while positions kept
    // arriving, exactly one seek is logged.
    QCOMPARE(linesStartingWith(QStringLiteral("点击位置:")), 1);
}

QUENLORA_PLAYER_TEST_MAIN(TestPlayerSeek)

#include "tst_playerseek.moc"
