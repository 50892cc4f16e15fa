// The floating speed window under Xvfb: its text, its refresh while shown,
// its place, dragging and the menu's commands reaching the download manager.

#include "dlmtestmain.h"

#include "downloadbridge.h"
#include "downloadmanage.h"
#include "floatingwindow.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>

// Checks the floating window's speed text, its refresh timer, its place and flags, mouse handling
// and the four menu commands.
class TestFloatingWindow : public QObject
{
    Q_OBJECT

private slots:
    void speedText_data();
    void speedText();
    void refreshOnlyWhileShown();
    void placeAndSize();
    void leftDragMovesOthersDoNot();
    void doubleClickAndRightClick();
    void menuCommandsReachManager();
};

// Speeds of zero or less show the idle label; below 1024 plain bytes; then KB/s and MB/s with one
// decimal, so 1536 gives 1.5 KB/s and 5767168 gives 5.5 MB/s.
void TestFloatingWindow::speedText_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "下载视频";
    QTest::newRow("negative") << -5 << "下载视频";
    QTest::newRow("1") << 1 << "1 B/s";
    QTest::newRow("1000") << 1000 << "1000 B/s";
    QTest::newRow("1023") << 1023 << "1023 B/s";
    QTest::newRow("1024") << 1024 << "1.0 KB/s";
    QTest::newRow("1536") << 1536 << "1.5 KB/s";
    // 1048575 bytes is 1023.999 KB, shown rounded as 1024.0 KB/s: the unit follows the raw byte
    // count, not the rounded number.
    QTest::newRow("1048575") << 1048575 << "1024.0 KB/s";
    QTest::newRow("1048576") << 1048576 << "1.0 MB/s";
    QTest::newRow("5 MB") << 5 * 1048576 + 524288 << "5.5 MB/s";
}

void TestFloatingWindow::speedText()
{
    QFETCH(int, speed);
    QFETCH(QString, text);
    QCOMPARE(FloatingWindow::speedText(speed), text);
}

// Refresh runs only while shown with a provider set; it starts one interval after show and stops
// on hide, so a hidden window never calls the provider.
void TestFloatingWindow::refreshOnlyWhileShown()
{
    FloatingWindow w;
    w.show();                                  // no provider yet: no refresh
    QVERIFY(!w.isRefreshing());
    w.hide();
    int speed = 1536;
    int calls = 0;
    // The lambda reads speed by reference, so each later change shows at the next refresh.
    w.setSpeedProvider([&]() { ++calls; return speed; });
    w.show();
    QVERIFY(w.isRefreshing());
    QCOMPARE(w.currentText(), QString("下载视频"));   // first refresh one interval later
    QTRY_COMPARE_WITH_TIMEOUT(w.currentText(), QString("1.5 KB/s"), 5000);
    speed = 0;
    QTRY_COMPARE_WITH_TIMEOUT(w.currentText(), QString("下载视频"), 5000);
    w.hide();
    QVERIFY(!w.isRefreshing());
    const int before = calls;
    speed = 2048;
    QTest::qWait(1300);
    QCOMPARE(calls, before);
    w.show();
    QVERIFY(w.isRefreshing());
    QTRY_COMPARE_WITH_TIMEOUT(w.currentText(), QString("2.0 KB/s"), 5000);
}

// The window sits 20 px from the right and 80 px from the bottom of the available area: on a
// 1920x1080 area at 0,0 that is (1750, 955).
void TestFloatingWindow::placeAndSize()
{
    FloatingWindow w;
    QCOMPARE(w.size(), QSize(150, 45));
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(w.windowFlags() & Qt::Tool);
    // Above the other windows, where the window manager honours it.
    QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);
    const QRect g = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(w.pos(), QPoint(g.x() + g.width() - 150 - 20, g.y() + g.height() - 45 - 80));
    QVERIFY(g.contains(QRect(w.pos(), w.size())));
    // The first QLabel child carries the icon, which must have a pixmap.
    auto *icon = w.findChildren<QLabel *>().value(0);
    QVERIFY(icon);
    QVERIFY(!icon->pixmap().isNull());
}

