// The bench's video and its scrambled copy.
#pragma once

#include <QString>

// The bench's video, made once and kept beside the bench (it takes a minute).
QString benchVideo();

// A copy with every byte XOR 0x01, as the scrambled files are served.
void writeScrambled(const QString &from, const QString &to);
