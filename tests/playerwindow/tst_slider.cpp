/*
 * Drives the Slider widget through real and synthetic input and compares it with QSlider.
 * ProbeSlider exposes the handle rectangle, so clicks can aim at it and the results can be
 * measured. PaintLog records the value shown at each paint, so a test can tell when a change
 * reaches the screen. prepare gives every slider the same 500 px span over 0..100000. The checks
 * cover jump-to-click on the groove, handle drags, other buttons, hover and enter/leave signals.
 * They also check that repaints are held back for values set from outside, while user moves are
 * drawn at once.
 */
#include "slider.h"

#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest>

namespace {

// Reads the handle's rectangle the way the slider itself computes it.
class ProbeSlider : public Slider
{
public:
    // Built from the slider's own style option, so the rectangle follows the current value, size
    // and style.
    QRect handleRect() const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    }
};

// The value the slider showed at each of its paints.
class PaintLog : public QObject
{
public:
    explicit PaintLog(QSlider *slider) : m_slider(slider) { slider->installEventFilter(this); }
    QList<int> values;

protected:
    // Returns false so the paint still reaches the slider. Only paint events of the watched slider
    // are logged.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_slider && event->type() == QEvent::Paint)
            values << m_slider->value();
        return false;
    }

private:
    QSlider *m_slider;
};

// With 500 px over 0..100000, one pixel covers about 200 values, and the movement numbers in the
// tests rely on this.
void prepare(QSlider &slider)
{
    slider.setOrientation(Qt::Horizontal);
    slider.setRange(0, 100000);
    slider.setValue(0);
    slider.resize(500, 20);
}

} // namespace

class TestSlider : public QObject
{
    Q_OBJECT

private slots:
    void constructedForHover();
    void grooveClickJumps_data();
    void grooveClickJumps();
    void handlePressActsLikeQSlider();
    void otherButtonsActLikeQSlider_data();
    void otherButtonsActLikeQSlider();
    void hoverReportsPositionAndValue();
    void enterAndLeave();
    void playbackMovesAreHeld();
    void userMovesAreDrawnAtOnce_data();
    void userMovesAreDrawnAtOnce();
};

void TestSlider::constructedForHover()
{
    Slider slider;
    QCOMPARE(slider.orientation(), Qt::Horizontal);
    QVERIFY(slider.hasMouseTracking());
}

void TestSlider::grooveClickJumps_data()
{
    QTest::addColumn<int>("x");
    QTest::newRow("middle") << 250;
    QTest::newRow("near the end") << 480;
    QTest::newRow("three quarters") << 375;
}

void TestSlider::grooveClickJumps()
{
    QFETCH(int, x);
    ProbeSlider slider;
    prepare(slider);
    slider.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slider));

    QStringList order;
    QList<int> moved;
    // Records the order of signals, because the jump must be reported through sliderMoved before
    // sliderPressed.
    connect(&slider, &QSlider::sliderMoved, this, [&](int v) { order << QStringLiteral("moved"); moved << v; });
    connect(&slider, &QSlider::sliderPressed, this, [&] { order << QStringLiteral("pressed"); });
    QSignalSpy actions(&slider, &QAbstractSlider::actionTriggered);

    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
    QCOMPARE(order, (QStringList{QStringLiteral("moved"), QStringLiteral("pressed")}));

    // The handle's centre lands under the pointer in one step.
    const QRect handle = slider.handleRect();
    // Allows one pixel of rounding between the pointer and the handle centre.
    QVERIFY2(qAbs(handle.center().x() - x) <= 1, qPrintable(QString::number(handle.center().x())));
    QCOMPARE(slider.value(), moved.first());
    // Every action triggered by the click must be a SliderMove and never a page step.
    QVERIFY(!actions.isEmpty());
    for (const QList<QVariant> &action : std::as_const(actions))
        QCOMPARE(action.first().toInt(), int(QAbstractSlider::SliderMove));

    // No paging repeat follows while the button stays down.
    const int value = slider.value();
    const qsizetype count = actions.size();
    // If the press started repeated paging, waiting this long would change the value or add
    // actions. Both must stay as they were.
    QTest::qWait(700);
    QCOMPARE(slider.value(), value);
    QCOMPARE(actions.size(), count);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
}

void TestSlider::handlePressActsLikeQSlider()
{
    ProbeSlider slider;
    prepare(slider);
    slider.setValue(50000);
    slider.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slider));
    QSignalSpy moved(&slider, &QSlider::sliderMoved);
    QSignalSpy pressed(&slider, &QSlider::sliderPressed);

    // One pixel right of the centre still hits the handle, so the press grabs it without moving
    // the value or emitting sliderMoved.
    const QPoint onHandle = slider.handleRect().center() + QPoint(1, 0);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, onHandle);
    QCOMPARE(slider.value(), 50000);
    QVERIFY(slider.isSliderDown());
    QCOMPARE(pressed.size(), 1);
    QCOMPARE(moved.size(), 0);

    // A drag moves the handle as QSlider would.
    QTest::mouseMove(&slider, onHandle + QPoint(100, 0));
    QVERIFY(slider.value() > 50000);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, onHandle + QPoint(100, 0));
    QVERIFY(!slider.isSliderDown());
}

