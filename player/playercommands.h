#pragma once

#include <QString>
#include <QVariantList>

// The libmpv commands and tip texts of the player window's controls, built
// apart from the window so the rules can be checked without libmpv.
namespace PlayerCommands {

// Longest video, in whole seconds, that the time line seeks in exactly;
// longer ones seek to keyframes, which is much faster on a remote stream.
constexpr qint64 ExactSeekLimit = 600;

// ["seek", ms / 1000.0, "absolute"], plus "keyframes" above the limit.
QVariantList seekCommand(int ms, qint64 durationSeconds);

// A 5-second step from the time line's value (ms) by deltaSeconds: an exact
// absolute seek, or an empty list when the target lies before 0 or past the
// time line's maximum.
QVariantList stepSeekCommand(int valueMs, int maximumMs, double deltaSeconds);

// ["show-text", text, seconds in ms].
QVariantList showTextCommand(const QString &text, int seconds);

// "speed:" and the speed in its shortest form (4, 1.5, 1, 0.5).
QString speedTip(double speed);

// The position lies in the last whole second of a known duration. While no
// duration has arrived (0) no position counts as the end.
bool isLastSecond(qint64 positionSeconds, qint64 durationSeconds);

// How long from nowUs (mpv_get_time_us) until a frame's display time
// (libmpv's target_time), in microseconds; 0 or less when it is due.
// libmpv documents target_time in microseconds, and from 0.38 on gives
// nanoseconds: only a reading within longestUs either way is taken, and
// with none the frame is due now.
qint64 frameDueUs(qint64 targetTime, qint64 nowUs, qint64 longestUs);

struct MpvOption
{
    const char *name;
    const char *value;
};

// Set before libmpv starts. No terminal: on Linux libmpv would take over
// SIGINT/SIGTERM (and reset them to the default when a player closes) and
// draw its status line into our log. libmpv's built-in Lua scripts
// (youtube-dl lookup, statistics overlay, console, automatic profiles) serve
// mpv's own keys and URLs; this window sends libmpv no keys and plays only
// addresses it was given. Each costs a script thread that the start waits
// for, and the lookup a hook at every load.
inline constexpr MpvOption StartOptions[] = {
    {"terminal", "no"},           {"msg-level", "all=v"},           {"vo", "libmpv"},
    {"loop-file", "inf"},         {"ytdl", "no"},                   {"load-stats-overlay", "no"},
    {"load-osd-console", "no"},   {"load-auto-profiles", "no"},
};

// Set once libmpv runs. Some are not known to every libmpv (0.35 has no
// "cache-initial" and no "fast" profile): a refusal is logged by name and the
// rest still applies.
inline constexpr MpvOption PlaybackOptions[] = {
    {"demuxer-max-bytes", "64M"},
    {"demuxer-max-back-bytes", "32M"},
    {"cache", "yes"},
    {"cache-secs", "100"},
    {"cache-initial", "5"},
    {"hwdec", "no"},
    {"profile", "fast"},
    {"gpu-context", "auto"},
    {"audio-buffer", "0.1"},
    {"video-latency-hacks", "yes"},
    {"demuxer-lavf-analyzeduration", "0.1"},
    {"demuxer-lavf-probe-info", "nostreams"},
    {"demuxer-readahead-secs", "2"},
};

} // namespace PlayerCommands
