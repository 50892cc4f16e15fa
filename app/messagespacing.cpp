/*
 * Applies the 500 ms spacing rule: it reads the clock, which is the wall clock when none is given,
 * and compares the reading with the last admitted time.
 */
#include "messagespacing.h"

#include <QDateTime>
#include <QDebug>

MessageSpacing::MessageSpacing(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
}

bool MessageSpacing::admit()
{
    const qint64 now = m_clock();
    if (now - m_last < MinimumSpacingMs) {
        qDebug() << "MainWindow::on_toQtString 低于最小时间间隔500ms timestamp=" << now
                 << " lasttimestamp=" << m_last;
        return false;
    }
    m_last = now;
    return true;
}
