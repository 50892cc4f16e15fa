// The peer of the player window: the least a Qt program needs to play a URL
// with libmpv's render API in a QOpenGLWidget, with libmpv's default options
// (only the render API's own video output, and no sound device, as for the
// window under the bench). It links libmpv directly, as such a program would.
// With --player-options it sets the player window's libmpv options as well,
// which tells what those options cost from what the window costs.
// usage: bench_stream_peer URL [WIDTH HEIGHT] [--player-options]
// (driven by bench_stream)

#include "childcontrol.h"
#include "playercommands.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <clocale>

#include <mpv/client.h>
#include <mpv/render_gl.h>

namespace {

// PeerSurface owns one mpv handle and, once shown, one render context. The constructor configures
// and initializes the handle. initializeGL ties rendering to this widget's GL context and only
// then loads the URL. paintGL draws each frame that mpv signals as ready. The queued drainEvents
// keeps m_duration current so that seek can choose between exact and keyframe seeks.
class PeerSurface : public QOpenGLWidget
{
public:
    PeerSurface(const QByteArray &url, bool playerOptions) : m_url(url)
    {
        m_mpv = mpv_create();
        if (!m_mpv)
            qFatal("mpv_create failed");
        if (playerOptions) {
            // The player window's start options and playback options go in before the fixed video
            // and audio outputs below, so the vo and ao values set here are the last ones applied.
            for (const PlayerCommands::MpvOption &option : PlayerCommands::StartOptions)
                mpv_set_option_string(m_mpv, option.name, option.value);
            for (const PlayerCommands::MpvOption &option : PlayerCommands::PlaybackOptions)
                mpv_set_option_string(m_mpv, option.name, option.value);
        }
        mpv_set_option_string(m_mpv, "vo", "libmpv");
        mpv_set_option_string(m_mpv, "ao", "null");
        // Every option is set before mpv_initialize, and a failure in either step ends the
        // process.
        if (mpv_initialize(m_mpv) < 0)
            qFatal("mpv_initialize failed");
        // Changes of the duration arrive later as property-change events, with reply id 0, which
        // drainEvents reads.
        mpv_observe_property(m_mpv, 0, "duration", MPV_FORMAT_DOUBLE);
        // mpv may call the wakeup callback from its own thread, so it only queues drainEvents onto
        // this widget's GUI thread and reads no events itself.
        mpv_set_wakeup_callback(m_mpv, [](void *self) {
            QMetaObject::invokeMethod(static_cast<PeerSurface *>(self), [s = static_cast<PeerSurface *>(self)] {
                s->drainEvents();
            }, Qt::QueuedConnection);
        }, this);
    }
    ~PeerSurface() override
    {
        // The render context is freed with its GL context current and before the handle is
        // destroyed. It stays null if the widget was never shown.
        makeCurrent();
        if (m_gl)
            mpv_render_context_free(m_gl);
        doneCurrent();
        mpv_terminate_destroy(m_mpv);
    }

    // Returns -1 when mpv cannot give the count.
    qint64 droppedFrames()
    {
        int64_t n = -1;
        return mpv_get_property(m_mpv, "frame-drop-count", MPV_FORMAT_INT64, &n) >= 0 ? n : -1;
    }

    // Milliseconds become seconds with three decimals, so 61234 is sent as "61.234". Only files
    // longer than ExactSeekLimit seek to keyframes. Until a duration arrives, m_duration is 0, so
    // seeks are exact. The requested ms is returned unchanged.
    int seek(int ms)
    {
        const QByteArray at = QByteArray::number(ms / 1000.0, 'f', 3);
        if (m_duration > PlayerCommands::ExactSeekLimit) {
            const char *args[] = {"seek", at.constData(), "absolute", "keyframes", nullptr};
            mpv_command(m_mpv, args);
        } else {
            const char *args[] = {"seek", at.constData(), "absolute", nullptr};
            mpv_command(m_mpv, args);
        }
        return ms;
    }

protected:
    void initializeGL() override
    {
        // mpv resolves GL functions through whichever Qt context is current, and gets nullptr if
        // none is current.
        mpv_opengl_init_params init{[](void *, const char *name) -> void * {
            QOpenGLContext *c = QOpenGLContext::currentContext();
            return c ? reinterpret_cast<void *>(c->getProcAddress(name)) : nullptr;
        }, nullptr};
        char api[] = MPV_RENDER_API_TYPE_OPENGL;
        mpv_render_param params[]{{MPV_RENDER_PARAM_API_TYPE, api},
                                  {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
                                  {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (mpv_render_context_create(&m_gl, m_mpv, params) < 0)
            qFatal("mpv_render_context_create failed");
        // The update callback may also come off the GUI thread, so it queues the widget's update
        // slot by name, which leads to paintGL.
        mpv_render_context_set_update_callback(m_gl, [](void *self) {
            QMetaObject::invokeMethod(static_cast<PeerSurface *>(self), "update", Qt::QueuedConnection);
        }, this);
        // Loaded once there is somewhere to draw.
        const char *args[] = {"loadfile", m_url.constData(), nullptr};
        mpv_command(m_mpv, args);
    }
    void paintGL() override
    {
        // The framebuffer size is in device pixels: a 960x540 widget at ratio 2 renders into
        // 1920x1080.
        const qreal ratio = devicePixelRatioF();
        mpv_opengl_fbo fbo{int(defaultFramebufferObject()), int(width() * ratio), int(height() * ratio), 0};
        int flip = 1;
        mpv_render_param params[]{{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                  {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                  {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context_render(m_gl, params);
    }

private:
    void drainEvents()
    {
        // A zero timeout makes this drain only what is already queued; MPV_EVENT_NONE means the
        // queue is empty.
        while (mpv_event *e = mpv_wait_event(m_mpv, 0)) {
            if (e->event_id == MPV_EVENT_NONE)
                break;
            if (e->event_id == MPV_EVENT_PROPERTY_CHANGE) {
                auto *p = static_cast<mpv_event_property *>(e->data);
                if (p->format == MPV_FORMAT_DOUBLE && qstrcmp(p->name, "duration") == 0)
                    m_duration = *static_cast<double *>(p->data);
            }
        }
    }

    QByteArray m_url;
    mpv_handle *m_mpv = nullptr;
    mpv_render_context *m_gl = nullptr;
    double m_duration = 0;
};

} // namespace

int main(int argc, char **argv)
{
    // This attribute must be set before QApplication is constructed.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // libmpv needs the C numeric locale, and it is set after QApplication, whose constructor can
    // change the locale.
    std::setlocale(LC_NUMERIC, "C");
    QStringList args = app.arguments();
    // The flag is removed wherever it appears, so "URL --player-options 640 360" still leaves the
    // URL at index 1 and the size at 2 and 3.
    const bool playerOptions = args.removeAll(QStringLiteral("--player-options")) > 0;
    if (args.size() < 2)
        return 2;
    PeerSurface surface(args.at(1).toUtf8(), playerOptions);
    // Without both size arguments the window is 960x540.
    surface.resize(args.size() >= 4 ? QSize(args.at(2).toInt(), args.at(3).toInt()) : QSize(960, 540));
    ChildControl control(&surface, &surface, [&surface](int ms) { return surface.seek(ms); },
                         [&surface] { return surface.droppedFrames(); });
    surface.show();
    control.reportSurface();
    return app.exec();
}
