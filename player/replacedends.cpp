#include "replacedends.h"

void ReplacedEnds::posted()
{
    ++m_posted;
}

void ReplacedEnds::carrying(bool filePlaying)
{
    if (filePlaying)
        m_owed.fetch_add(1);
}

void ReplacedEnds::carriedOut()
{
    m_done.fetch_add(1);
}

void ReplacedEnds::endReported(bool stopped)
{
    m_endStopped = stopped;
}

bool ReplacedEnds::pending() const
{
    return m_owed.load() > m_taken || m_done.load() < m_posted;
}

bool ReplacedEnds::take()
{
    const bool stopped = m_endStopped;
    m_endStopped = false;
    if (m_owed.load() > m_taken) {
        ++m_taken;
        return true;
    }
    // A file that libmpv started between the read of what plays and the
    // replacing call owes nothing, yet ends stopped: only our calls stop a
    // file. A file that ended on its own before libmpv got to the call that
    // replaces it: that call finds nothing playing and owes nothing.
    return stopped || m_done.load() < m_posted;
}
