#pragma once

#include <QtGlobal>

// When the video surface draws a frame, and when a repaint of the rest of its
// window waits. The surface draws each frame into its own texture and has the
// window composed at once; while frames come, a repaint of the window's other
// widgets (the time line and the clock move with the video) waits for the
// next frame's compose instead of adding a compose of its own.
// The caller gives the time: milliseconds on one steady clock, and libmpv's
// clock (mpv_get_time_us) for a frame's display time.
class FramePacing
{
public:
    // A frame composed this recently: frames are coming.
    static constexpr qint64 FramesFlowMs = 100;
    // The longest a repaint of the window waits for the next frame.
    static constexpr int HeldRepaintMs = 50;
    // The longest a frame waits for its display time before it is drawn anyway.
    static constexpr qint64 MaxFrameWaitMs = 1000;
    // For this long after the user's own input, what changes on screen is
    // composed at once: the user waits for it, not for the video.
    static constexpr qint64 InputAnswerMs = 100;

    // The window was composed with a new frame at nowMs.
    void composed(qint64 nowMs);
    // The user gave the window input (a click, a key, the pointer) at nowMs.
    void input(qint64 nowMs);
    // A repaint of the window asked for at nowMs waits for the next frame's
    // compose (at most HeldRepaintMs): frames flow, playback is not paused,
    // and no input of the user's came a moment ago.
    bool repaintWaits(qint64 nowMs, bool paused) const;
    // How long a frame that libmpv has ready waits for its display time
    // (targetTime, libmpv's clock) on a timer, in milliseconds; 0: it is
    // drawn now. A redraw (no new frame present) and a frame due within a
    // millisecond go at once.
    static qint64 frameWaitMs(bool framePresent, qint64 targetTime, qint64 nowUs);

private:
    qint64 m_composedAt = 0;
    bool m_composedOnce = false;
    qint64 m_inputAt = 0;
    bool m_inputOnce = false;
};
