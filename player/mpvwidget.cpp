#include "mpvwidget.h"

#include "customprotocol.h"
#include "mpvlibrary.h"
#include "mpvqthelper.h"

#include <QDebug>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <clocale>
#include <stdexcept>

MpvWidget::MpvWidget(QWidget *parent, Qt::WindowFlags f)
    : QOpenGLWidget(parent, f)
{
    // libmpv refuses to start under a locale with another decimal point; the
    // application object (made before any widget) resets LC_NUMERIC.
    std::setlocale(LC_NUMERIC, "C");

    // The first player surface opens libmpv; load() logs why it cannot.
    if (!MpvLibrary::load())
        throw std::runtime_error("could not create mpv context");
    mpv = mpv_create();
    if (!mpv)
        throw std::runtime_error("could not create mpv context");

    // No terminal: on Linux libmpv would take over SIGINT/SIGTERM (and reset
    // them to the default when a player closes) and draw its status line into
    // our log. A Windows GUI process has no terminal either.
    mpv_set_option_string(mpv, "terminal", "no");
    mpv_set_option_string(mpv, "msg-level", "all=v");
    mpv_set_option_string(mpv, "vo", "libmpv");
    mpv_set_option_string(mpv, "loop-file", "inf");
    // Test runs without a GL surface or a sound device: "null" for both,
    // "audio-null" for libmpv's null sound output, "no-audio-device" for a
    // machine whose sound output cannot be opened (the video plays on alone).
    const QByteArray testOutput = qgetenv("QUENLORA_MPV_TEST_OUTPUT");
    if (testOutput == "null") {
        mpv_set_option_string(mpv, "vo", "null");
        mpv_set_option_string(mpv, "ao", "null");
    } else if (testOutput == "audio-null") {
        mpv_set_option_string(mpv, "ao", "null");
    } else if (testOutput == "no-audio-device") {
        mpv_set_option_string(mpv, "ao", "alsa");
        mpv_set_option_string(mpv, "audio-device", "alsa/quenlora-no-such-device");
    }

    if (mpv_initialize(mpv) < 0) {
        mpv_terminate_destroy(mpv);
        mpv = nullptr;
        throw std::runtime_error("could not initialize mpv context");
    }

    mpv_set_option_string(mpv, "demuxer-max-bytes", "64M");
    mpv_set_option_string(mpv, "demuxer-max-back-bytes", "32M");
    mpv_set_option_string(mpv, "cache", "yes");
    mpv_set_option_string(mpv, "cache-secs", "100");
    mpv_set_option_string(mpv, "cache-initial", "5");
    mpv::qt::setOptionVariant(mpv, QStringLiteral("hwdec"), QStringLiteral("no"));
    mpv_set_option_string(mpv, "profile", "fast");
    mpv_set_option_string(mpv, "gpu-context", "auto");
    mpv_set_option_string(mpv, "audio-buffer", "0.1");
    mpv_set_option_string(mpv, "video-latency-hacks", "yes");
    mpv_set_option_string(mpv, "demuxer-lavf-analyzeduration", "0.1");
    mpv_set_option_string(mpv, "demuxer-lavf-probe-info", "nostreams");
    mpv_set_option_string(mpv, "demuxer-readahead-secs", "2");
    mpv::qt::setPropertyVariant(mpv, QStringLiteral("osd-font-size"), 24);

    mpv_observe_property(mpv, 0, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv, 0, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv, 0, "buffering", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, 1, "core-idle", MPV_FORMAT_FLAG);

    mpv_set_wakeup_callback(mpv, &MpvWidget::onWakeup, this);
}

