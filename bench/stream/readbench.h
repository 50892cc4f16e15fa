// Read throughput and a stream's start, ours against libmpv's own HTTP.
#pragma once

#include <QString>

// One stream dump, in seconds; with the GUI thread half busy when busy.
double dumpSeconds(const QString &url, bool ours, bool busy);

// loadfile -> playback restart (no video output) in a fresh libmpv, in ms;
// with the load -> file loaded part in *opened.
double startMs(const QString &url, bool ours, double *opened);
