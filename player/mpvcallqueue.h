#pragma once

// libmpv's calls that wait for its core, run in the order they were asked for
// on a thread of their own. The player's GUI thread also renders the video,
// and libmpv's render API forbids the rendering thread to wait for the core:
// the core may itself be waiting for the next frame to be rendered.

#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class QThread;

class MpvCallQueue
{
public:
    MpvCallQueue();
    // Runs what is still queued, then ends the thread.
    ~MpvCallQueue();

    MpvCallQueue(const MpvCallQueue &) = delete;
    MpvCallQueue &operator=(const MpvCallQueue &) = delete;

    // Queues call behind every earlier one; never waits for it.
    void post(std::function<void()> call);
    // Waits until every call queued so far has run. Not for a thread that
    // renders: the calls wait for the core.
    void waitIdle();

private:
    void run();

    QMutex m_mutex;
    QWaitCondition m_wake;
    QWaitCondition m_idle;
    std::deque<std::function<void()>> m_calls;
    bool m_running = false; // a call taken from m_calls is being run
    bool m_stop = false;
    std::unique_ptr<QThread> m_thread;
};
