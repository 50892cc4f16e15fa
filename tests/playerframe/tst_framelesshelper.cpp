// The frameless frame on X11 without a window manager: resize cursors on the
// border, resizing and moving by the helper's own geometry drag, the caption
// buttons of the strip, and a switched-off frame.
#include "framelesshelper.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

using namespace platform;

namespace {

// A frameless window of 600 x 400 with a close button at the top right and a
// record of the presses that reach it.
class FramelessWindow : public QWidget
{
public:
    FramelessWindow()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setMinimumSize(400, 300);
        closeButton = new QToolButton(this);
        closeButton->setGeometry(550, 2, 40, 40);
        QObject::connect(closeButton, &QToolButton::clicked, [this] { ++buttonClicks; });
        helper = new FramelessHelper(this);
        helper->setCaptionButtons([this] {
            HitTest::CaptionButtons b;
            b.close = QRect(closeButton->mapToGlobal(QPoint(0, 0)), closeButton->size());
            return b;
        });
        helper->setActivePredicate([this] { return frameOn; });
    }

    FramelessHelper *helper = nullptr;
    QToolButton *closeButton = nullptr;
    bool frameOn = true;
    int presses = 0;
    int closes = 0;
    int buttonClicks = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }
    void closeEvent(QCloseEvent *event) override
    {
        ++closes;
        QWidget::closeEvent(event);
    }
};

} // namespace

class TestFramelessHelper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cursorFollowsBorder();
    void dragResizes_data();
    void dragResizes();
    void captionStripMoves();
    void closeInStripClosesAsTheSystemWould();
    void switchedOffFrameLeavesMouseToWindow();

private:
    QWindow *handle() const { return m_window->windowHandle(); }
    // A press, moves and a release of the left button, in window coordinates
    // taken against the window's place at each step.
    void drag(const QPoint &from, const QPoint &by);

    QPointer<FramelessWindow> m_window;
};

void TestFramelessHelper::init()
{
    m_window = new FramelessWindow;
    m_window->setGeometry(100, 100, 600, 400);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_COMPARE(m_window->geometry(), QRect(100, 100, 600, 400));
}

void TestFramelessHelper::cleanup()
{
    delete m_window.data();
}

void TestFramelessHelper::drag(const QPoint &from, const QPoint &by)
{
    const QPoint startGlobal = m_window->mapToGlobal(from);
    QTest::mousePress(handle(), Qt::LeftButton, {}, from);
    // Two steps: the helper follows every move, not only the last.
    const QPoint half = startGlobal + by / 2;
    QTest::mouseMove(handle(), half - m_window->geometry().topLeft());
    const QPoint end = startGlobal + by;
    QTest::mouseMove(handle(), end - m_window->geometry().topLeft());
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, end - m_window->geometry().topLeft());
}

void TestFramelessHelper::cursorFollowsBorder()
{
    QTest::mouseMove(handle(), QPoint(597, 200));
    QCOMPARE(handle()->cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseMove(handle(), QPoint(2, 398));
    QCOMPARE(handle()->cursor().shape(), Qt::SizeBDiagCursor);
    QTest::mouseMove(handle(), QPoint(300, 396));
    QCOMPARE(handle()->cursor().shape(), Qt::SizeVerCursor);
    m_window->setCursor(Qt::CrossCursor);
    QTest::mouseMove(handle(), QPoint(300, 200));
    QCOMPARE(handle()->cursor().shape(), Qt::CrossCursor);
    QCOMPARE(m_window->helper->hitTest(m_window->mapToGlobal(QPoint(300, 5))), int(HitTest::Top));
    QCOMPARE(m_window->helper->hitTest(m_window->mapToGlobal(QPoint(300, 12))), int(HitTest::Caption));
}

void TestFramelessHelper::dragResizes_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("by");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("right edge to odd width") << QPoint(598, 200) << QPoint(51, 0) << QRect(100, 100, 652, 400);
    QTest::newRow("left edge to odd width") << QPoint(1, 200) << QPoint(-31, 0) << QRect(68, 100, 632, 400);
    QTest::newRow("bottom-right corner") << QPoint(598, 398) << QPoint(40, 21) << QRect(100, 100, 640, 422);
    QTest::newRow("top edge") << QPoint(300, 2) << QPoint(0, -20) << QRect(100, 80, 600, 420);
    QTest::newRow("not below the minimum") << QPoint(598, 200) << QPoint(-400, 0) << QRect(100, 100, 400, 400);
}

void TestFramelessHelper::dragResizes()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, by);
    QFETCH(QRect, expected);
    drag(from, by);
    QTRY_COMPARE(m_window->geometry(), expected);
    QVERIFY(!m_window->helper->isDragging());
    // The border belongs to the frame: the window's own handler saw nothing.
    QCOMPARE(m_window->presses, 0);
}

void TestFramelessHelper::captionStripMoves()
{
    drag(QPoint(300, 10), QPoint(-37, 25));
    QTRY_COMPARE(m_window->geometry(), QRect(63, 125, 600, 400));
    QCOMPARE(m_window->presses, 0);

    // Below the strip the window's own handler gets the press.
    QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(300, 30));
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(300, 30));
    QCOMPARE(m_window->presses, 1);
}

void TestFramelessHelper::closeInStripClosesAsTheSystemWould()
{
    // Pressed in the strip but released elsewhere: nothing.
    QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(560, 10));
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(300, 200));
    QCOMPARE(m_window->closes, 0);
    QVERIFY(m_window->isVisible());

    QTest::mouseClick(handle(), Qt::LeftButton, {}, QPoint(560, 10));
    QCOMPARE(m_window->closes, 1);
    QVERIFY(!m_window->isVisible());
    // The system closed the window: the button's own click never ran.
    QCOMPARE(m_window->buttonClicks, 0);
}

void TestFramelessHelper::switchedOffFrameLeavesMouseToWindow()
{
    m_window->frameOn = false;
    QCOMPARE(m_window->helper->hitTest(m_window->mapToGlobal(QPoint(598, 200))), int(HitTest::Client));
    QTest::mouseMove(handle(), QPoint(598, 200));
    QVERIFY(handle()->cursor().shape() != Qt::SizeHorCursor);
    drag(QPoint(598, 200), QPoint(50, 0));
    QCOMPARE(m_window->geometry(), QRect(100, 100, 600, 400));
    QCOMPARE(m_window->presses, 1);

    // The close button in the strip is then an ordinary button.
    QTest::mouseClick(m_window->closeButton, Qt::LeftButton, {}, QPoint(10, 8));
    QCOMPARE(m_window->buttonClicks, 1);
    QCOMPARE(m_window->closes, 0);
}

QTEST_MAIN(TestFramelessHelper)
#include "tst_framelesshelper.moc"
