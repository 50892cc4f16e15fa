#pragma once

#include <QString>
#include <QStringList>

// Makes a 320x240, 25 fps H.264/AAC test clip of that many seconds with
// ffmpeg (a test pattern and a 440 Hz tone). videoOptions go to the video
// encoder (keyframe spacing, for instance). Gives ffmpeg's exit code.
int makeTestClip(const QString &path, int seconds, const QStringList &videoOptions = {});
