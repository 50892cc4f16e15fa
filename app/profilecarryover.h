#pragma once

#include <QString>

// The browser profile's storage name carries the engine's version, so an
// engine upgrade would open an empty profile: the user signed out and the
// site's stored data gone. Before the profile of this version is made for the
// first time, the newest folder of an earlier version is copied to the new
// name; the old folder stays as it was (an older engine may still use it).
namespace ProfileCarryOver {

// The folder below `base` to carry over to prefix + version: the one named
// prefix + an earlier version, the newest by version order. Empty when
// base/prefix+version exists already or no earlier one does.
QString earlierFolder(const QString &base, const QString &prefix, const QString &version);

// Copies the folder `from` with everything below it to `to`, which must not
// exist; through a temporary sibling, so an interrupted copy never leaves a
// half profile under the new name. Folders made are the owner's alone.
bool copyFolder(const QString &from, const QString &to);

// Both steps; true when a folder was carried over.
bool carryOver(const QString &base, const QString &prefix, const QString &version);

// Where the engine keeps the persistent storage of the named profiles.
QString storageBase();

} // namespace ProfileCarryOver
