/*
 * Forwards each query and answer of the dialog's request interface to the engine's passkey
 * request; the class is compiled only from Qt 6.7 on. Every method first checks the guarded
 * pointer, so once the engine has deleted its request, queries return fixed fallbacks (Cancelled,
 * empty texts, a default pin request, Timeout) and answers do nothing.
 */
#include "webengineauthrequest.h"

#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)

WebEngineAuthRequest::WebEngineAuthRequest(QWebEngineWebAuthUxRequest *request)
    : m_request(request)
{
}

WebAuthRequest::State WebEngineAuthRequest::state() const
{
    // A request the engine has already released counts as cancelled.
    return m_request ? State(int(m_request->state())) : State::Cancelled;
}

QString WebEngineAuthRequest::relyingPartyId() const
{
    return m_request ? m_request->relyingPartyId() : QString();
}

QStringList WebEngineAuthRequest::userNames() const
{
    return m_request ? m_request->userNames() : QStringList();
}

WebAuthRequest::PinRequest WebEngineAuthRequest::pinRequest() const
{
    PinRequest result;
    if (!m_request)
        return result;
    const QWebEngineWebAuthPinRequest pin = m_request->pinRequest();
    // The reason stays an int, so a value missing from PinEntryReason still reaches the dialog.
    result.reason = int(pin.reason);
    result.error = PinEntryError(int(pin.error));
    result.remainingAttempts = pin.remainingAttempts;
    result.minPinLength = pin.minPinLength;
    return result;
}

int WebEngineAuthRequest::requestFailureReason() const
{
    // Timeout here only stands for a released request, not a reason the engine gave.
    return m_request ? int(m_request->requestFailureReason()) : int(Timeout);
}

void WebEngineAuthRequest::cancel()
{
    if (m_request)
        m_request->cancel();
}

void WebEngineAuthRequest::retry()
{
    if (m_request)
        m_request->retry();
}

void WebEngineAuthRequest::setSelectedAccount(const QString &account)
{
    if (m_request)
        m_request->setSelectedAccount(account);
}

void WebEngineAuthRequest::setPin(const QString &pin)
{
    if (m_request)
        m_request->setPin(pin);
}

#endif
