// The real player window as the main window drives it when the service
// answers a play: made, shown, handed the video and played. Seeks go through
// the window's own time line, by a click on it; the pause and full-screen buttons
// are named to the bench, which times their new look on screen.
// usage: bench_stream_window URL [--scrambled] [--fid FID] [--banner URL]
// (driven by bench_stream; see childcontrol.h)

#include "childcontrol.h"
#include "dbutils.h"
#include "globals.h"
#include "mpvlibrary.h"
#include "mpvwidget.h"
#include "records.h"
#include "slider.h"
#include "widget.h"

#include <QApplication>
#include <QStyle>
#include <QTest>

#include <clocale>

namespace {

// Clicks the time line where the user would to reach ms; returns the time
// line's value afterwards.
int clickTimeLine(Slider *line, int ms)
{
    const int handle = line->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, line);
    const int span = line->width() - handle;
    const int x = handle / 2 + QStyle::sliderPositionFromValue(line->minimum(), line->maximum(), ms, span);
    QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(x, line->height() / 2));
    return line->value();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    registerRecordTypes();
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const auto option = [&](const char *name) {
        const int i = args.indexOf(QLatin1String(name));
        return i > 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
    };
    const QString banner = option("--banner");
    global_playlist_free = global_playlist_vip = global_playlist_svip = global_playlist_eternal = banner;

    // What the main window does from the play answer on.
    DBUtils db;
    db.init();
    Widget *window = nullptr;
    try {
        window = new Widget(nullptr);
    } catch (const std::exception &e) {
        qFatal("no player: %s %s", e.what(), qPrintable(MpvLibrary::errorString()));
    }
    window->m_db = &db;
    auto *line = window->findChild<Slider *>(QStringLiteral("horizontalSlider_PlayPosition"));
    auto *surface = window->findChild<QWidget *>(QStringLiteral("openGLWidget_videoDisplay"));
    if (!line || !surface)
        qFatal("the player window has no time line or video surface");
    auto *mpv = qobject_cast<MpvWidget *>(surface);
    ChildControl control(window, surface, [line](int ms) { return clickTimeLine(line, ms); }, [mpv]() -> qint64 {
        const QVariant n = mpv ? mpv->getProperty(QStringLiteral("frame-drop-count")) : QVariant();
        return n.isValid() ? n.toLongLong() : -1;
    });
    // The controls whose look the bench times: the pause button (a click)
    // and the full-screen button (the pointer over it).
    control.setControls(
        [window](const QByteArray &name) -> QWidget * {
            if (name == "pause")
                return window->findChild<QWidget *>(QStringLiteral("MediaPauseBtn"));
            if (name == "fullscreen")
                return window->findChild<QWidget *>(QStringLiteral("FullScreenBtn"));
            return nullptr;
        },
        [](QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); });
    window->raise();
    window->show();
    control.reportSurface();

    MagnetVideo video;
    video.videourl = args.at(1);
    video.is_enc = args.contains(QLatin1String("--scrambled"));
    video.fid = option("--fid");
    video.uid = QStringLiteral("20001");
    video.filename = QStringLiteral("bench.mp4");
    video.is_playing = true;
    window->m_fid = video.fid;
    window->m_uid = video.uid;
    window->setFilename(video.filename);
    window->setUserTag(QStringLiteral("vip"));
    // A pasted address: libmpv's own HTTP reads it, as before service
    // videos took the stream protocol.
    if (args.contains(QLatin1String("--own-http")))
        window->PlayVideo(video.videourl, false);
    else
        window->PlayVideoMagnet(video, false);
    const int rc = app.exec();
    delete window;
    return rc;
}
