// The player window under a real X display: the key table: volume and Space
// keys, full screen by key, a fresh window paused by Space, and keys from the
// surface and both pop-ups.

#include "playercontrolsfixture.h"

class TestPlayerKeys : public PlayerControlsFixture
{
    Q_OBJECT

private slots:
    void volumeKeys_data();
    void volumeKeys();
    void spaceAndFullScreenKeys();
    void spacePausesFreshWindow();
    void keySources();
};

void TestPlayerKeys::volumeKeys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("mutedByKey");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("slider");
    QTest::addColumn<double>("mpvVolume");
    QTest::addColumn<bool>("mpvMute");
    QTest::addColumn<bool>("muteIcon");

    QTest::newRow("up from 50") << 50 << false << int(Qt::Key_Up) << 52 << 52.0 << false << false;
    QTest::newRow("volume-up key") << 50 << false << int(Qt::Key_VolumeUp) << 52 << 52.0 << false << false;
    QTest::newRow("up at 100 stays") << 100 << false << int(Qt::Key_Up) << 100 << 100.0 << false << false;
    QTest::newRow("up at 99 stops at 100") << 99 << false << int(Qt::Key_Up) << 100 << 100.0 << false << false;
    QTest::newRow("down from 50") << 50 << false << int(Qt::Key_Down) << 48 << 48.0 << false << false;
    QTest::newRow("volume-down key") << 50 << false << int(Qt::Key_VolumeDown) << 48 << 48.0 << false << false;
    QTest::newRow("down at 1 mutes") << 1 << false << int(Qt::Key_Down) << 0 << 0.0 << false << true;
    QTest::newRow("down at 0 stays") << 0 << false << int(Qt::Key_Down) << 0 << 0.0 << false << true;
    // The mute key mutes libmpv and shows 0 on the bar, but leaves libmpv's
    // volume alone, so the sound returns where it was.
    QTest::newRow("mute key") << 64 << false << int(Qt::Key_VolumeMute) << 0 << 64.0 << true << true;
    QTest::newRow("mute key twice") << 64 << true << int(Qt::Key_VolumeMute) << 64 << 64.0 << false << false;
    QTest::newRow("up while muted by key") << 64 << true << int(Qt::Key_Up) << 2 << 2.0 << false << false;
    QTest::newRow("other key does nothing") << 64 << false << int(Qt::Key_A) << 64 << 64.0 << false << false;
}

void TestPlayerKeys::volumeKeys()
{
    QFETCH(int, start);
    QFETCH(bool, mutedByKey);
    QFETCH(int, key);
    QFETCH(int, slider);
    QFETCH(double, mpvVolume);
    QFETCH(bool, mpvMute);
    QFETCH(bool, muteIcon);

    Widget *window = newWindow();
    auto *volume = child<QSlider>(window, "horizontalSlider_AudioValue");
    auto *popup = child<QWidget>(window, "volumePopup");
    volume->setValue(start);
    QVERIFY(QMetaObject::invokeMethod(window, "slot_AudioValue_seek", Q_ARG(int, start)));
    if (mutedByKey) {
        QTest::keyClick(window, Qt::Key_VolumeMute);
        QCOMPARE(volume->value(), 0);
    }

    QTest::keyClick(window, Qt::Key(key));
    QCOMPARE(volume->value(), slider);
    QCOMPARE(mpvProperty(window, "volume").toDouble(), mpvVolume);
    QCOMPARE(mpvProperty(window, "mute").toBool(), mpvMute);
    const QString style = child<QToolButton>(window, "VolumeBtn")->styleSheet();
    QCOMPARE(style.contains(QStringLiteral("cont-mute.png")), muteIcon);
    QCOMPARE(style.contains(QStringLiteral("cont-volume.png")), !muteIcon);

    // The volume keys open the pop-up; the mute key does not.
    const bool volumeKey = key != Qt::Key_VolumeMute && key != Qt::Key_A;
    QCOMPARE(popup->isVisible(), volumeKey);
}

void TestPlayerKeys::spaceAndFullScreenKeys()
{
    Widget *window = newWindow();
    auto *pause = child<QToolButton>(window, "MediaPauseBtn");
    const bool before = pause->isChecked();
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(pause->isChecked(), !before);
    QCOMPARE(mpvProperty(window, "pause").toBool(), !before);
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(pause->isChecked(), before);
    QCOMPARE(mpvProperty(window, "pause").toBool(), before);

    // Esc only leaves full screen; F enters and leaves.
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!isFullScreen(window));
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(isFullScreen(window));
    QVERIFY(window->isFullScreen());
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!isFullScreen(window));
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(isFullScreen(window));
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(!isFullScreen(window));
    QVERIFY(!window->isFullScreen());
}

// Space on a fresh window pauses and resumes the clip; nothing else of the
// window (the closed episode panel's banner button, say) takes the key.
void TestPlayerKeys::spacePausesFreshWindow()
{
    Widget *window = newWindow();
    QSignalSpy svip(window, &Widget::sig_jump_svip);
    QSignalSpy messages(window, &Widget::sig_player_message);
    playRunning(window);
    focusOn(window);
    spacePausesAndResumes(window);
    QCOMPARE(svip.size(), 0);
    QCOMPARE(messages.size(), 0);
}

// Keys reach the table from the video surface and from both pop-ups too.
void TestPlayerKeys::keySources()
{
    Widget *window = newWindow();
    auto *pause = child<QToolButton>(window, "MediaPauseBtn");
    auto *volume = child<QSlider>(window, "horizontalSlider_AudioValue");
    volume->setValue(40);

    const bool before = pause->isChecked();
    QTest::keyClick(surfaceOf(window), Qt::Key_Space);
    QCOMPARE(pause->isChecked(), !before);

    // The web pop-up is made by its first record.
    QVERIFY(QMetaObject::invokeMethod(window, "showalert",
        Q_ARG(QString, QStringLiteral(R"({"popup":{"popup_type":"pc200","popup_html":"<p>x</p>"}})"))));
    QWidget *alertB = nullptr;
    QWidget *playerAlert = nullptr;
    for (QWidget *w : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->inherits("AlertB"))
            alertB = w;
        else if (w->inherits("PlayerAlert"))
            playerAlert = w;
    }
    QVERIFY(alertB && playerAlert);
    QTest::keyClick(alertB, Qt::Key_Up);
    QCOMPARE(volume->value(), 42);
    QTest::keyClick(playerAlert, Qt::Key_Up);
    QCOMPARE(volume->value(), 44);
    QTest::keyClick(playerAlert, Qt::Key_Space);
    QCOMPARE(pause->isChecked(), before);
}

QUENLORA_PLAYER_TEST_MAIN(TestPlayerKeys)

#include "tst_playerkeys.moc"
