/*
 * Records the last compose and input times, and turns them into two decisions: whether a repaint
 * waits, and how many whole milliseconds a ready frame waits.
 */
#include "framepacing.h"

#include "playercommands.h"

void FramePacing::composed(qint64 nowMs)
{
    m_composedAt = nowMs;
    m_composedOnce = true;
}

void FramePacing::input(qint64 nowMs)
{
    m_inputAt = nowMs;
    m_inputOnce = true;
}

bool FramePacing::repaintWaits(qint64 nowMs, bool paused) const
{
    const bool answersInput = m_inputOnce && nowMs - m_inputAt < InputAnswerMs;
    return !paused && !answersInput && m_composedOnce && nowMs - m_composedAt < FramesFlowMs;
}

qint64 FramePacing::frameWaitMs(bool framePresent, qint64 targetTime, qint64 nowUs)
{
    if (!framePresent || targetTime <= 0)
        return 0;
    const qint64 dueUs = PlayerCommands::frameDueUs(targetTime, nowUs, MaxFrameWaitMs * 1000);
    // Truncates to whole milliseconds: 2500 µs waits 2 ms, and 800 µs is drawn at once.
    return dueUs >= 1000 ? dueUs / 1000 : 0;
}
