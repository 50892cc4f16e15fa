#pragma once

namespace platform {

// Blocks the calling thread for the given milliseconds (Windows' Sleep).
void sleepMs(unsigned long ms);

} // namespace platform