MpvWidget::~MpvWidget()
{
    qDebug() << "closetest MpvWidget::~MpvWidget";
    closing = true;
    if (m_draining) {
        // A receiver of one of our signals is deleting us from inside the
        // event drain; the drain will not touch us again.
        m_draining = false;
        mutex.unlock();
    }

    if (mpv_gl)
        mpv_render_context_set_update_callback(mpv_gl, nullptr, nullptr);
    if (mpv)
        mpv_set_wakeup_callback(mpv, nullptr, nullptr);

    if (mpv) {
        try {
            mpv::qt::commandVariant(mpv, QVariantList{QStringLiteral("stop")});
            mpv::qt::setPropertyVariant(mpv, QStringLiteral("pause"), true);
        } catch (...) {
            qDebug() << "停止播放时出现异常";
        }
    }

    if (cp) {
        cp->finish();
        m_retired.append(cp);
        cp = nullptr;
        qDebug() << "closetest MpvWidget::cp->finish()";
    }

    freeRenderContext();
    if (context())
        disconnect(context(), nullptr, this, nullptr);

    if (mpv) {
        try {
            mpv_terminate_destroy(mpv);
        } catch (...) {
            qDebug() << "销毁 mpv 时出现异常";
        }
        mpv = nullptr;
    }
    // libmpv closed every stream inside mpv_terminate_destroy.
    qDeleteAll(m_retired);
    m_retired.clear();
    qDebug() << "closetest MpvWidget::~MpvWidget end";
}

void MpvWidget::freeRenderContext()
{
    if (!mpv_gl)
        return;
    // The render context owns GL objects: free it with its GL context current.
    const bool current = context() != nullptr;
    if (current)
        makeCurrent();
    try {
        mpv_render_context_free(mpv_gl);
    } catch (...) {
        qDebug() << "清理渲染上下文时出现异常";
    }
    mpv_gl = nullptr;
    if (current)
        doneCurrent();
}

void MpvWidget::command(const QVariant &args)
{
    if (mpv)
        mpv::qt::commandVariant(mpv, args);
}

void MpvWidget::setProperty(const QString &name, const QVariant &value)
{
    if (mpv)
        mpv::qt::setPropertyVariant(mpv, name, value);
}

QVariant MpvWidget::getProperty(const QString &name) const
{
    return mpv ? mpv::qt::getPropertyVariant(mpv, name) : QVariant();
}

qint64 MpvWidget::getVideoBitrate()
{
    int64_t value = 0;
    const int err = mpv ? mpv_get_property(mpv, "video-bitrate", MPV_FORMAT_INT64, &value)
                        : MPV_ERROR_UNINITIALIZED;
    if (err >= 0) {
        qDebug() << "Video Bitrate:" << value << "bits per second";
    } else {
        const QString text = QString::fromUtf8(mpv_error_string(err));
        if (!text.isEmpty())
            qDebug() << "Failed to get video bitrate. Error: " << text;
        else
            qDebug() << "Failed to get video bitrate. Error code: " << err;
        value = 0;
    }
    return value;
}

void MpvWidget::setHeaders(QJsonArray headers)
{
    // One list entry per header: a single string would be split at commas,
    // and a CR or LF inside an entry would forge further header lines.
    QStringList fields;
    for (const QJsonValue &v : headers) {
        const QJsonObject o = v.toObject();
        const QString line = o.value(QStringLiteral("key")).toString() + QStringLiteral(": ")
                             + o.value(QStringLiteral("value")).toString();
        if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n'))) {
            qDebug() << "MpvWidget::setHeaders dropped a header with a line break";
            continue;
        }
        fields << line;
    }
    if (mpv)
        mpv::qt::setPropertyVariant(mpv, QStringLiteral("http-header-fields"), fields);
    qDebug() << "MpvWidget::setHeaders headers=" << fields.join(QStringLiteral("\r\n"));
}

QMap<QString, QString> MpvWidget::jsonArrayToMap(const QJsonArray &array)
{
    QMap<QString, QString> map;
    if (array.isEmpty()) {
        qWarning() << "Input JSON array is null.";
        return map;
    }
    for (const QJsonValue &v : array) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        map.insert(o.value(QStringLiteral("key")).toString(), o.value(QStringLiteral("value")).toString());
    }
    return map;
}

