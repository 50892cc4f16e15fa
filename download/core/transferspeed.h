#pragma once
// The speed a transfer shows: the bytes written over the time they took,
// measured when bytes are written and at least a second has passed since the
// last measurement (or since the request began); 0 once no measurement has
// been taken for three seconds, so a transfer through which nothing flows
// shows no speed, however often it asks the server again.

#include <QtGlobal>

#include <limits>

class TransferSpeed
{
public:
    static constexpr qint64 SampleMs = 1000;
    static constexpr qint64 StaleMs = 3000;

    // A request went out with `size` bytes on disk: the next measurement
    // counts from here. The speed shown is not renewed by it.
    void requestSent(qint64 nowMs, qint64 size);
    // Bytes were written; `size` is what the file holds now. True when a
    // measurement was taken.
    bool wrote(qint64 nowMs, qint64 size);
    // Bytes per second.
    qint64 bytesPerSecond(qint64 nowMs) const;

private:
    qint64 m_speed = 0;
    qint64 m_fromMs = 0;
    qint64 m_fromSize = 0;
    qint64 m_measuredMs = std::numeric_limits<qint64>::min() / 2;
};
