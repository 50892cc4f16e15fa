/*
 * Makes the bench video with ffmpeg when none is kept beside the binary, and writes its
 * byte-scrambled copy. ffmpeg writes to a .part.mp4 name, and the file is renamed to the kept name
 * only after ffmpeg has exited with 0.
 */
#include "benchvideo.h"

#include "benchsupport.h"
#include "screenframes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

void writeScrambled(const QString &from, const QString &to)
{
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        FAIL("cannot copy %s", qPrintable(from));
    while (!in.atEnd()) {
        // Works in 1 MiB blocks so the whole video is never held at once; XOR with 0x01 undoes
        // itself, so the same pass also unscrambles.
        QByteArray block = in.read(1 << 20);
        for (char &c : block)
            c = char(c ^ 0x01);
        out.write(block);
    }
}

QString benchVideo()
{
    const QString kept = QCoreApplication::applicationDirPath()
                         + QStringLiteral("/media/band-1080p-%1s-v1.mp4").arg(VideoSeconds);
    // A kept video is reused as it is; its name carries VideoSeconds, so a change of length makes
    // a new one.
    if (QFileInfo::exists(kept))
        return kept;
    QDir().mkpath(QFileInfo(kept).path());
    std::printf("making the bench video (once): %s\n", qPrintable(kept));
    std::fflush(stdout);
    // The frame number as 16 blocks, bit 15 on the left, over a noisy test
    // picture that keeps the bit rate near 20 Mbit/s.
    const QString band =
        QStringLiteral("nullsrc=size=%1x1:rate=%2:duration=%3,format=gray,"
                       "geq=lum='if(mod(floor(N/pow(2,%4-X)),2),235,64)',"
                       "scale=1920:%5:flags=neighbor,format=yuv420p[band]")
            .arg(ScreenFrames::Bits).arg(FrameRate).arg(VideoSeconds).arg(ScreenFrames::Bits - 1)
            .arg(int(1080 * ScreenFrames::BandHeight));
    // The band is overlaid at BandTop of the 1080 rows, and the sine tone gives the AAC track.
    const QString graph =
        QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2,noise=alls=10:allf=t[bg];%3;"
                       "[bg][band]overlay=0:%4[v];sine=frequency=440:duration=%2[a]")
            .arg(FrameRate).arg(VideoSeconds).arg(band).arg(int(1080 * ScreenFrames::BandTop));
    QProcess ff;
    ff.setProcessChannelMode(QProcess::ForwardedChannels);
    // At 25 frames per second, -g 50 puts a keyframe every 2 s; -shortest ends the file with the
    // shorter of the two streams.
    ff.start(QStringLiteral("ffmpeg"),
             {"-hide_banner", "-loglevel", "error", "-y", "-filter_complex", graph, "-map", "[v]", "-map", "[a]",
              "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "20M", "-maxrate", "20M", "-bufsize", "40M",
              "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-threads", "3", "-shortest",
              kept + QStringLiteral(".part.mp4")});
    // Waits up to 30 minutes (1800000 ms); a timeout or a non-zero exit stops the run through
    // FAIL.
    if (!ff.waitForFinished(1800000) || ff.exitCode() != 0)
        FAIL("ffmpeg failed");
    QFile::rename(kept + QStringLiteral(".part.mp4"), kept);
    return kept;
}
