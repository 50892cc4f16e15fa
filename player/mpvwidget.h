#pragma once

// The player window's video surface: one libmpv client and its render
// context, drawn into an OpenGL widget; libmpv's events become signals.

#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QOpenGLWidget>
#include <QString>
#include <QVariant>

#include <cstdint>

#include <mpv/client.h>
#include <mpv/render_gl.h>

class CustomProtocol;
class QKeyEvent;

class MpvWidget : public QOpenGLWidget
{
    Q_OBJECT

public:
    explicit MpvWidget(QWidget *parent = nullptr, Qt::WindowFlags f = {});
    ~MpvWidget() override;
    QSize sizeHint() const override { return QSize(480, 270); }

    void command(const QVariant &args);
    void setProperty(const QString &name, const QVariant &value);
    QVariant getProperty(const QString &name) const;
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

private slots:
    void on_mpv_events();
    void maybeUpdate();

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

    // Withdrawn protocols stay here, finished, until the core is gone: libmpv
    // keeps their names registered with them as cookie.
    QList<CustomProtocol *> m_retired;
    // True while the event drain runs; a signal receiver may destroy us then.
    bool m_draining = false;

    // The current file, since its START_FILE.
    bool m_fileLoaded = false;
    bool m_restartSeen = false;
    bool m_frameSeen = false;
    bool m_started = false;
    double m_restartPos = 0;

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
