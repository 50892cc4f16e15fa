#pragma once

// The player window's video surface: libmpv's frames drawn into an OpenGL
// widget through libmpv's render context. The libmpv client behind it
// (MpvClient) takes the calls and reports the events; the frames keep to
// their display times and the window composes them (FrameCompose).

#include <QJsonArray>
#include <QMap>
#include <QOpenGLWidget>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <memory>

#include <mpv/client.h>
#include <mpv/render_gl.h>

class FrameCompose;
class MpvClient;
class QKeyEvent;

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
    QString getProtocolName() const;
    void stopPlayback();
    // The current file really plays: after its (re)start a frame was shown or
    // the position moved on. A restart alone does not count.
    bool hasPlaybackStarted() const;
    // libmpv's "pause" as last reported with its events.
    bool isPaused() const;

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

private slots:
    void on_mpv_events();
    void maybeUpdate();
    void renderFrame();

private:
    void freeRenderContext();
    void blankPicture();
    static void onRenderUpdate(void *ctx);
    static void *getProcAddress(void *ctx, const char *name);

    // Destroyed by the destructor in its order: libmpv's client goes last.
    std::unique_ptr<MpvClient> m_client;
    mpv_render_context *m_renderContext = nullptr;
    bool closing = false;
    FrameCompose *m_compose = nullptr;
    // A render request is queued (set on libmpv's render thread).
    std::atomic<bool> m_renderQueued{false};
};
