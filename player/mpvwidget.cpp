#include "mpvwidget.h"

#include "framecompose.h"
#include "httprules.h"
#include "mpvclient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <stdexcept>

MpvWidget::MpvWidget(QWidget *parent, Qt::WindowFlags f)
    : MpvWidget(Later, parent)
{
    if (f)
        setWindowFlags(f);
    open();
}

MpvWidget::MpvWidget(OpenLater, QWidget *parent)
    : QOpenGLWidget(parent)
    , m_client(std::make_unique<MpvClient>())
{
    MpvClient *client = m_client.get();
    connect(client, &MpvClient::loadingShow, this, &MpvWidget::loadingShow);
    connect(client, &MpvClient::durationChanged, this, &MpvWidget::durationChanged);
    connect(client, &MpvClient::positionChanged, this, &MpvWidget::positionChanged);
    connect(client, &MpvClient::vidoSizeChanged, this, &MpvWidget::vidoSizeChanged);
    connect(client, &MpvClient::videoPlayEnd, this, &MpvWidget::videoPlayEnd);
    connect(client, &MpvClient::videoPlayError, this, &MpvWidget::videoPlayError);
    connect(client, &MpvClient::playbackStarted, this, &MpvWidget::playbackStarted);

    m_compose = new FrameCompose(this, [client] { return client->isPaused(); });
    connect(m_compose, &FrameCompose::frameDue, this, &MpvWidget::renderFrame);
}

void MpvWidget::open()
{
    m_client->open();
}

MpvWidget::~MpvWidget()
{
    qDebug() << "closetest MpvWidget::~MpvWidget";
    closing = true;
    m_client->close();
    m_compose->stop();

    // The render context goes first: from then on this thread renders no
    // more and may wait for the core (libmpv disables the video itself).
    if (m_renderContext)
        mpv_render_context_set_update_callback(m_renderContext, nullptr, nullptr);
    freeRenderContext();
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    m_client.reset();
    qDebug() << "closetest MpvWidget::~MpvWidget end";
}

void MpvWidget::freeRenderContext()
{
    if (!m_renderContext)
        return;
    // The render context owns GL objects: free it with its GL context current.
    const bool current = context() != nullptr;
    if (current)
        makeCurrent();
    try {
        mpv_render_context_free(m_renderContext);
    } catch (...) {
        qDebug() << "清理渲染上下文时出现异常";
    }
    m_renderContext = nullptr;
    if (current)
        doneCurrent();
}

// ---- the client's calls ----------------------------------------------------

void MpvWidget::command(const QVariant &args)
{
    m_client->command(args);
}

void MpvWidget::setProperty(const QString &name, const QVariant &value)
{
    m_client->setProperty(name, value);
}

QVariant MpvWidget::getProperty(const QString &name) const
{
    return m_client->getProperty(name);
}

void MpvWidget::loadFile(const QString &url)
{
    m_client->loadFile(url);
}

void MpvWidget::stopFile()
{
    m_client->stopFile();
}

bool MpvWidget::replacedEndPending() const
{
    return m_client->replacedEndPending();
}

bool MpvWidget::takeReplacedEnd()
{
    return m_client->takeReplacedEnd();
}

qint64 MpvWidget::getVideoBitrate()
{
    return m_client->getVideoBitrate();
}

void MpvWidget::setHeaders(QJsonArray headers)
{
    m_client->setHeaders(headers);
}

QMap<QString, QString> MpvWidget::jsonArrayToMap(const QJsonArray &array)
{
    return HttpRules::headersFromArray(array);
}

void MpvWidget::setProtoCB(QString url, bool is_enc, QJsonArray headers, qint64 filesize)
{
    m_client->setProtoCB(url, is_enc, headers, filesize);
}

QString MpvWidget::getProtocolName() const
{
    return m_client->protocolName();
}

bool MpvWidget::hasPlaybackStarted() const
{
    return m_client->hasPlaybackStarted();
}

bool MpvWidget::isPaused() const
{
    return m_client->isPaused();
}

void MpvWidget::stopPlayback()
{
    m_client->stopPlayback([this] { blankPicture(); });
}

void MpvWidget::blankPicture()
{
    if (!m_renderContext || !context())
        return;
    makeCurrent();
    QOpenGLFunctions *gl = context()->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    context()->swapBuffers(context()->surface());
    doneCurrent();
    qDebug() << "已强制重绘为黑屏";
}

void MpvWidget::on_mpv_events()
{
    QMetaObject::invokeMethod(m_client.get(), "on_mpv_events", Qt::DirectConnection);
}

// ---- rendering -------------------------------------------------------------

void *MpvWidget::getProcAddress(void *, const char *name)
{
    QOpenGLContext *glctx = QOpenGLContext::currentContext();
    if (!glctx)
        return nullptr;
    return reinterpret_cast<void *>(glctx->getProcAddress(QByteArray(name)));
}