void MpvWidget::setProtoCB(QString url, bool is_enc, QJsonArray headers, qint64 filesize)
{
    if (!mpv)
        return;
    qDebug() << "setProtoCB name=" << url << " is_enc" << is_enc << "headers count:" << headers.size();
    cleanupCustomProtocol();
    ++protocolCounter;
    protocolName = QStringLiteral("success%1").arg(protocolCounter);
    const QMap<QString, QString> map = jsonArrayToMap(headers);
    cp = new CustomProtocol(QUrl(url), map, is_enc, filesize, protocolName);
    connect(cp, &CustomProtocol::streamFailed, this,
            [this, source = cp](const QString &why) { onStreamFailed(source, why); });
    const int r = mpv_stream_cb_add_ro(mpv, protocolName.toUtf8().constData(), cp,
                                       &CustomProtocol::open_fn);
    if (r >= 0) {
        qDebug() << "setProtoCB mpv_stream_cb_add_ro success, protocol:" << protocolName;
    } else {
        qDebug() << "setProtoCB mpv_stream_cb_add_ro failed, error:" << mpv_error_string(r);
        cleanupCustomProtocol();
    }
}

void MpvWidget::cleanupCustomProtocol()
{
    qDebug() << "MpvWidget::cleanupCustomProtocol 清理CustomProtocol资源";
    if (!cp)
        return;
    try {
        cp->finish();
        qDebug() << "CustomProtocol finish() 调用完成";
        if (mpv && !protocolName.isEmpty()) {
            mpv_stream_cb_add_ro(mpv, protocolName.toUtf8().constData(), nullptr, nullptr);
            qDebug() << "已从mpv移除协议处理器:" << protocolName;
        }
        // libmpv may still be inside one of its callbacks or may not have
        // closed the stream yet; free it only once it has.
        m_retired.append(cp);
        cp = nullptr;
        QTimer::singleShot(50, this, &MpvWidget::sweepRetiredProtocols);
    } catch (const std::exception &e) {
        qDebug() << "清理CustomProtocol时出现异常:" << e.what();
        cp = nullptr;
    } catch (...) {
        qDebug() << "清理CustomProtocol时出现未知异常";
        cp = nullptr;
    }
    protocolName.clear();
}

void MpvWidget::onStreamFailed(CustomProtocol *source, const QString &why)
{
    qDebug() << "MpvWidget::onStreamFailed" << why;
    // Before the file is loaded libmpv fails the load itself; once it plays,
    // a stream that gives up looks like an early end to libmpv, so the
    // failure is told here.
    if (source != cp || !m_fileLoaded || closing)
        return;
    m_fileLoaded = false;
    const QString text = QString::fromUtf8(mpv_error_string(MPV_ERROR_LOADING_FAILED));
    qDebug() << "播放结束，原因：" << text;
    emit videoPlayError(text);
}

void MpvWidget::noteStarted()
{
    if (m_started || !m_restartSeen || !m_frameSeen)
        return;
    m_started = true;
    qDebug() << "MpvWidget playback started";
    emit playbackStarted();
}

bool MpvWidget::seekLeavesCache() const
{
    // Where the seek goes: libmpv reports the target as the position while
    // the seek runs.
    const QVariant target = getProperty(QStringLiteral("time-pos"));
    if (!target.isValid())
        return true;
    const double at = target.toDouble();
    const QVariantMap state = getProperty(QStringLiteral("demuxer-cache-state")).toMap();
    for (const QVariant &range : state.value(QStringLiteral("seekable-ranges")).toList()) {
        const QVariantMap r = range.toMap();
        if (at >= r.value(QStringLiteral("start")).toDouble() && at <= r.value(QStringLiteral("end")).toDouble())
            return false;
    }
    return true;
}

void MpvWidget::sweepRetiredProtocols()
{
    bool stillOpen = false;
    for (int i = m_retired.size() - 1; i >= 0; --i) {
        CustomProtocol *old = m_retired.at(i);
        if (old->wasOpenedAndClosed()) {
            m_retired.removeAt(i);
            delete old;
            qDebug() << "CustomProtocol对象已删除";
        } else if (old->isOpen()) {
            stillOpen = true;
        }
        // Never opened: kept until the core goes, which cannot call it after.
    }
    if (stillOpen)
        QTimer::singleShot(50, this, &MpvWidget::sweepRetiredProtocols);
}

