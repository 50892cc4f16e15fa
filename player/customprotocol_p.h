#pragma once
// Helpers shared by the stream protocol's source files; not part of its interface.

#include <QtGlobal>

namespace customprotocoldetail {

// Qt stops reading the socket once this much waits in the reply, so the
// reply's own buffer stays bounded as well.
constexpr qint64 ReplyReadBuffer = 4 * 1024 * 1024;
// The most taken from the reply at once: one buffered chunk, reused once
// read (ByteQueue's spares).
constexpr qint64 ReadChunk = 1024 * 1024;

} // namespace customprotocoldetail