void MpvWidget::initializeGL()
{
    freeRenderContext();
    qDebug() << " initializeGL start";
    mpv_opengl_init_params gl_init_params{&MpvWidget::getProcAddress, nullptr};
    char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[]{
        {MPV_RENDER_PARAM_API_TYPE, apiType},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl_init_params},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_create(&m_renderContext, m_client->handle(), params) < 0) {
        m_renderContext = nullptr;
        throw std::runtime_error("failed to initialize mpv GL context");
    }
    mpv_render_context_set_update_callback(m_renderContext, &MpvWidget::onRenderUpdate, this);
    // Qt drops this GL context when the widget moves to another window; the
    // render context goes with it, while it can still be made current.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &MpvWidget::freeRenderContext,
            Qt::UniqueConnection);
    qDebug() << " initializeGL end";
}

void MpvWidget::paintGL()
{
    if (!m_renderContext || !m_client->handle() || closing)
        return;
    const int w = int(width() * devicePixelRatio());
    const int h = int(height() * devicePixelRatio());
    QOpenGLFunctions *gl = context()->functions();
    gl->glViewport(0, 0, w, h);
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    mpv_opengl_fbo mpfbo{static_cast<int>(defaultFramebufferObject()), w, h, 0};
    int flip_y{1};
    // A frame is rendered at its display time (renderFrame); waiting for it
    // here would hold up input and events for up to a frame's time.
    int block{0};
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &mpfbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flip_y},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(m_renderContext, params);
}

namespace {
const QEvent::Type RenderEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

void MpvWidget::onRenderUpdate(void *ctx)
{
    // One request at a time, as update() coalesced them: each one renders,
    // and a render waits for its frame's time. Low priority, as a paint
    // would come: libmpv's events queued meanwhile are taken first.
    auto *self = static_cast<MpvWidget *>(ctx);
    if (!self->m_renderQueued.exchange(true))
        QCoreApplication::postEvent(self, new QEvent(RenderEvent), Qt::LowEventPriority);
}

bool MpvWidget::event(QEvent *event)
{
    if (event->type() == RenderEvent) {
        maybeUpdate();
        return true;
    }
    return QOpenGLWidget::event(event);
}

void MpvWidget::maybeUpdate()
{
    m_renderQueued = false;
    mpv_handle *mpv = m_client->handle();
    if (closing || !m_renderContext || !mpv)
        return;
    // A new frame waits for its display time on a timer, with the thread
    // free meanwhile; a redraw, or a frame already due, is drawn now.
    mpv_render_frame_info next{};
    const bool known = mpv_render_context_get_info(m_renderContext, {MPV_RENDER_PARAM_NEXT_FRAME_INFO, &next}) >= 0;
    if (m_compose->waitForDisplayTime(known && (next.flags & MPV_RENDER_FRAME_INFO_PRESENT), next.target_time,
                                      mpv_get_time_us(mpv)))
        return;
    renderFrame();
}

void MpvWidget::renderFrame()
{
    m_compose->frameDrawn();
    m_client->runLocked([this] {
        if (closing || !m_renderContext || !m_client->handle())
            return;
        if (window()->isMinimized()) {
            // No paint events while minimised; libmpv still wants its frames
            // taken, so draw by hand.
            makeCurrent();
            paintGL();
            context()->swapBuffers(context()->surface());
            doneCurrent();
        } else {
            // The frame goes into the surface's texture here and the window
            // only composes it: update() would mark the surface dirty, and
            // then whatever else is dirty at that sync (the time line, the
            // clock) makes Qt repaint everything over and under the picture.
            // The compose follows the render at once, as it would in a paint:
            // the render comes at the frame's time, and a later compose could
            // come after the next frame was drawn over this one.
            makeCurrent();
            paintGL();
            context()->functions()->glFlush();
            m_compose->compose();
        }
    });
}

// ---- input -----------------------------------------------------------------

void MpvWidget::mousePressEvent(QMouseEvent *event)
{
    qDebug() << "MpvWidget::mousePressEvent 单击鼠标";
    if (event->button() == Qt::LeftButton) {
        qDebug() << "MpvWidget mousePressEvent 处理鼠标单击事件";
        emit signalmousepress();
    }
}

void MpvWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        qDebug() << "MpvWidget::mouseDoubleClickEvent 双击鼠标";
        emit signalmousedouble();
    }
}

void MpvWidget::keyPressEvent(QKeyEvent *event)
{
    qDebug() << "MpvWidget::keyPressEvent key=" << event->key();
    if (event->key() == Qt::Key_Escape) {
        qDebug() << "MpvWidget::keyPressEvent Esc按键";
        emit FullScreenChange();
    } else {
        qDebug() << "emit::signalskeyPressEvent key=" << event->key();
        emit signalskeyPressEvent(event);
    }
}
