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
    QRect handleRect() const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    }
};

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
    connect(&slider, &QSlider::sliderMoved, this, [&](int v) { order << QStringLiteral("moved"); moved << v; });
    connect(&slider, &QSlider::sliderPressed, this, [&] { order << QStringLiteral("pressed"); });
    QSignalSpy actions(&slider, &QAbstractSlider::actionTriggered);

    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
    QCOMPARE(order, (QStringList{QStringLiteral("moved"), QStringLiteral("pressed")}));

    // The handle's centre lands under the pointer in one step.
    const QRect handle = slider.handleRect();
    QVERIFY2(qAbs(handle.center().x() - x) <= 1, qPrintable(QString::number(handle.center().x())));
    QCOMPARE(slider.value(), moved.first());
    QVERIFY(!actions.isEmpty());
    for (const QList<QVariant> &action : std::as_const(actions))
        QCOMPARE(action.first().toInt(), int(QAbstractSlider::SliderMove));

    // No paging repeat follows while the button stays down.
    const int value = slider.value();
    const qsizetype count = actions.size();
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

    const int length = slider.style()->pixelMetric(QStyle::PM_SliderLength) - 1;
    for (int x : {10, 250, 490}) {
        QTest::mouseMove(&slider, QPoint(x, 10));
        QTRY_VERIFY(!hover.isEmpty());
        const QList<QVariant> last = hover.takeLast();
        QCOMPARE(last.at(0).toInt(), x);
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
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&slider, &enter);
    QCOMPARE(entered.size(), 1);
    QCOMPARE(left.size(), 0);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&slider, &leave);
    QCOMPARE(entered.size(), 1);
    QCOMPARE(left.size(), 1);
}

QTEST_MAIN(TestSlider)
#include "tst_slider.moc"
