// libmpv in this process, without video output: stream dumps, starts and
// cuts, through our protocol or libmpv's own HTTP.
#pragma once

#include "benchsupport.h"
#include "customprotocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include <mpv/client.h>

class Player
{
public:
    Player()
    {
        h = mpv_create();
        if (!h)
            FAIL("mpv_create failed");
        mpv_set_option_string(h, "vo", "null");
        mpv_set_option_string(h, "ao", "null");
        mpv_set_option_string(h, "terminal", "no");
        mpv_initialize(h);
        // The options the player sets that bear on loading and reading.
        mpv_set_option_string(h, "demuxer-max-bytes", "64M");
        mpv_set_option_string(h, "demuxer-max-back-bytes", "32M");
        mpv_set_option_string(h, "cache", "yes");
        mpv_set_option_string(h, "cache-secs", "100");
        mpv_set_option_string(h, "hwdec", "no");
        mpv_set_option_string(h, "audio-buffer", "0.1");
        mpv_set_option_string(h, "video-latency-hacks", "yes");
        mpv_set_option_string(h, "demuxer-lavf-analyzeduration", "0.1");
        mpv_set_option_string(h, "demuxer-lavf-probe-info", "nostreams");
        mpv_set_option_string(h, "demuxer-readahead-secs", "2");
        mpv_set_wakeup_callback(h, [](void *) {
            QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
        }, nullptr);
    }
    ~Player()
    {
        mpv_set_wakeup_callback(h, nullptr, nullptr);
        mpv_terminate_destroy(h);
        protocols.clear(); // libmpv has closed every stream by now
    }

    // The URL to load: plain, or through a fresh scrambled protocol opened by
    // open (CustomProtocol::open_fn unless given).
    QString prepare(const QString &url, bool ours, mpv_stream_cb_open_ro_fn open = nullptr)
    {
        if (!ours)
            return url;
        const QString name = QStringLiteral("success%1").arg(++counter);
        protocols.emplace_back(new CustomProtocol(QUrl(url), {}, true, 0, name));
        mpv_stream_cb_add_ro(h, name.toUtf8().constData(), protocols.back().get(),
                             open ? open : &CustomProtocol::open_fn);
        return name + QStringLiteral("://") + url;
    }

    void command(std::initializer_list<const char *> args)
    {
        std::vector<const char *> v(args);
        v.push_back(nullptr);
        mpv_command(h, v.data());
    }

    // Turns the Qt event loop until libmpv sends an event that pred accepts.
    bool waitFor(const std::function<bool(mpv_event *)> &pred, int timeoutMs = 120000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            mpv_event *e = mpv_wait_event(h, 0);
            if (e->event_id != MPV_EVENT_NONE) {
                if (pred(e))
                    return true;
                continue;
            }
            if (t.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }

    // Dumps the stream to /dev/null; true when it reached its end.
    bool dump(const QString &target)
    {
        mpv_set_property_string(h, "stream-dump", "/dev/null");
        command({"loadfile", target.toUtf8().constData()});
        bool whole = false;
        if (!waitFor([&](mpv_event *e) {
                if (e->event_id != MPV_EVENT_END_FILE)
                    return false;
                whole = static_cast<mpv_event_end_file *>(e->data)->reason == MPV_END_FILE_REASON_EOF;
                return true;
            }))
            FAIL("stream dump did not end");
        return whole;
    }

    mpv_handle *h = nullptr;

private:
    int counter = 0;
    std::vector<std::unique_ptr<CustomProtocol>> protocols;
};
