#include "cutbench.h"

#include "inprocessplayer.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Our protocol as libmpv sees it: each read's bytes are counted, and the
// moment the first byte past the cut is handed over is kept.
struct HandOver
{
    mpv_stream_cb_info inner{};
    qint64 position = 0;
    qint64 cutAt = 0;
    double firstPastCut = -1; // seconds since the epoch

    // open receives the CustomProtocol as its user pointer, so it finds its HandOver through
    // current, which cutOnce sets before the dump.
    static HandOver *current;
    static int open(void *user, char *uri, mpv_stream_cb_info *info)
    {
        const int r = CustomProtocol::open_fn(user, uri, info);
        HandOver *self = current;
        self->inner = *info;
        // The original cookie and callbacks are kept in inner, so each wrapper below forwards to
        // them.
        info->cookie = self;
        info->read_fn = [](void *c, char *buf, uint64_t n) -> int64_t {
            auto *s = static_cast<HandOver *>(c);
            const int64_t got = s->inner.read_fn(s->inner.cookie, buf, n);
            if (got > 0) {
                // For example, with cutAt 16 MiB and position 100 bytes short of it, a 4096-byte
                // read crosses the cut and records the time, once only.
                if (s->firstPastCut < 0 && s->position + got > s->cutAt)
                    s->firstPastCut = epochSeconds();
                s->position += got;
            }
            return got;
        };
        info->seek_fn = [](void *c, int64_t offset) -> int64_t {
            auto *s = static_cast<HandOver *>(c);
            const int64_t r = s->inner.seek_fn(s->inner.cookie, offset);
            // A successful seek sets the count to where the inner stream went, so later reads are
            // measured from that offset.
            if (r >= 0)
                s->position = r;
            return r;
        };
        info->size_fn = [](void *c) -> int64_t {
            auto *s = static_cast<HandOver *>(c);
            return s->inner.size_fn(s->inner.cookie);
        };
        info->close_fn = [](void *c) {
            auto *s = static_cast<HandOver *>(c);
            s->inner.close_fn(s->inner.cookie);
        };
        return r;
    }
};
HandOver *HandOver::current = nullptr;

} // namespace

CutResult cutOnce(StandinProcess &server, const QString &name, qint64 size, bool ours)
{
    // A 32 MiB file is cut at 16 MiB.
    const qint64 cutAt = size / 2;
    server.reset();
    server.setScenario(QStringLiteral("stream"), QJsonObject{{"cut_at", cutAt}, {"cut_times", 1}});
    const QString url = server.url((ours ? QStringLiteral("/x/") : QStringLiteral("/plain/")) + name);
    HandOver hand;
    hand.cutAt = cutAt;
    HandOver::current = &hand;
    {
        // The Player is destroyed at the end of this block, so libmpv has closed the stream before
        // current is cleared.
        Player p;
        p.dump(p.prepare(url, ours, &HandOver::open));
    }
    HandOver::current = nullptr;
    CutResult result;
    double cut = -1;
    for (const QJsonValue &v : server.requests()) {
        const QJsonObject r = v.toObject();
        // The first request with a cut field gives the cut time; the first later request at or
        // after it gives the delay.
        if (cut < 0 && r.contains(QLatin1String("cut"))) {
            cut = r.value(QLatin1String("cut")).toDouble();
        } else if (cut >= 0 && r.value(QLatin1String("time")).toDouble() >= cut) {
            result.toNextRequestMs = (r.value(QLatin1String("time")).toDouble() - cut) * 1000;
            break;
        }
    }
    // The byte figure is kept only for our protocol, and only when the first byte past the cut
    // came no earlier than the cut.
    if (ours && cut >= 0 && hand.firstPastCut >= cut)
        result.toNextByteMs = (hand.firstPastCut - cut) * 1000;
    return result;
}
