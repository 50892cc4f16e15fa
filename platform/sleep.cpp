/*
 * Blocks the calling thread through QThread::msleep.
 */
#include "sleep.h"

#include <QThread>

namespace platform {

void sleepMs(unsigned long ms)
{
    QThread::msleep(ms);
}

} // namespace platform
