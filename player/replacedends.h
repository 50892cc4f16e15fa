#pragma once

#include <QtGlobal>

#include <atomic>

// The ends that files replaced or stopped by the window still owe. libmpv
// reports an end for every file it started, also for one that a load or a
// stop of ours replaced; the window must tell those apart from the end of the
// file it plays now. The calls that replace a file are queued on the GUI
// thread and carried out in order on the call queue's thread.
class ReplacedEnds
{
public:
    // GUI thread: a call that ends what plays is queued.
    void posted();
    // Call queue's thread, as the call is carried out: whether a file was
    // playing then (it owes an end), and once the call has run.
    void carrying(bool filePlaying);
    void carriedOut();

    // GUI thread, at libmpv's end report: it was a stop (a call of ours),
    // not the file's own end.
    void endReported(bool stopped);
    // A file that the window replaced or stopped may still report: its end
    // has not come yet.
    bool pending() const;
    // For the end just reported: true when it is the end of a file the window
    // replaced or stopped, which is then counted as come.
    bool take();

private:
    // Replacing calls queued (GUI thread) and carried out (the queue's
    // thread), and the ends they owe: those carried out while a file
    // played. An end that arrives is that file's once the call that owes it
    // was carried out, which is before libmpv can report it.
    quint64 m_posted = 0;
    std::atomic<quint64> m_done{0};
    std::atomic<quint64> m_owed{0};
    quint64 m_taken = 0;
    // The last end libmpv reported was a stop (a call of ours), not the file's own.
    bool m_endStopped = false;
};