void TestSlider::otherButtonsActLikeQSlider_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void TestSlider::otherButtonsActLikeQSlider()
{
    QFETCH(Qt::MouseButton, button);
    Slider slider;
    QSlider plain;
    prepare(slider);
    prepare(plain);
    slider.show();
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slider));
    QVERIFY(QTest::qWaitForWindowExposed(&plain));

    // Both sliders are pressed at the same point, and the custom slider must match QSlider's value
    // and down state for buttons other than left.
    QTest::mousePress(&slider, button, Qt::NoModifier, QPoint(300, 10));
    QTest::mousePress(&plain, button, Qt::NoModifier, QPoint(300, 10));
    QCOMPARE(slider.value(), plain.value());
    QCOMPARE(slider.isSliderDown(), plain.isSliderDown());
    QTest::mouseRelease(&slider, button, Qt::NoModifier, QPoint(300, 10));
    QTest::mouseRelease(&plain, button, Qt::NoModifier, QPoint(300, 10));
    QCOMPARE(slider.value(), plain.value());
}

void TestSlider::hoverReportsPositionAndValue()
{
    ProbeSlider slider;
    prepare(slider);
    slider.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slider));
    QSignalSpy hover(&slider, &Slider::onHover);

    // The handle length is taken off the span and the pointer is offset by half of it, so the
    // expected value is the one whose handle centre sits under the pointer.
    const int length = slider.style()->pixelMetric(QStyle::PM_SliderLength) - 1;
    for (int x : {10, 250, 490}) {
        QTest::mouseMove(&slider, QPoint(x, 10));
        QTRY_VERIFY(!hover.isEmpty());
        const QList<QVariant> last = hover.takeLast();
        QCOMPARE(last.at(0).toInt(), x);
        // sliderValueFromPosition clamps positions outside the span, so x = 10 can map to the
        // range minimum.
        const int expected = QStyle::sliderValueFromPosition(0, 100000, x - length / 2, slider.width() - length, false);
        QCOMPARE(last.at(1).toInt(), expected);
        hover.clear();
    }
}

void TestSlider::enterAndLeave()
{
    Slider slider;
    QSignalSpy entered(&slider, &Slider::onEnter);
    QSignalSpy left(&slider, &Slider::onLeave);
    // The events are sent directly, so the slider needn't be shown. Each event must emit only its
    // own signal, exactly once.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&slider, &enter);
    QCOMPARE(entered.size(), 1);
    QCOMPARE(left.size(), 0);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&slider, &leave);
    QCOMPARE(entered.size(), 1);
    QCOMPARE(left.size(), 1);
}

void TestSlider::playbackMovesAreHeld()
{
    ProbeSlider slider;
    prepare(slider);
    slider.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slider));
    PaintLog log(&slider);

    // A playing video sets the value with every frame (here every 20 ms,
    // each moving the handle by 2.5 pixels).
    QElapsedTimer played;
    played.start();
    int value = 0;
    // 500 units per step is 2.5 px on the 500 px span, and over 1.5 s this makes about 75 setValue
    // calls.
    while (played.elapsed() < 1500) {
        value += 500;
        slider.setValue(value);
        QTest::qWait(20);
    }
    // Paints are allowed at about one per 250 ms plus two, so 1500 ms permits at most 8, far fewer
    // than the number of values set.
    const qint64 ms = played.elapsed();
    QCOMPARE(slider.value(), value);
    // Drawn with every value it would have been some 70 times.
    QVERIFY2(log.values.size() <= ms / 250 + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(log.values.size()).arg(ms)));
    // At least two paints show that the held value was still redrawn while it kept changing.
    QVERIFY2(log.values.size() >= 2, qPrintable(QString::number(log.values.size())));
    // The last move is drawn once its time has come.
    QTRY_COMPARE_WITH_TIMEOUT(log.values.last(), value, 2000);
}

void TestSlider::userMovesAreDrawnAtOnce_data()
{
    QTest::addColumn<QString>("move");
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("value set from outside") << QStringLiteral("set") << false;
    QTest::newRow("click on the groove") << QStringLiteral("click") << true;
    QTest::newRow("drag of the handle") << QStringLiteral("drag") << true;
    QTest::newRow("page key") << QStringLiteral("key") << true;
}

void TestSlider::userMovesAreDrawnAtOnce()
{
    QFETCH(QString, move);
    QFETCH(bool, atOnce);
    ProbeSlider slider;
    prepare(slider);
    // A page step of 20000 makes PageUp move 10000 to 30000, clearly apart from the starting
    // value.
    slider.setPageStep(20000);
    slider.setValue(10000);
    slider.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slider));
    PaintLog log(&slider);
    // For a drag, the button must already be down on the handle before the reference paint.
    if (move == QLatin1String("drag")) {
        QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, slider.handleRect().center());
        QVERIFY(slider.isSliderDown());
    }
    // Just drawn: a held move would now wait a quarter of a second.
    slider.update();
    QTRY_VERIFY(!log.values.isEmpty());
    // Timing starts just after a paint, the moment when a held move would have to wait longest.
    QElapsedTimer since;
    since.start();
    const int before = slider.value();

    if (move == QLatin1String("set"))
        slider.setValue(40000);
    else if (move == QLatin1String("click"))
        QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(300, 10));
    else if (move == QLatin1String("drag"))
        QTest::mouseMove(&slider, slider.handleRect().center() + QPoint(150, 0));
    else
        QTest::keyClick(&slider, Qt::Key_PageUp);
    QVERIFY(slider.value() != before);
    // Two passes let the queued update run and deliver its paint.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // A held move is checked only while under 200 ms have passed, since a later check could
    // already see the deferred paint. Either way, the final value must be drawn within 2 s.
    if (atOnce)
        QCOMPARE(log.values.last(), slider.value());
    else if (since.elapsed() < 200)
        QCOMPARE(log.values.last(), before);
    QTRY_COMPARE_WITH_TIMEOUT(log.values.last(), slider.value(), 2000);
    if (move == QLatin1String("drag"))
        QTest::mouseRelease(&slider, Qt::LeftButton);
}

// QTEST_MAIN builds a full QApplication, which these widget tests need.
QTEST_MAIN(TestSlider)
#include "tst_slider.moc"
