#pragma once

// The player's libmpv client: its options, the calls made to it (in order, on
// a thread of their own: the GUI thread also renders), the stream protocols it
// reads scrambled streams through, and its events, turned into signals, with
// the ends that files replaced or stopped by the window still owe.

#include "replacedends.h"
#include "seekhandover.h"

#include <QJsonArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>

#include <mpv/client.h>

class CustomProtocol;
class MpvCallQueue;

class MpvClient : public QObject
{
    Q_OBJECT

public:
    // Nothing reaches libmpv until open().
    explicit MpvClient(QObject *parent = nullptr);
    ~MpvClient() override;
    // Opens the libmpv client once; throws std::runtime_error when libmpv
    // cannot be loaded or refuses.
    void open();
    // The client's handle; null until open().
    mpv_handle *handle() const { return mpv; }
    // Its owner closes: events are no longer drained. A drain under way (its
    // receiver is destroying the owner) lets go of the lock.
    void close();
    bool isClosing() const { return closing; }
    // Runs f under the lock that the event drain holds, on the GUI thread;
    // inside the drain it is held already.
    void runLocked(const std::function<void()> &f);

    // Commands and property changes go to libmpv in the order they were
    // made, without waiting for it.
    void command(const QVariant &args);
    void setProperty(const QString &name, const QVariant &value);
    // Reads libmpv's value after every call made before it; waits for the core.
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
    void setHeaders(const QJsonArray &headers);
    // Registers a fresh stream protocol for a scrambled stream.
    void setProtoCB(const QString &url, bool is_enc, const QJsonArray &headers, qint64 filesize);
    QString protocolName() const { return m_protocolName; }
    // Stops playback and withdraws the stream protocol; blank clears the
    // picture, under the same lock.
    void stopPlayback(const std::function<void()> &blank);
    // The current file really plays: after its (re)start a frame was shown or
    // the position moved on. A restart alone does not count.
    bool hasPlaybackStarted() const { return m_started; }
    // libmpv's "pause" as last reported with its events, or as last asked for.
    bool isPaused() const { return m_paused; }

signals:
    void loadingShow(bool is_show);
    void durationChanged(double value);
    void positionChanged(double value);
    void vidoSizeChanged(int64_t w, int64_t h);
    void videoPlayEnd();
    void videoPlayError(QString error);
    // Once per file, when hasPlaybackStarted() becomes true.
    void playbackStarted();

private slots:
    void on_mpv_events();

private:
    void handle_mpv_event(mpv_event *event);
    void handlePropertyChange(mpv_event_property *prop);
    void cleanupCustomProtocol();
    void onStreamFailed(CustomProtocol *source, const QString &why);
    void noteStarted();
    void reportVideoSize();
    void setOptionChecked(const char *name, const char *value);
    static void noteOptionResult(const char *name, const char *value, int result);
    void observe(uint64_t id, const char *name, mpv_format format);
    // Queues command as one that ends what plays, counting that end.
    void postReplacing(const QVariantList &command);
    static void onWakeup(void *ctx);

    int protocolCounter = 0;
    QString m_protocolName;
    QMutex mutex;
    mpv_handle *mpv = nullptr;
    CustomProtocol *cp = nullptr;
    bool closing = false;
    std::unique_ptr<MpvCallQueue> m_calls;

    ReplacedEnds m_ends;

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
    QString m_streamFailure; // why the current file's stream failed before it loaded

    // Observed values, as the last events reported them.
    double m_timePos = 0;
    bool m_timePosKnown = false;
    int64_t m_dwidth = 0;
    int64_t m_dheight = 0;
    bool m_sizeReported = false;
    bool m_paused = false;
    int64_t m_videoBitrate = -1;

    SeekHandover m_seeks;
};
