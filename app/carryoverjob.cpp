#include "carryoverjob.h"

#include <QThread>

CarryOverJob::CarryOverJob(const QString &base, const QString &prefix, const QString &version, QObject *parent)
    : QObject(parent), m_base(base), m_prefix(prefix), m_version(version)
{
}

CarryOverJob::~CarryOverJob()
{
    cancel();
    wait();
}

void CarryOverJob::start()
{
    if (m_started)
        return;
    m_started = true;
    // Looking is a folder listing; only a copy is worth a thread.
    if (ProfileCarryOver::earlierFolder(m_base, m_prefix, m_version).isEmpty()) {
        emit finished();
        return;
    }
    m_thread = QThread::create([this] {
        m_carried = ProfileCarryOver::carryOver(m_base, m_prefix, m_version, &m_progress);
    });
    m_thread->setObjectName(QStringLiteral("profile carry-over"));
    connect(m_thread, &QThread::finished, this, &CarryOverJob::finished);
    m_thread->start();
}

bool CarryOverJob::isFinished() const
{
    return m_started && (!m_thread || m_thread->isFinished());
}

void CarryOverJob::cancel()
{
    m_progress.cancel = true;
}

void CarryOverJob::wait()
{
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}
