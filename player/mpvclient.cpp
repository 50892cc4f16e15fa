#include "mpvclient.h"

#include "customprotocol.h"
#include "httprules.h"
#include "logtext.h"
#include "mpvcallqueue.h"
#include "mpvlibrary.h"
#include "mpvqthelper.h"
#include "playercommands.h"

#include <QDebug>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <clocale>
#include <stdexcept>

MpvClient::MpvClient(QObject *parent)
    : QObject(parent)
{
    // libmpv refuses to start under a locale with another decimal point; the
    // application object (made before any widget) resets LC_NUMERIC.
    std::setlocale(LC_NUMERIC, "C");
    m_calls = std::make_unique<MpvCallQueue>();
}

void MpvClient::open()
{
    if (mpv)
        return;
    // The first player surface opens libmpv; load() logs why it cannot.
    if (!MpvLibrary::load())
        throw std::runtime_error("could not create mpv context");
    mpv = mpv_create();
    if (!mpv)
        throw std::runtime_error("could not create mpv context");

    for (const PlayerCommands::MpvOption &option : PlayerCommands::StartOptions)
        setOptionChecked(option.name, option.value);
    // Test runs without a GL surface or a sound device: "null" for both,
    // "audio-null" for libmpv's null sound output, "no-audio-device" for a
    // machine whose sound output cannot be opened (the video plays on alone).
    const QByteArray testOutput = qgetenv("QUENLORA_MPV_TEST_OUTPUT");
    if (testOutput == "null") {
        setOptionChecked("vo", "null");
        setOptionChecked("ao", "null");
    } else if (testOutput == "audio-null") {
        setOptionChecked("ao", "null");
    } else if (testOutput == "no-audio-device") {
        setOptionChecked("ao", "alsa");
        setOptionChecked("audio-device", "alsa/quenlora-no-such-device");
    }

    if (mpv_initialize(mpv) < 0) {
        mpv_terminate_destroy(mpv);
        mpv = nullptr;
        throw std::runtime_error("could not initialize mpv context");
    }

    for (const PlayerCommands::MpvOption &option : PlayerCommands::PlaybackOptions)
        setOptionChecked(option.name, option.value);
    noteOptionResult("osd-font-size", "24",
                     mpv::qt::setPropertyVariant(mpv, QStringLiteral("osd-font-size"), 24));

    // Everything the window reads while a video plays comes with the events:
    // a property read on the GUI thread, which also renders, waits for the
    // core, and the core may be waiting for a frame to be rendered.
    // "pause" before "core-idle": a change of both comes in this order.
    observe(0, "pause", MPV_FORMAT_FLAG);
    observe(0, "duration", MPV_FORMAT_DOUBLE);
    observe(0, "time-pos", MPV_FORMAT_DOUBLE);
    observe(0, "buffering", MPV_FORMAT_FLAG);
    observe(1, "core-idle", MPV_FORMAT_FLAG);
    observe(0, "dwidth", MPV_FORMAT_INT64);
    observe(0, "dheight", MPV_FORMAT_INT64);
    observe(0, "video-bitrate", MPV_FORMAT_INT64);
    observe(0, "demuxer-cache-state", MPV_FORMAT_NODE);

    mpv_set_wakeup_callback(mpv, &MpvClient::onWakeup, this);
}

void MpvClient::noteOptionResult(const char *name, const char *value, int result)
{
    if (result >= 0)
        return;
    // Every player window sets the same options on the same libmpv: a
    // refusal is said once per run, not at every play.
    static QSet<QByteArray> said;
    const QByteArray key = QByteArray(name) + '=' + value;
    if (said.contains(key))
        return;
    said.insert(key);
    qWarning() << "MpvWidget option refused:" << name << "=" << value << "-" << mpv_error_string(result);
}

void MpvClient::setOptionChecked(const char *name, const char *value)
{
    noteOptionResult(name, value, mpv_set_option_string(mpv, name, value));
}

void MpvClient::observe(uint64_t id, const char *name, mpv_format format)
{
    const int r = mpv_observe_property(mpv, id, name, format);
    if (r < 0)
        qWarning() << "MpvWidget cannot observe" << name << "-" << mpv_error_string(r);
}

void MpvClient::close()
{
    closing = true;
    if (m_draining) {
        // A receiver of one of our signals is destroying our owner from
        // inside the event drain; the drain will not touch us again.
        m_draining = false;
        mutex.unlock();
    }
}

