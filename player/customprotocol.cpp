// The stream protocol object: construction, shared defaults, finish, state queries, logStatus.
#include "customprotocol.h"
#include "customprotocol_p.h"

#include "logtext.h"

#include <QDebug>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

QMutex s_defaultsMutex;
CustomProtocol::Limits s_defaultLimits;
CustomProtocol::DeliveryObserver s_observer;

} // namespace

void CustomProtocol::setDefaultLimits(const Limits &limits)
{
    QMutexLocker lock(&s_defaultsMutex);
    s_defaultLimits = limits;
}

CustomProtocol::Limits CustomProtocol::defaultLimits()
{
    QMutexLocker lock(&s_defaultsMutex);
    return s_defaultLimits;
}

void CustomProtocol::setDeliveryObserver(DeliveryObserver observer)
{
    QMutexLocker lock(&s_defaultsMutex);
    s_observer = std::move(observer);
}

CustomProtocol::CustomProtocol(QUrl url_, QMap<QString, QString> headers_, bool is_encrypted_,
                               qint64 filesize, QString protocol_)
    : is_encrypted(is_encrypted_)
    , url(std::move(url_))
    , headers(std::move(headers_))
    , protocol(std::move(protocol_))
{
    Limits limits;
    {
        QMutexLocker lock(&s_defaultsMutex);
        limits = s_defaultLimits;
        m_observer = s_observer;
    }
    setLimits(limits);
    m_elapsed = new QElapsedTimer;
    m_elapsed->start();
    // The bytes are fetched and copied away from the GUI thread, which is
    // busy drawing while a video plays.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("stream ") + protocol);
    m_net = new QObject;
    m_net->moveToThread(m_thread);
    m_thread->start();
    connect(this, &CustomProtocol::createNetworkManagerSignal, m_net,
            [this] { createNetworkManagerSlot(); }, Qt::QueuedConnection);
    qDebug() << "[CustomProtocol] Constructor - protocol:" << protocol << "url:" << logtext::address(url)
             << "is_encrypted:" << is_encrypted << "filesize:" << filesize;
}

CustomProtocol::~CustomProtocol()
{
    qDebug() << "[CustomProtocol] Destructor called";
    logStatus(QStringLiteral("Destructor"));
    m_finished = true;
    is_closed = true;
    {
        QMutexLocker lock(&m_mutex);
        m_cond.wakeAll();
    }
    stopNetwork();
    delete m_net;
    delete m_thread;
    delete m_elapsed;
    m_elapsed = nullptr;
}

void CustomProtocol::stopNetwork()
{
    if (m_networkStopped.exchange(true))
        return;
    // Work already posted to the network thread runs first; then its objects
    // go, and the thread ends.
    QMetaObject::invokeMethod(m_net, [this] { shutDownNetwork(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

void CustomProtocol::runOnNetwork(std::function<void()> f)
{
    QMetaObject::invokeMethod(m_net, std::move(f), Qt::QueuedConnection);
}

void CustomProtocol::finish()
{
    {
        // Under the lock that an open checks and marks under: an open either
        // sees the object finished or is over before it is.
        QMutexLocker lock(&m_mutex);
        m_finished = true;
        is_closed = true;
        // A finished stream is kept until the player goes; the bytes it
        // held are of no further use.
        buffer.clear();
        buffer.dropSpares();
        m_bufferSize = 0;
        m_cond.wakeAll();
    }
    // Nothing more will be fetched: the connection, the manager and the
    // thread go now, not with the player.
    stopNetwork();
}

void CustomProtocol::releaseFailure()
{
    QMutexLocker lock(&m_mutex);
    m_holdFailure = false;
    m_cond.wakeAll();
}

bool CustomProtocol::wasOpenedAndClosed() const
{
    const int opened = m_openCount.load(std::memory_order_acquire);
    return opened > 0 && m_closeCount.load(std::memory_order_acquire) >= opened;
}

bool CustomProtocol::isOpen() const
{
    return m_openCount.load(std::memory_order_acquire) > m_closeCount.load(std::memory_order_acquire);
}

void CustomProtocol::setLimits(const Limits &limits)
{
    QMutexLocker lock(&m_mutex);
    m_limits = limits;
    m_limits.bufferCap = std::max<qint64>(1, limits.bufferCap);
    // As many spare chunks as the buffer holds at most: what a seek drops
    // is what the next answer fills.
    buffer.keepSpares(customprotocoldetail::ReadChunk, m_limits.bufferCap);
    m_away.setLimits(limits.away);
}

quint64 CustomProtocol::requestGeneration() const
{
    QMutexLocker lock(const_cast<QMutex *>(&m_mutex));
    return m_moves;
}

void CustomProtocol::seekRequested(quint64 since)
{
    QMutexLocker lock(&m_mutex);
    if (is_closed || !m_readWaiting)
        return;
    if (m_moves != since) {
        // libmpv moved the stream since the seek began (by a new request,
        // from the buffer or by skipping ahead): the read waits for the
        // seek's own bytes, and giving way would end the file there.
        qDebug() << "[CustomProtocol] seek release - the read waits for the seek's place already";
        return;
    }
    if (m_elapsed->elapsed() - m_lastByteAt.load() < 500) {
        // Bytes flow: the read is answered soon and libmpv moves on by
        // itself. A read given way here would end the file where it stands
        // whenever libmpv serves the seek from its own cache.
        qDebug() << "[CustomProtocol] seek release - bytes flow, the read is answered soon";
        return;
    }
    m_seekWake = true;
    m_cond.wakeAll();
}

void CustomProtocol::logStatus(QString operation)
{
    const qint64 now = m_elapsed ? m_elapsed->elapsed() : 0;
    const qint64 before = m_lastDump.exchange(now);
    qDebug() << "[CustomProtocol Status]" << operation << "- elapsed:" << (now - before) << "ms"
             << "- buffer size:" << m_bufferSize.load() << "- offset:" << offset.load()
             << "- total_size:" << total_size.load() << "- is_closed:" << is_closed.load()
             << "- is_error:" << is_error.load() << "- is_seeking:" << is_seeking.load()
             << "- seekCount:" << seekCount.load() << "- readCount:" << readCount.load()
             << "- networkErrorCount:" << networkErrorCount.load();
}
