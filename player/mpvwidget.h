#pragma once

// The player window's video surface: one libmpv client and its render
// context, drawn into an OpenGL widget; libmpv's events become signals.

#include <QElapsedTimer>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QOpenGLWidget>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <memory>

#include <mpv/client.h>
#include <mpv/render_gl.h>

class CustomProtocol;
class MpvCallQueue;
class QKeyEvent;
class QTimer;

class MpvWidget : public QOpenGLWidget
{
    Q_OBJECT

public:
    // Opens its libmpv client at once; throws std::runtime_error when libmpv
    // cannot be loaded or refuses.
    explicit MpvWidget(QWidget *parent = nullptr, Qt::WindowFlags f = {});
    // A surface whose client is opened by open(), for an owner that builds
    // the rest of its window meanwhile, while libmpv loads
    // (MpvLibrary::loadAhead()). Until then nothing reaches libmpv.
    enum OpenLater { Later };
    MpvWidget(OpenLater, QWidget *parent);
    ~MpvWidget() override;
    // Opens the libmpv client once; throws as the opening constructor does.
    void open();
    QSize sizeHint() const override { return QSize(480, 270); }

    // Commands and property changes go to libmpv in the order they were
    // made, without waiting for it: this thread also renders the video.
    void command(const QVariant &args);
    void setProperty(const QString &name, const QVariant &value);
    // Reads libmpv's value after every call made before it. It waits for the
    // core: for tests and diagnostics, never for the window itself.
    QVariant getProperty(const QString &name) const;
    // Loads url in place of what plays, or stops what plays. The file that
    // was playing when libmpv carries this out still reports its own end.
    void loadFile(const QString &url);
    void stopFile();
    // A file that the window replaced or stopped may still report: its end
    // has not come yet.
    bool replacedEndPending() const;
    // For an end that libmpv reported: true when it is the end of a file the
    // window replaced or stopped, which is then counted as come.
    bool takeReplacedEnd();
    qint64 getVideoBitrate();
    // Request headers for libmpv's own HTTP reader (plain streams).
    void setHeaders(QJsonArray headers);
    // Registers a fresh stream protocol for a scrambled stream; load
    // getProtocolName() + "://" + url afterwards.
    void setProtoCB(QString url, bool is_enc, QJsonArray headers, qint64 filesize);
    QString getProtocolName() const { return protocolName; }
    void stopPlayback();
    // The current file really plays: after its (re)start a frame was shown or
    // the position moved on. A restart alone does not count.
    bool hasPlaybackStarted() const { return m_started; }
    // libmpv's "pause" as last reported with its events.
    bool isPaused() const { return m_paused; }

    static QMap<QString, QString> jsonArrayToMap(const QJsonArray &array);

signals:
    void loadingShow(bool is_show);
    void durationChanged(double value);
    void positionChanged(double value);
    void vidoSizeChanged(int64_t w, int64_t h);
    void FullScreenChange();
    void signalmousepress();
    void signalmousedouble();
    void videoPlayEnd();
    void videoPlayError(QString error);
    void signalskeyPressEvent(QKeyEvent *event);
    // Once per file, when hasPlaybackStarted() becomes true.
    void playbackStarted();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void initializeGL() override;
    void paintGL() override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_mpv_events();
    void maybeUpdate();
    void renderFrame();

private:
    void handle_mpv_event(mpv_event *event);
    void cleanupCustomProtocol();
    void onStreamFailed(CustomProtocol *source, const QString &why);
    void noteStarted();
    void reportVideoSize();
    bool seekLeavesCache(double at) const;
    void setOptionChecked(const char *name, const char *value);
    static void noteOptionResult(const char *name, const char *value, int result);
    void observe(uint64_t id, const char *name, mpv_format format);
    void freeRenderContext();
    void composeWindow();
    void sendCompose(QWidget *top);
    bool framesFlow() const;
    // Queues command as one that ends what plays, counting that end.
    void postReplacing(const QVariantList &command);
    static void onWakeup(void *ctx);
    static void onRenderUpdate(void *ctx);
    static void *getProcAddress(void *ctx, const char *name);

    int protocolCounter = 0;
    QString protocolName;
    QMutex mutex;
    mpv_handle *mpv = nullptr;
    mpv_render_context *m_renderContext = nullptr;
    CustomProtocol *cp = nullptr;
    bool closing = false;
    std::unique_ptr<MpvCallQueue> m_calls;

    // Replacing calls queued (this thread) and carried out (the queue's
    // thread), and the ends they owe: those carried out while a file
    // played. An end that arrives is that file's once the call that owes it
    // was carried out, which is before libmpv can report it.
    quint64 m_replacingPosted = 0;
    std::atomic<quint64> m_replacingDone{0};
    std::atomic<quint64> m_endsOwed{0};
    quint64 m_endsTaken = 0;
    // The last end libmpv reported was a stop (a call of ours), not the file's own.
    bool m_endStopped = false;

    // Withdrawn protocols stay here, finished, until the core is gone: libmpv
    // keeps their names registered with them as cookie.
    QList<CustomProtocol *> m_retired;
    // True while the event drain runs; a signal receiver may destroy us then.
    bool m_draining = false;
    // A render request is queued (set on libmpv's render thread).
    std::atomic<bool> m_renderQueued{false};
    // The window that composes the frames, and when it last did; a repaint
    // of its other widgets waits on m_heldUpdate for the next frame.
    QPointer<QWidget> m_composeWindow;
    QElapsedTimer m_sinceCompose;
    bool m_composing = false;
    QTimer *m_heldUpdate = nullptr;
    // Fires at the next frame's display time, so that no render waits for
    // it on this thread.
    QTimer *m_frameDue = nullptr;

    // The current file, since its START_FILE.
    bool m_fileLoaded = false;
    bool m_restartSeen = false;
    bool m_frameSeen = false;
    bool m_started = false;
    double m_restartPos = 0;
    QString m_streamFailure; // why the current file's stream failed before it loaded

    // Observed values, as the last events reported them.
    double m_timePos = 0;
    bool m_timePosKnown = false;
    int64_t m_dwidth = 0;
    int64_t m_dheight = 0;
    bool m_sizeReported = false;
    bool m_paused = false;
    int64_t m_videoBitrate = -1;
    QVariant m_cacheState;

    // The window's last seek, until libmpv reports that it began.
    bool m_seekPending = false;
    quint64 m_seekSince = 0;
    double m_seekTarget = 0;
};
