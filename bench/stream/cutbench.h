// A cut connection: cut -> next request at the server, and for ours
// cut -> next byte handed to libmpv.
#pragma once

#include "standinprocess.h"

#include <QString>

struct CutResult
{
    double toNextRequestMs = -1;
    double toNextByteMs = -1; // ours only
};

// One stream dump from the cutting server, which cuts its answer once at the
// middle of the file.
CutResult cutOnce(StandinProcess &server, const QString &name, qint64 size, bool ours);
