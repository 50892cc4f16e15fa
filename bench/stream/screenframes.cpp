/*
 * Keeps one X connection for the object's lifetime. frameShown finds where a 16:9 picture sits in
 * the surface, reads one pixel row through the middle of the band, and decodes the band's blocks
 * into a number. pixels returns a raw rectangle so that callers can compare two reads byte for
 * byte.
 */
#include "screenframes.h"

#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdlib>

ScreenFrames::ScreenFrames()
{
    m_c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even on failure, so the error has to be checked
    // separately.
    if (xcb_connection_has_error(m_c))
        qFatal("bench_stream: no X display");
}

ScreenFrames::~ScreenFrames()
{
    xcb_disconnect(m_c);
}

int ScreenFrames::frameShown(uint32_t window, const QRect &surface)
{
    // Each block needs at least 4 pixels, and the surface at least 16 rows.
    if (!window || surface.width() < Bits * 4 || surface.height() < 16)
        return -1;
    // The picture, fitted into the surface with its aspect kept.
    QRect picture = surface;
    // A wider surface gets side bars: for 1000x400, w is 711 and x is offset by 144. Otherwise
    // bars go above and below: for 960x720, h is 540 and y is offset by 90.
    if (surface.width() * 9 > surface.height() * 16) {
        const int w = surface.height() * 16 / 9;
        picture = QRect(surface.x() + (surface.width() - w) / 2, surface.y(), w, surface.height());
    } else {
        const int h = surface.width() * 9 / 16;
        picture = QRect(surface.x(), surface.y() + (surface.height() - h) / 2, surface.width(), h);
    }
    // The row lies at 0.725 of the picture's height, which is row 391 of a 540-pixel picture.
    const int y = picture.y() + int(picture.height() * (BandTop + BandHeight / 2));
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        m_c,
        xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(picture.x()), int16_t(y),
                      uint16_t(picture.width()), 1, ~0u),
        nullptr);
    if (!reply)
        return -1;
    const int length = xcb_get_image_data_length(reply);
    const uint8_t *pixels = xcb_get_image_data(reply);
    int frame = 0;
    // Four bytes per pixel are read, so a shorter reply is rejected.
    bool whole = length >= picture.width() * 4;
    const double block = double(picture.width()) / Bits;
    // Three samples a block, well inside it: all must agree.
    for (int bit = 0; whole && bit < Bits; ++bit) {
        int ones = 0, zeros = 0;
        for (const double at : {0.3, 0.5, 0.7}) {
            const int x = int((bit + at) * block);
            const uint8_t *p = pixels + 4 * x;
            // The mean of the first three bytes counts as a one from 190 up and as a zero from 25
            // to 110. Any sample outside both ranges rejects the band.
            const int level = (p[0] + p[1] + p[2]) / 3;
            if (level >= 190)
                ++ones;
            else if (level >= 25 && level <= 110)
                ++zeros;
        }
        // Bits are shifted in from left to right, so the leftmost block becomes the top bit.
        if (ones == 3)
            frame = frame * 2 + 1;
        else if (zeros == 3)
            frame = frame * 2;
        else
            whole = false;
    }
    free(reply);
    return whole ? frame : -1;
}

QByteArray ScreenFrames::pixels(uint32_t window, const QRect &rect)
{
    if (!window || rect.isEmpty())
        return QByteArray();
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        m_c,
        xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(rect.x()), int16_t(rect.y()),
                      uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
        nullptr);
    if (!reply)
        return QByteArray();
    // The data is copied before the reply is freed.
    const QByteArray out(reinterpret_cast<const char *>(xcb_get_image_data(reply)), xcb_get_image_data_length(reply));
    free(reply);
    return out;
}
