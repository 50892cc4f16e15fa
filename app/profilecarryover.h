#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

// The browser profile's storage name carries the engine's version, so an
// engine upgrade would open an empty profile: the user signed out and the
// site's stored data gone. Before the profile of this version is made for the
// first time, the newest folder of an earlier version is copied to the new
// name; the old folder stays as it was (an older engine may still use it).
namespace ProfileCarryOver {

// Read by another thread while a copy runs; cancel stops it between files.
struct Progress
{
    std::atomic<qint64> bytesDone{0};
    std::atomic<qint64> bytesTotal{-1}; // -1: not counted yet
    std::atomic<bool> cancel{false};
};

// What a copy carried, and what it could not read and left out (paths
// relative to the folder copied; a folder's ends in "/").
struct Outcome
{
    qint64 files = 0;
    qint64 folders = 0;
    qint64 bytes = 0;
    qint64 ms = 0;
    QStringList skipped;
};

// The folder below `base` to carry over to prefix + version: the one named
// prefix + an earlier version, the newest by version order. Empty when
// base/prefix+version exists already or no earlier one does.
QString earlierFolder(const QString &base, const QString &prefix, const QString &version);

// The bytes of the regular files below `folder` that a copy would carry.
qint64 treeBytes(const QString &folder);

// Copies the folder `from` with everything below it to `to`, which must not
// exist; through a temporary sibling, so an interrupted copy never leaves a
// half profile under the new name. A file or folder it cannot read is left
// out with a log line; links are not followed. What it makes is the owner's
// alone (folders 0700, files keep their owner's bits). False when `to`
// exists, the copy was cancelled, or the target could not be written.
bool copyFolder(const QString &from, const QString &to, Progress *progress = nullptr, Outcome *outcome = nullptr);

// Both steps, logging what was carried and how long it took; true when a
// folder was carried over.
bool carryOver(const QString &base, const QString &prefix, const QString &version, Progress *progress = nullptr);

// Where the engine keeps the persistent storage of the named profiles.
QString storageBase();

} // namespace ProfileCarryOver
