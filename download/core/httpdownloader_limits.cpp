// The transfer's speed limiter: bounded reply buffer, paced reads, the one-second window.
#include "httpdownloader.h"
#include "httpdownloader_p.h"

#include <QDebug>
#include <QNetworkReply>
#include <QTimer>

#include <exception>

using httpdownloaderdetail::nowMs;

namespace {

// Before the task list hands out the first limit the reply is still bounded,
// so a fast server cannot pile the whole file up in memory.
constexpr qint64 DefaultReadBuffer = 4 * 1024 * 1024;

} // namespace

void HttpDownLoader::setSpeedLimit(int kbps)
{
    m_budget.setLimit(kbps);
    updateReadBufferSize();
    updateReadTimer();
    startRequestTimers();
}

void HttpDownLoader::updateReadBufferSize()
{
    if (!m_currentReply)
        return;
    m_currentReply->setReadBufferSize(m_budget.isLimitSet() ? m_budget.readBufferSize() : DefaultReadBuffer);
}

void HttpDownLoader::updateReadTimer()
{
    if (!m_budget.isLimitSet() || !m_readTimer)
        return;
    m_readTimer->setInterval(m_budget.readIntervalMs());
}

void HttpDownLoader::startRequestTimers()
{
    // The read steps and the limiter's window run only while a request is
    // in flight; the window keeps its pace across re-requests and stops at
    // its first tick without one.
    if (!m_currentReply)
        return;
    if (!m_readTimer->isActive())
        m_readTimer->start();
    if (!m_windowTimer->isActive())
        m_windowTimer->start();
}

void HttpDownLoader::stopReadTimer()
{
    if (m_readTimer)
        m_readTimer->stop();
}

void HttpDownLoader::controlledRead()
{
    if (m_inRead || !m_currentReply || !m_replyAccepted || (m_currentReply->isFinished() && !m_draining))
        return;
    m_inRead = true;
    try {
        QNetworkReply *reply = m_currentReply;
        const qint64 n = m_budget.nextReadSize(reply->bytesAvailable(), nowMs());
        if (n >= 1) {
            const QByteArray chunk = reply->read(n);
            if (!chunk.isEmpty()) {
                m_budget.consume(chunk.size());
                processDownloadData(chunk);
            }
        }
    } catch (const std::exception &e) {
        qWarning() << "HttpDownLoader - Exception in controlledRead" << e.what();
    } catch (...) {
        qWarning() << "HttpDownLoader - Exception in controlledRead";
    }
    m_inRead = false;
    if (m_draining && m_currentReply && m_currentReply->bytesAvailable() == 0) {
        m_draining = false;
        stopReadTimer();
        endReply(m_currentReply);
    }
}

void HttpDownLoader::onSpeedResetTimeout()
{
    if (m_budget.takeExhausted())
        qDebug() << "HttpDownLoader - Speed limit reset, resuming reads";
    checkStall();
    // A stall that ended the task has released the timer already.
    if (!m_currentReply && m_windowTimer)
        m_windowTimer->stop();
}

void HttpDownLoader::onControlledReadTimeout()
{
    controlledRead();
}
