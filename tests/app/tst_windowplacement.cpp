// Where the main window and its loading animation go.
#include "windowplacement.h"

#include <QtTest>

class TestWindowPlacement : public QObject
{
    Q_OBJECT
private slots:
    void mainWindow_data();
    void mainWindow();
    void centredChild_data();
    void centredChild();
};

void TestWindowPlacement::mainWindow_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QRect>("expected");
    // The rows fit a width of 95 % and a height of 94 % of the available area, truncated, with x
    // half and y a quarter of what is left: 1920 x 1040 gives 1824 x 977 at (48, 15).
    QTest::newRow("1920x1040") << QSize(1920, 1040) << QRect(48, 15, 1824, 977);
    QTest::newRow("1280x1024") << QSize(1280, 1024) << QRect(32, 15, 1216, 962);
    QTest::newRow("odd sizes truncate") << QSize(1366, 705) << QRect(34, 10, 1297, 662);
    QTest::newRow("tiny") << QSize(10, 10) << QRect(0, 0, 9, 9);
}

void TestWindowPlacement::mainWindow()
{
    QFETCH(QSize, available);
    QFETCH(QRect, expected);
    QCOMPARE(windowplacement::mainWindowGeometry(available), expected);
}

void TestWindowPlacement::centredChild_data()
{
    QTest::addColumn<QSize>("parent");
    QTest::addColumn<QPoint>("expected");
    // The loading animation is 280 x 210; its place never depends on where
    // the window stands on the screen.
    QTest::newRow("main window 1824x977") << QSize(1824, 977) << QPoint(772, 383);
    // (1824 - 280) / 2 = 772 and (977 - 210) / 2 = 383.5, cut to 383. Here each remainder of 1
    // halves to 0.
    QTest::newRow("odd remainder") << QSize(281, 211) << QPoint(0, 0);
    // A parent smaller than the child gives negative offsets: (200 - 280) / 2 = -40.
    QTest::newRow("smaller than the child") << QSize(200, 100) << QPoint(-40, -55);
}

void TestWindowPlacement::centredChild()
{
    QFETCH(QSize, parent);
    QFETCH(QPoint, expected);
    QCOMPARE(windowplacement::centredChildPosition(parent, QSize(280, 210)), expected);
}

// No display is needed: only geometry is computed.
QTEST_GUILESS_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
