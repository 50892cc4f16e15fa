#pragma once
// A size limit for a network reply's body. A server (or anything between)
// can send an endless body; every reply that is read whole into memory gets
// a bound, and one that passes it is aborted and handled as a failed reply.

#include <QtGlobal>

class QNetworkReply;

namespace replylimit {

// Bounds of the replies the client reads whole.
constexpr qint64 ApiReplyBytes = 8 * 1024 * 1024;    // every API answer, episode lists included
constexpr qint64 StatsReplyBytes = 64 * 1024;        // the statistics endpoint answers with a code
constexpr qint64 ImageReplyBytes = 16 * 1024 * 1024; // pop-up faces and badges

// Aborts reply as soon as its declared length or the bytes received pass
// maxBytes. It then finishes with QNetworkReply::OperationCanceledError.
// It also sets the reply's read buffer a little above maxBytes, so Qt reads
// no further ahead of whoever reads the reply, however late that is.
void apply(QNetworkReply *reply, qint64 maxBytes);
// Whether apply() aborted the reply.
bool exceeded(const QNetworkReply *reply);

} // namespace replylimit
