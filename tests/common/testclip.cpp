/*
 * Builds an ffmpeg command that joins a synthetic video pattern and a sine tone, both cut to the
 * given seconds, and runs it synchronously.
 */
#include "testclip.h"

#include <QProcess>

int makeTestClip(const QString &path, int seconds, const QStringList &videoOptions)
{
    const QString duration = QString::number(seconds);
    QStringList args{"-loglevel", "error", "-y",
                     "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + duration,
                     "-f", "lavfi", "-i", "sine=frequency=440:duration=" + duration,
                     "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};
    // Placed between the video codec options and the audio ones, so they apply to the video
    // stream.
    args << videoOptions;
    args << QStringList{"-c:a", "aac", "-b:a", "64k", "-shortest", "-movflags", "+faststart", path};
    return QProcess::execute(QStringLiteral("ffmpeg"), args);
}
