#pragma once
// Reads, off the X display, which frame of the bench's video a window shows.
// The bench's video carries its frame number in a band of 16 blocks across
// the picture (bit 15 on the left; white is 1, dark grey 0); this decodes the
// band from one line of the window's pixels, wherever the player fitted the
// 16:9 picture into its surface.

#include <QByteArray>
#include <QRect>

#include <cstdint>

struct xcb_connection_t;

class ScreenFrames
{
public:
    // Where the band lies in the picture, as fractions of its height, and
    // how many bits it holds: the bench's video is made to match.
    static constexpr double BandTop = 0.65;
    static constexpr double BandHeight = 0.15;
    static constexpr int Bits = 16;

    ScreenFrames();
    ~ScreenFrames();
    ScreenFrames(const ScreenFrames &) = delete;
    ScreenFrames &operator=(const ScreenFrames &) = delete;

    // The frame number shown in the surface (a rectangle in the window's own
    // coordinates), or -1 when no whole band can be read there.
    int frameShown(uint32_t window, const QRect &surface);
    // The pixels of a rectangle of the window as the display shows them
    // (empty when they cannot be read): to see when a control's look changes.
    QByteArray pixels(uint32_t window, const QRect &rect);

private:
    xcb_connection_t *m_c = nullptr;
};
