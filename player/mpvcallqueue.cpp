/*
 * One worker thread runs the posted calls in FIFO order under one mutex. post appends a call and
 * wakes the worker, waitIdle blocks until the queue is empty and no call is running, and the
 * destructor sets m_stop and joins the thread.
 */
#include "mpvcallqueue.h"

#include <QThread>

MpvCallQueue::MpvCallQueue()
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QStringLiteral("mpv calls"));
    m_thread->start();
}

MpvCallQueue::~MpvCallQueue()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
        m_wake.wakeAll();
    }
    m_thread->wait();
}

void MpvCallQueue::post(std::function<void()> call)
{
    QMutexLocker lock(&m_mutex);
    m_calls.push_back(std::move(call));
    m_wake.wakeOne();
}

void MpvCallQueue::waitIdle()
{
    QMutexLocker lock(&m_mutex);
    while (!m_calls.empty() || m_running)
        m_idle.wait(&m_mutex);
}

void MpvCallQueue::run()
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        while (m_calls.empty() && !m_stop)
            m_wake.wait(&m_mutex);
        if (m_calls.empty())
            return; // asked to stop, and nothing left to run
        std::function<void()> call = std::move(m_calls.front());
        m_calls.pop_front();
        m_running = true;
        // The lock is released while the call runs, so post and waitIdle on other threads do not
        // wait on it, and m_running keeps waitIdle blocked in the meantime.
        lock.unlock();
        call();
        lock.relock();
        m_running = false;
        if (m_calls.empty())
            m_idle.wakeAll();
    }
}