void MpvWidget::stopPlayback()
{
    qDebug() << "MpvWidget::stopPlayback 开始停止播放并清理资源";
    // The mutex only fends off re-entry on the GUI thread; inside the drain
    // it is ours already.
    const bool lock = !m_draining;
    if (lock)
        mutex.lock();
    try {
        qDebug() << "MpvWidget::internalStopPlayback 执行内部停止播放逻辑";
        if (mpv) {
            mpv::qt::setPropertyVariant(mpv, QStringLiteral("pause"), true);
            qDebug() << "已设置暂停状态";
            mpv::qt::commandVariant(mpv, QVariantList{QStringLiteral("stop")});
            qDebug() << "已发送停止命令";
        }
        cleanupCustomProtocol();
        if (mpv) {
            mpv::qt::setPropertyVariant(mpv, QStringLiteral("time-pos"), 0);
            mpv::qt::commandVariant(mpv, QVariantList{QStringLiteral("playlist-clear")});
            qDebug() << "已重置mpv属性到初始状态";
        }
        if (mpv_gl && context()) {
            makeCurrent();
            QOpenGLFunctions *gl = context()->functions();
            gl->glClearColor(0, 0, 0, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            context()->swapBuffers(context()->surface());
            doneCurrent();
            qDebug() << "已强制重绘为黑屏";
        }
        qDebug() << "MpvWidget::stopPlayback 停止播放完成";
    } catch (const std::exception &e) {
        qDebug() << "MpvWidget::stopPlayback 停止播放时出现异常:" << e.what();
    } catch (...) {
        qDebug() << "MpvWidget::stopPlayback 停止播放时出现未知异常";
    }
    if (lock)
        mutex.unlock();
}

// ---- events ----------------------------------------------------------------

void MpvWidget::onWakeup(void *ctx)
{
    QMetaObject::invokeMethod(static_cast<MpvWidget *>(ctx), "on_mpv_events", Qt::QueuedConnection);
}

void MpvWidget::on_mpv_events()
{
    if (m_draining)
        return; // re-entered from a nested event loop: the outer drain goes on
    QPointer<MpvWidget> alive(this);
    mutex.lock();
    m_draining = true;
    while (mpv && !closing) {
        mpv_event *event = mpv_wait_event(mpv, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        handle_mpv_event(event);
        if (!alive)
            return; // destroyed by a receiver; its destructor released the mutex
    }
    m_draining = false;
    mutex.unlock();
}

void MpvWidget::handle_mpv_event(mpv_event *event)
{
    switch (event->event_id) {
    case MPV_EVENT_START_FILE:
        qDebug() << "Video started playing.";
        m_fileLoaded = m_restartSeen = m_frameSeen = m_started = false;
        m_restartPos = 0;
        break;
    case MPV_EVENT_FILE_LOADED:
        m_fileLoaded = true;
        break;
    case MPV_EVENT_SEEK:
        // The stream may be waiting on a silent server: a seek that the
        // cache cannot serve must not wait for it.
        if (cp && seekLeavesCache())
            cp->seekRequested();
        break;
    case MPV_EVENT_END_FILE: {
        auto *ef = static_cast<mpv_event_end_file *>(event->data);
        if (ef && ef->reason == MPV_END_FILE_REASON_EOF) {
            qDebug() << "播放完成";
            emit videoPlayEnd();
        } else {
            const QString text = QString::fromUtf8(mpv_error_string(ef ? ef->error : 0));
            qDebug() << "播放结束，原因：" << text;
            emit videoPlayError(text);
        }
        break;
    }
    case MPV_EVENT_VIDEO_RECONFIG: {
        qDebug() << "视频尺寸     开始";
        int64_t w = 0, h = 0;
        if (mpv_get_property(mpv, "dwidth", MPV_FORMAT_INT64, &w) >= 0
            && mpv_get_property(mpv, "dheight", MPV_FORMAT_INT64, &h) >= 0 && w > 0 && h > 0) {
            qDebug() << "视频尺寸: " << w << " " << h;
            m_frameSeen = true;
            emit vidoSizeChanged(w, h);
        }
        qDebug() << "视频尺寸     结束";
        break;
    }
    case MPV_EVENT_PLAYBACK_RESTART:
        qDebug() << "MPV_EVENT_PLAYBACK_RESTART.";
        if (!m_restartSeen) {
            m_restartSeen = true;
            m_restartPos = getProperty(QStringLiteral("time-pos")).toDouble();
        }
        noteStarted();
        emit loadingShow(false);
        break;
    case MPV_EVENT_PROPERTY_CHANGE: {
        auto *prop = static_cast<mpv_event_property *>(event->data);
        const QByteArray name(prop->name);
        if (name == "time-pos") {
            if (prop->format == MPV_FORMAT_DOUBLE) {
                const double pos = *static_cast<double *>(prop->data);
                if (m_restartSeen && !m_started && pos > m_restartPos + 0.1) {
                    m_frameSeen = true; // no video, or its frame unreported: time moved on
                    noteStarted();
                }
                emit positionChanged(pos);
            }
        } else if (name == "duration") {
            if (prop->format == MPV_FORMAT_DOUBLE)
                emit durationChanged(*static_cast<double *>(prop->data));
        } else if (name == "buffering") {
            qDebug() << "handle_mpv_event buffering change";
            if (prop->format == MPV_FORMAT_FLAG) {
                if (*static_cast<int *>(prop->data))
                    qDebug() << "handle_mpv_event 缓冲开始";
                else
                    qDebug() << "handle_mpv_event 缓冲结束";
            }
        } else if (name == "core-idle") {
            if (prop->format == MPV_FORMAT_FLAG) {
                const bool idle = *static_cast<int *>(prop->data) != 0;
                qDebug() << "handle_mpv_event Coreidle state changed:" << idle;
                if (idle) {
                    qDebug() << "handle_mpv_event 缓冲";
                    emit loadingShow(true);
                } else {
                    qDebug() << "handle_mpv_event 缓冲结束";
                    emit loadingShow(false);
                }
            }
        }
        break;
    }
    default:
        break;
    }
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
    if (mpv_render_context_create(&mpv_gl, mpv, params) < 0) {
        mpv_gl = nullptr;
        throw std::runtime_error("failed to initialize mpv GL context");
    }
    mpv_render_context_set_update_callback(mpv_gl, &MpvWidget::onRenderUpdate, this);
    // Qt drops this GL context when the widget moves to another window; the
    // render context goes with it, while it can still be made current.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &MpvWidget::freeRenderContext,
            Qt::UniqueConnection);
    qDebug() << " initializeGL end";
}

void MpvWidget::paintGL()
{
    if (!mpv_gl || !mpv || closing)
        return;
    const int w = int(width() * devicePixelRatio());
    const int h = int(height() * devicePixelRatio());
    QOpenGLFunctions *gl = context()->functions();
    gl->glViewport(0, 0, w, h);
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    mpv_opengl_fbo mpfbo{static_cast<int>(defaultFramebufferObject()), w, h, 0};
    int flip_y{1};
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &mpfbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flip_y},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(mpv_gl, params);
}

void MpvWidget::onRenderUpdate(void *ctx)
{
    QMetaObject::invokeMethod(static_cast<MpvWidget *>(ctx), "maybeUpdate", Qt::QueuedConnection);
}

void MpvWidget::maybeUpdate()
{
    const bool lock = !m_draining;
    if (lock)
        mutex.lock();
    if (!closing && mpv_gl && mpv) {
        if (window()->isMinimized()) {
            // No paint events while minimised; libmpv still wants its frames
            // taken, so draw by hand.
            makeCurrent();
            paintGL();
            context()->swapBuffers(context()->surface());
            doneCurrent();
        } else {
            update();
        }
    }
    if (lock)
        mutex.unlock();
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
