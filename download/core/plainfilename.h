#pragma once

#include <QString>

// A file name from outside input made safe to join to a folder: no path
// separators, no "..", no control characters; never empty.
QString plainFileName(const QString &name);
