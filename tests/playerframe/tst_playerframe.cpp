// The player window under a real X display: the frame: even sizes, full screen
// and back, the idle cursor, the border and title bar drag, and a dropped file.

#include "playercontrolsfixture.h"

class TestPlayerFrame : public PlayerControlsFixture
{
    Q_OBJECT

private slots:
    void oddSizeEndsEven_data();
    void oddSizeEndsEven();
    void fullScreenReturns_data();
    void fullScreenReturns();
    void idleCursorInFullScreen();
    void borderAndTitleBarDrag();
    void droppedFilePlays();
};

void TestPlayerFrame::oddSizeEndsEven_data()
{
    QTest::addColumn<bool>("maximisedByButton");
    QTest::newRow("normal") << false;
    QTest::newRow("maximised by the button: left alone") << true;
}

// Whatever the screen, the window settles on even sides, unless it was
// maximised with its own button.
void TestPlayerFrame::oddSizeEndsEven()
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

void TestPlayerFrame::fullScreenReturns_data()
{
    QTest::addColumn<bool>("fromMaximised");
    QTest::newRow("from normal") << false;
    QTest::newRow("from maximised") << true;
}

void TestPlayerFrame::fullScreenReturns()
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

void TestPlayerFrame::idleCursorInFullScreen()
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

void TestPlayerFrame::borderAndTitleBarDrag()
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

void TestPlayerFrame::droppedFilePlays()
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

QUENLORA_PLAYER_TEST_MAIN(TestPlayerFrame)

#include "tst_playerframe.moc"
