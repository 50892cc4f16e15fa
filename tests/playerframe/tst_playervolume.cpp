// The player window under a real X display: the volume pop-up: by hover and by
// key, keys and clicks after it, its slider, its bar and its place under the
// cursor.

#include "playercontrolsfixture.h"

class TestPlayerVolume : public PlayerControlsFixture
{
    Q_OBJECT

private slots:
    void volumePopupByHoverAndByKey();
    void keysAfterVolumePopup_data();
    void keysAfterVolumePopup();
    void clickAfterHoverPopup();
    void volumePopupSliderDrags();
    void volumeBarChangesApply_data();
    void volumeBarChangesApply();
    void volumePopupStaysUnderCursor();
};

// The hover poll opens the volume pop-up over the button and closes it when
// the cursor leaves, unless the keyboard opened it: that one waits 3 s. The
// poll is run by hand right after making sure the window is active, since
// other programs on the display may take the focus meanwhile.
void TestPlayerVolume::volumePopupByHoverAndByKey()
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

void TestPlayerVolume::keysAfterVolumePopup_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("opened by the keyboard, then hovered") << true;
    QTest::newRow("opened by hovering") << false;
}

// Once the volume pop-up was used, Space still pauses and resumes and F
// still switches full screen.
void TestPlayerVolume::keysAfterVolumePopup()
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
void TestPlayerVolume::clickAfterHoverPopup()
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
void TestPlayerVolume::volumePopupSliderDrags()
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

void TestPlayerVolume::volumeBarChangesApply_data()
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
void TestPlayerVolume::volumeBarChangesApply()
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
void TestPlayerVolume::volumePopupStaysUnderCursor()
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

QUENLORA_PLAYER_TEST_MAIN(TestPlayerVolume)

#include "tst_playervolume.moc"