// A right-button press and move leave the window in place; a left drag of (-60, -40) moves its
// frame by the same amount.
void TestFloatingWindow::leftDragMovesOthersDoNot()
{
    FloatingWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QPoint start = w.pos();
    const QPoint inside(20, 20);
    QMouseEvent rightPress(QEvent::MouseButtonPress, QPointF(inside), QPointF(w.mapToGlobal(inside)),
                           Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &rightPress);
    const QPoint to = inside + QPoint(-60, -40);
    QMouseEvent rightMove(QEvent::MouseMove, QPointF(to), QPointF(w.mapToGlobal(to)),
                          Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &rightMove);
    QCOMPARE(w.pos(), start);

    // Built from the frame's corner so the expected end point is exact: cursor end minus the 20,20
    // press offset gives the old corner plus (-60, -40).
    const QPoint globalPress = w.frameGeometry().topLeft() + inside;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(inside), QPointF(globalPress),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(globalPress + QPoint(-60, -40)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
    QCOMPARE(w.frameGeometry().topLeft(), globalPress + QPoint(-60, -40) - inside);
}

void TestFloatingWindow::doubleClickAndRightClick()
{
    FloatingWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy show(&w, &FloatingWindow::showDownloadingWindow);
    // Only a left double click asks for the downloading page.
    QTest::mouseDClick(&w, Qt::RightButton, Qt::NoModifier, QPoint(30, 20));
    QCOMPARE(show.count(), 0);
    QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
    QCOMPARE(show.count(), 1);

    // A right click opens the menu; choosing its last item hides the window.
    QSignalSpy hide(&w, &FloatingWindow::hideFloatingWindow);
    // The count is compared right after sendEvent, so the event must return only once the menu is
    // closed; the timer drives the open menu from inside that wait.
    QTimer::singleShot(200, [&]() {
        QVERIFY(w.contextMenu()->isVisible());
        w.contextMenu()->actions().at(3)->trigger();
        w.contextMenu()->close();
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(30, 20), w.mapToGlobal(QPoint(30, 20)));
    QApplication::sendEvent(&w, &menuEvent);
    QCOMPARE(hide.count(), 1);
}

// Wires the window as the main window does; the spies show that start all and pause all reach the
// manager as its own signals through the bridge.
void TestFloatingWindow::menuCommandsReachManager()
{
    DownloadManage manager;
    DownloadBridge bridge(&manager);
    FloatingWindow w;
    bool hidden = false;
    bool pageShown = false;
    // Wired as the main window wires it.
    connect(&w, &FloatingWindow::showDownloadingWindow, this, [&]() { pageShown = true; });
    connect(&w, &FloatingWindow::startAllTasks, &bridge, &DownloadBridge::start_all);
    connect(&w, &FloatingWindow::pauseAllTasks, &bridge, &DownloadBridge::pause_all);
    connect(&w, &FloatingWindow::hideFloatingWindow, this, [&]() { hidden = true; w.hide(); });
    w.setSpeedProvider([&]() { return manager.getTotalDownloadSpeed(); });
    w.show();

    QSignalSpy startAll(&manager, &DownloadManage::startAllRequested);
    QSignalSpy pauseAll(&manager, &DownloadManage::pauseAllRequested);
    const QList<QAction *> actions = w.contextMenu()->actions();
    // Exactly four items in this order; other tests trigger them by index.
    QCOMPARE(actions.size(), 4);
    QCOMPARE(actions.at(0)->text(), QString("打开主页面"));
    QCOMPARE(actions.at(1)->text(), QString("全部开始"));
    QCOMPARE(actions.at(2)->text(), QString("全部暂停"));
    QCOMPARE(actions.at(3)->text(), QString("隐藏悬浮球"));
    actions.at(0)->trigger();
    QVERIFY(pageShown);
    actions.at(1)->trigger();
    QCOMPARE(startAll.count(), 1);
    actions.at(2)->trigger();
    QCOMPARE(pauseAll.count(), 1);
    // Hiding through the connected slot also stops the refresh timer.
    actions.at(3)->trigger();
    QVERIFY(hidden);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.isRefreshing());
}

DLM_TEST_MAIN(TestFloatingWindow)
#include "tst_floatingwindow.moc"