MpvClient::~MpvClient()
{
    close();
    if (mpv)
        mpv_set_wakeup_callback(mpv, nullptr, nullptr);
    // What the window asked for before it closed is carried out first.
    m_calls.reset();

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
}

void MpvClient::runLocked(const std::function<void()> &f)
{
    // The mutex only fends off re-entry on the GUI thread; inside the drain
    // it is ours already.
    const bool lock = !m_draining;
    if (lock)
        mutex.lock();
    f();
    if (lock)
        mutex.unlock();
}

// ---- calls -----------------------------------------------------------------

void MpvClient::command(const QVariant &args)
{
    if (!mpv)
        return;
    if (cp)
        m_seeks.commandSent(args.toList(), cp->requestGeneration(), m_timePos);
    m_calls->post([handle = mpv, args] { mpv::qt::commandVariant(handle, args); });
}

void MpvClient::setProperty(const QString &name, const QVariant &value)
{
    if (!mpv)
        return;
    // What the window asked for holds until libmpv reports otherwise.
    if (name == QLatin1String("pause"))
        m_paused = value.toBool();
    m_calls->post([handle = mpv, name, value] {
        const int r = mpv::qt::setPropertyVariant(handle, name, value);
        if (r < 0)
            qDebug() << "MpvWidget::setProperty refused:" << name << "-" << mpv_error_string(r);
    });
}

QVariant MpvClient::getProperty(const QString &name) const
{
    if (!mpv)
        return QVariant();
    m_calls->waitIdle();
    return mpv::qt::getPropertyVariant(mpv, name);
}

void MpvClient::loadFile(const QString &url)
{
    postReplacing(QVariantList{QStringLiteral("loadfile"), url});
}

void MpvClient::stopFile()
{
    postReplacing(QVariantList{QStringLiteral("stop")});
}

void MpvClient::postReplacing(const QVariantList &command)
{
    if (!mpv)
        return;
    m_ends.posted();
    m_calls->post([this, command] {
        // The entry being played stays in the playlist from its start until a
        // stop or a new load removes it; libmpv reports an end for every file
        // it started, so exactly these files owe one. Read where the call is
        // carried out, in libmpv's own order.
        const QVariant index = mpv::qt::getPropertyVariant(mpv, QStringLiteral("playlist-playing-pos"));
        bool ok = false;
        m_ends.carrying(index.isValid() && index.toLongLong(&ok) >= 0 && ok);
        mpv::qt::commandVariant(mpv, command);
        m_ends.carriedOut();
    });
}

bool MpvClient::replacedEndPending() const
{
    return m_ends.pending();
}

bool MpvClient::takeReplacedEnd()
{
    return m_ends.take();
}

