// Playback pace through the real player window under a real X server: a clip
// plays at its own speed whether libmpv's clock comes from a sound output
// (the null one) or, with no sound track or no sound device, from the system
// clock; and it keeps that speed when the window cannot draw every frame.
#include "dbutils.h"
#include "mpvwidget.h"
#include "playertestmain.h"
#include "testclip.h"
#include "widget.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

namespace {

// Over this much wall-clock time the position must advance by the same
// amount, within the margin.
constexpr int kMeasureMs = 10000;
constexpr double kMargin = 0.03;
constexpr int kSampleMs = 1000;

MpvWidget *surfaceOf(Widget *window)
{
    return window->findChild<MpvWidget *>(QStringLiteral("openGLWidget_videoDisplay"));
}

double timePos(Widget *window)
{
    return surfaceOf(window)->getProperty(QStringLiteral("time-pos")).toDouble();
}

// The position shown is that of the last frame drawn, which lags behind the
// clock while the window cannot draw. Over a short while the freshest reading
// (the largest position minus wall time) is the clock itself.
double freshestOffset(Widget *window, const QElapsedTimer &wall)
{
    double best = -1e9;
    const qint64 until = wall.elapsed() + kSampleMs;
    while (wall.elapsed() < until) {
        const double position = timePos(window);
        best = qMax(best, position - wall.nsecsElapsed() / 1e9);
        QTest::qWait(10);
    }
    return best;
}

// Keeps the GUI thread (where every frame is drawn) busy most of the time,
// as a loaded machine would: the window draws only a few frames a second.
class GuiThreadHog : public QObject
{
public:
    explicit GuiThreadHog(int busyMs, int periodMs) : m_busyMs(busyMs)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { QThread::msleep(m_busyMs); });
        m_timer.start(periodMs);
    }

private:
    QTimer m_timer;
    int m_busyMs;
};

} // namespace

class TestPlaybackPace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void realTime_data();
    void realTime();

private:
    QTemporaryDir m_media;
    DBUtils m_db;
    QPointer<Widget> m_window;
};

void TestPlaybackPace::initTestCase()
{
    QVERIFY(m_media.isValid());
    // Longer than the measurement and the start together: the clip does not
    // loop back while it is measured.
    QCOMPARE(makeTestClip(m_media.filePath(QStringLiteral("sound.mp4")), 30), 0);
    QCOMPARE(makeTestClip(m_media.filePath(QStringLiteral("silent.mp4")), 30, {"-an"}), 0);
    m_db.init();
}

void TestPlaybackPace::cleanup()
{
    delete m_window.data();
}

void TestPlaybackPace::realTime_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("slowDrawing");
    // The sound output libmpv ends up with: "null", or none at all.
    QTest::addColumn<QString>("audioOutput");

    QTest::newRow("sound, null output") << "sound.mp4" << QByteArray("audio-null") << false << "null";
    QTest::newRow("sound, no sound device") << "sound.mp4" << QByteArray("no-audio-device") << false << "";
    QTest::newRow("video only, null output") << "silent.mp4" << QByteArray("audio-null") << false << "";
    QTest::newRow("video only, no sound device") << "silent.mp4" << QByteArray("no-audio-device") << false << "";
    QTest::newRow("sound, null output, slow drawing") << "sound.mp4" << QByteArray("audio-null") << true << "null";
    QTest::newRow("video only, slow drawing") << "silent.mp4" << QByteArray("no-audio-device") << true << "";
}

void TestPlaybackPace::realTime()
{
    QFETCH(QString, clip);
    QFETCH(QByteArray, output);
    QFETCH(bool, slowDrawing);
    QFETCH(QString, audioOutput);

    qputenv("QUENLORA_MPV_TEST_OUTPUT", output);
    m_window = new Widget;
    m_window->m_db = &m_db;
    // A fid of its own: no stored position to resume from.
    m_window->m_fid = QString::fromLatin1(QTest::currentDataTag());
    m_window->m_uid = QStringLiteral("u1");
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->PlayVideo(m_media.filePath(clip), false);

    QTRY_VERIFY_WITH_TIMEOUT(timePos(m_window) >= 1.0, 30000);
    QCOMPARE(surfaceOf(m_window)->getProperty(QStringLiteral("current-ao")).toString(), audioOutput);

    std::unique_ptr<GuiThreadHog> hog;
    if (slowDrawing) {
        hog = std::make_unique<GuiThreadHog>(150, 160);
        // Both ends of the measurement see the same slow drawing.
        QTest::qWait(2000);
    }
    // A busy machine can starve one measurement; a second one in the same
    // playback tells noise from a player that keeps the wrong pace, which
    // misses both.
    QStringList attempts;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const qint64 dropsBefore = surfaceOf(m_window)->getProperty(QStringLiteral("frame-drop-count")).toLongLong();

        QElapsedTimer wall;
        wall.start();
        const double startOffset = freshestOffset(m_window, wall);
        QTest::qWait(kMeasureMs - kSampleMs);
        const double elapsed = wall.nsecsElapsed() / 1e9;
        const double endOffset = freshestOffset(m_window, wall);

        const double advanced = elapsed + endOffset - startOffset;
        const qint64 drops =
            surfaceOf(m_window)->getProperty(QStringLiteral("frame-drop-count")).toLongLong() - dropsBefore;
        const double rate = advanced / elapsed;
        const QString figures = QStringLiteral("position advanced %1 s in %2 s of wall time: %3x, %4 frames dropped")
                                    .arg(advanced, 0, 'f', 3).arg(elapsed, 0, 'f', 3).arg(rate, 0, 'f', 3).arg(drops);
        qInfo().noquote() << figures;
        attempts << figures;
        // A window that cannot draw every frame skips some; the clock goes on.
        if (qAbs(rate - 1.0) <= kMargin && (!slowDrawing || drops > 0))
            return;
    }
    QFAIL(qPrintable(attempts.join(QStringLiteral("; "))));
}

QUENLORA_PLAYER_TEST_MAIN(TestPlaybackPace)
#include "tst_playbackpace.moc"
