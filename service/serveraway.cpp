#include "serveraway.h"

#include "httprules.h"

#include <algorithm>

ServerAway::ServerAway() : ServerAway(Limits()) {}

ServerAway::ServerAway(const Limits &limits)
{
    setLimits(limits);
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
    m_attempt = 0;
}

bool ServerAway::isWorthAskingAgain(QNetworkReply::NetworkError error) const
{
    if (error == QNetworkReply::HostNotFoundError)
        return m_hostAnswered;
    return HttpRules::isWorthAskingAgain(error);
}

qint64 ServerAway::failed(qint64 retryAfterMs)
{
    if (m_attempt == 0)
        m_since.start();
    ++m_attempt;
    const bool tooMany = m_limits.maxAttempts >= 0 && m_attempt > m_limits.maxAttempts;
    if (tooMany || m_since.elapsed() >= m_limits.giveUpMs)
        return -1;
    // The first ask goes out at once (a cut is mostly over by then); the
    // pauses grow from the second on.
    const qint64 pause =
        m_attempt == 1 ? 0 : m_limits.pausesMs.at(std::min<int>(m_attempt - 1, m_limits.pausesMs.size()) - 1);
    const qint64 asked = std::min<qint64>(retryAfterMs, m_limits.maxRetryAfterMs);
    // The last ask goes out when the give-up time is up, not a pause later.
    return std::min(std::max(pause, asked), m_limits.giveUpMs - m_since.elapsed());
}

QString ServerAway::givenUpText(const QString &cause) const
{
    return QStringLiteral("the server stayed away for %1 s (%2)").arg((m_since.elapsed() + 500) / 1000).arg(cause);
}