qint64 MpvClient::getVideoBitrate()
{
    // The observed value: a read here would wait for the core.
    int64_t value = m_videoBitrate;
    const int err = !mpv ? MPV_ERROR_UNINITIALIZED
                         : (m_videoBitrate >= 0 ? 0 : MPV_ERROR_PROPERTY_UNAVAILABLE);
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

void MpvClient::setHeaders(const QJsonArray &headers)
{
    // One list entry per header: a single string would be split at commas,
    // and a CR or LF inside an entry would forge further header lines.
    QStringList fields;
    QStringList logged; // the names only: values may carry credentials
    for (const QJsonValue &v : headers) {
        const QJsonObject o = v.toObject();
        const QString key = o.value(QStringLiteral("key")).toString();
        const QString value = o.value(QStringLiteral("value")).toString();
        if (HttpRules::forgesHeaderLines(key, value)) {
            qDebug() << "MpvWidget::setHeaders dropped a header with a line break";
            continue;
        }
        fields << key + QStringLiteral(": ") + value;
        logged << key + QStringLiteral(": ") + logtext::token(value);
    }
    if (mpv) {
        m_calls->post([handle = mpv, fields] {
            mpv::qt::setPropertyVariant(handle, QStringLiteral("http-header-fields"), fields);
        });
    }
    qDebug() << "MpvWidget::setHeaders headers=" << logged.join(QStringLiteral("\r\n"));
}

// ---- stream protocols ------------------------------------------------------

void MpvClient::setProtoCB(const QString &url, bool is_enc, const QJsonArray &headers, qint64 filesize)
{
    if (!mpv)
        return;
    qDebug() << "setProtoCB name=" << logtext::address(QUrl(url)) << " is_enc" << is_enc
             << "headers count:" << headers.size();
    cleanupCustomProtocol();
    ++protocolCounter;
    m_protocolName = QStringLiteral("success%1").arg(protocolCounter);
    const QMap<QString, QString> map = HttpRules::headersFromArray(headers);
    cp = new CustomProtocol(QUrl(url), map, is_enc, filesize, m_protocolName);
    connect(cp, &CustomProtocol::streamFailed, this,
            [this, source = cp](const QString &why) { onStreamFailed(source, why); });
    // Before the load that names it, which is queued after this.
    m_calls->post([handle = mpv, name = m_protocolName.toUtf8(), protocol = cp] {
        const int r = mpv_stream_cb_add_ro(handle, name.constData(), protocol, &CustomProtocol::open_fn);
        if (r >= 0)
            qDebug() << "setProtoCB mpv_stream_cb_add_ro success, protocol:" << name;
        else
            qDebug() << "setProtoCB mpv_stream_cb_add_ro failed, error:" << mpv_error_string(r);
    });
}

void MpvClient::cleanupCustomProtocol()
{
    qDebug() << "MpvWidget::cleanupCustomProtocol 清理CustomProtocol资源";
    if (!cp)
        return;
    try {
        // After the calls queued before: a stop of the file that reads from
        // it comes first, so the file does not see its stream end instead.
        m_calls->post([name = m_protocolName.toUtf8(), protocol = cp] {
            protocol->finish();
            qDebug() << "CustomProtocol finish() 调用完成";
            // libmpv has no call that withdraws a protocol (registering the
            // name again is refused): the name stays, its object answers
            // every call with an error.
            qDebug() << "protocol withdrawn, its name stays registered with libmpv until the player closes:" << name;
        });
        // libmpv keeps the name registered (it cannot withdraw one) with this
        // object as its cookie, and may still be inside a callback: the
        // object lives, finished, until the core is gone.
        m_retired.append(cp);
        cp = nullptr;
    } catch (const std::exception &e) {
        qDebug() << "清理CustomProtocol时出现异常:" << e.what();
        cp = nullptr;
    } catch (...) {
        qDebug() << "清理CustomProtocol时出现未知异常";
        cp = nullptr;
    }
    m_protocolName.clear();
}

void MpvClient::onStreamFailed(CustomProtocol *source, const QString &why)
{
    qDebug() << "MpvWidget::onStreamFailed" << why;
    // Before the file is loaded libmpv fails the load itself (the stream's
    // read gives up now), and its end names the stream's cause; once it
    // plays, the read waits and the failure is told here.
    if (source != cp || closing)
        return;
    if (!m_fileLoaded) {
        m_streamFailure = why;
        source->releaseFailure();
        return;
    }
    m_fileLoaded = false;
    qDebug() << "播放结束，原因：" << why;
    emit videoPlayError(why);
}

void MpvClient::stopPlayback(const std::function<void()> &blank)
{
    qDebug() << "MpvWidget::stopPlayback 开始停止播放并清理资源";
    runLocked([&] {
        try {
            qDebug() << "MpvWidget::internalStopPlayback 执行内部停止播放逻辑";
            setProperty(QStringLiteral("pause"), true);
            stopFile();
            qDebug() << "已发送停止命令";
            cleanupCustomProtocol();
            setProperty(QStringLiteral("time-pos"), 0);
            command(QVariantList{QStringLiteral("playlist-clear")});
            qDebug() << "已重置mpv属性到初始状态";
            blank();
            qDebug() << "MpvWidget::stopPlayback 停止播放完成";
        } catch (const std::exception &e) {
            qDebug() << "MpvWidget::stopPlayback 停止播放时出现异常:" << e.what();
        } catch (...) {
            qDebug() << "MpvWidget::stopPlayback 停止播放时出现未知异常";
        }
    });
}

// ---- events ----------------------------------------------------------------

void MpvClient::onWakeup(void *ctx)
{
    QMetaObject::invokeMethod(static_cast<MpvClient *>(ctx), "on_mpv_events", Qt::QueuedConnection);
}

void MpvClient::on_mpv_events()
{
    if (m_draining)
        return; // re-entered from a nested event loop: the outer drain goes on
    QPointer<MpvClient> alive(this);
    mutex.lock();
    m_draining = true;
    while (mpv && !closing) {
        mpv_event *event = mpv_wait_event(mpv, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        handle_mpv_event(event);
        if (!alive)
            return; // destroyed by a receiver; close() released the mutex
    }
    m_draining = false;
    mutex.unlock();
}

void MpvClient::reportVideoSize()
{
    if (m_sizeReported || m_dwidth <= 0 || m_dheight <= 0)
        return;
    m_sizeReported = true;
    qDebug() << "视频尺寸: " << m_dwidth << " " << m_dheight;
    m_frameSeen = true;
    emit vidoSizeChanged(m_dwidth, m_dheight);
    noteStarted();
}

void MpvClient::noteStarted()
{
    if (m_started || !m_restartSeen || !m_frameSeen)
        return;
    m_started = true;
    qDebug() << "MpvWidget playback started";
    emit playbackStarted();
}

void MpvClient::handle_mpv_event(mpv_event *event)
{
    switch (event->event_id) {
    case MPV_EVENT_START_FILE:
        qDebug() << "Video started playing.";
        m_fileLoaded = m_restartSeen = m_frameSeen = m_started = false;
        m_streamFailure.clear();
        m_restartPos = 0;
        m_timePosKnown = false;
        break;
    case MPV_EVENT_FILE_LOADED:
        m_fileLoaded = true;
        break;
    case MPV_EVENT_SEEK:
        if (const std::optional<quint64> since = m_seeks.seekBegan(); since && cp)
            cp->seekRequested(*since);
        break;
    case MPV_EVENT_END_FILE: {
        auto *ef = static_cast<mpv_event_end_file *>(event->data);
        m_ends.endReported(ef && ef->reason == MPV_END_FILE_REASON_STOP);
        if (ef && ef->reason == MPV_END_FILE_REASON_EOF) {
            qDebug() << "播放完成";
            emit videoPlayEnd();
        } else {
            // A failed stream says what failed, not how libmpv took it.
            const QString text = ef && ef->error < 0 && !m_streamFailure.isEmpty()
                ? m_streamFailure
                : QString::fromUtf8(mpv_error_string(ef ? ef->error : 0));
            qDebug() << "播放结束，原因：" << text;
            emit videoPlayError(text);
        }
        break;
    }
    case MPV_EVENT_VIDEO_RECONFIG:
        // The size itself arrives as observed "dwidth"/"dheight" changes.
        qDebug() << "视频尺寸     开始";
        m_sizeReported = false;
        reportVideoSize();
        qDebug() << "视频尺寸     结束";
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        qDebug() << "MPV_EVENT_PLAYBACK_RESTART.";
        if (!m_restartSeen) {
            m_restartSeen = true;
            // Not reported yet for this file: the next report is where the
            // restart stood.
            m_restartPos = m_timePosKnown ? m_timePos : -1;
        }
        noteStarted();
        emit loadingShow(false);
        break;
    case MPV_EVENT_PROPERTY_CHANGE:
        handlePropertyChange(static_cast<mpv_event_property *>(event->data));
        break;
    default:
        break;
    }
}

void MpvClient::handlePropertyChange(mpv_event_property *prop)
{
    const QByteArray name(prop->name);
    if (name == "dwidth" || name == "dheight") {
        const int64_t v = prop->format == MPV_FORMAT_INT64 ? *static_cast<int64_t *>(prop->data) : 0;
        int64_t &side = name == "dwidth" ? m_dwidth : m_dheight;
        // A new size (also mid-stream) is reported again.
        if (v <= 0 || v != side)
            m_sizeReported = false;
        side = v;
        reportVideoSize();
    } else if (name == "pause") {
        if (prop->format == MPV_FORMAT_FLAG)
            m_paused = *static_cast<int *>(prop->data) != 0;
    } else if (name == "video-bitrate") {
        m_videoBitrate = prop->format == MPV_FORMAT_INT64 ? *static_cast<int64_t *>(prop->data) : -1;
    } else if (name == "demuxer-cache-state") {
        m_seeks.setCacheState(prop->format == MPV_FORMAT_NODE
                                  ? mpv::qt::nodeToVariant(static_cast<mpv_node *>(prop->data))
                                  : QVariant());
    } else if (name == "time-pos") {
        if (prop->format == MPV_FORMAT_DOUBLE) {
            const double pos = *static_cast<double *>(prop->data);
            m_timePos = pos;
            m_timePosKnown = true;
            if (m_restartSeen && m_restartPos < 0)
                m_restartPos = pos;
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
}
