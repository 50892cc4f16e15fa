#pragma once
// Passes the browser engine's passkey request (Qt 6.7 and later) to the
// passkey dialog. Older Qt versions have no such request; then this class
// does not exist and the engine never asks.

#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)

#include "webauthrequest.h"

#include <QPointer>
#include <QWebEngineWebAuthUxRequest>

class WebEngineAuthRequest : public WebAuthRequest
{
public:
    explicit WebEngineAuthRequest(QWebEngineWebAuthUxRequest *request);

    State state() const override;
    QString relyingPartyId() const override;
    QStringList userNames() const override;
    PinRequest pinRequest() const override;
    int requestFailureReason() const override;

    void cancel() override;
    void retry() override;
    void setSelectedAccount(const QString &account) override;
    void setPin(const QString &pin) override;

private:
    // The engine deletes its request when the operation ends.
    QPointer<QWebEngineWebAuthUxRequest> m_request;
};

#endif
