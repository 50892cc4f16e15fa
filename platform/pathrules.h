#pragma once

#include <QString>

namespace platform {

// A Windows drive path as other programs hand it over: a Latin letter, ":"
// and a backslash ("D:\dir\file"). The same test on every system.
bool isWindowsDrivePath(const QString &text);

// A local file named by outside input: a Windows drive path, and on other
// systems also an absolute path (but not a network-style "//host" path).
bool isLocalFilePath(const QString &text);

} // namespace platform
