#include "serveraway.h"

#include "httprules.h"

#include <algorithm>

QList<int> ServerAway::defaultPausesMs()
{
    return {200, 500, 1000, 2000, 4000};
}

ServerAway::ServerAway() : ServerAway(Limits()) {}

ServerAway::ServerAway(const Limits &limits)
{
    setLimits(limits);
    m_sinceByte.start();
}

void ServerAway::setLimits(const Limits &limits)
{
    m_limits = limits;
    m_limits.giveUpMs = std::max(0, m_limits.giveUpMs);
    m_limits.maxRetryAfterMs = std::max(0, m_limits.maxRetryAfterMs);
    m_limits.maxAttempts = std::max(-1, m_limits.maxAttempts);
    if (m_limits.pausesMs.isEmpty())
        m_limits.pausesMs << 0;
}

void ServerAway::reset()
{
    m_hostAnswered = false;
    progressed();
}

void ServerAway::progressed()
{
    m_attempt = 0;
    m_sinceByte.start();
}

bool ServerAway::isWorthAskingAgain(QNetworkReply::NetworkError error) const
{
    if (error == QNetworkReply::HostNotFoundError)
        return m_hostAnswered;
    return HttpRules::isWorthAskingAgain(error);
}

qint64 ServerAway::failed(qint64 retryAfterMs)
{
    ++m_attempt;
    const qint64 silent = m_sinceByte.elapsed();
    const bool tooMany = m_limits.maxAttempts >= 0 && m_attempt > m_limits.maxAttempts;
    if (tooMany || silent >= m_limits.giveUpMs)
        return -1;
    // The first ask goes out at once (a cut is mostly over by then); the
    // pauses grow from the second on, and the last ask goes out when the
    // give-up time is up, not a pause later.
    const qint64 pause =
        m_attempt == 1 ? 0 : m_limits.pausesMs.at(std::min<int>(m_attempt - 1, m_limits.pausesMs.size()) - 1);
    const qint64 paced = std::min(pause, m_limits.giveUpMs - silent);
    // Asking before the server's own time only earns another refusal.
    const qint64 asked = std::min<qint64>(retryAfterMs, m_limits.maxRetryAfterMs);
    return std::max(paced, asked);
}

bool ServerAway::expired() const
{
    return m_attempt > 0 && m_sinceByte.elapsed() >= m_limits.giveUpMs;
}

QString ServerAway::givenUpText(const QString &cause) const
{
    return QStringLiteral("the server stayed away for %1 s (%2)").arg((m_sinceByte.elapsed() + 500) / 1000).arg(cause);
}
