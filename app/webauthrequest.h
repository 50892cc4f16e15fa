#pragma once
// What the passkey dialog reads of a web authentication request and the
// answers it gives back. The browser engine's own request type only exists
// from Qt 6.7 on; WebEngineAuthRequest adapts it, and tests drive the dialog
// through their own implementation.

#include <QString>
#include <QStringList>

class WebAuthRequest
{
public:
    // Same order and values as the engine's enums, so the adapter can cast.
    enum class State {
        NotStarted,
        SelectAccount,
        CollectPin,
        FinishTokenCollection,
        RequestFailed,
        Cancelled,
        Completed,
    };
    enum class PinEntryReason { Set, Change, Challenge };
    enum class PinEntryError {
        NoError,
        InternalUvLocked,
        WrongPin,
        TooShort,
        InvalidCharacters,
        SameAsCurrentPin,
    };
    // The engine's failure reasons; the value travels as an int because an
    // engine may report reasons this program does not know.
    enum FailureReason {
        Timeout,
        KeyNotRegistered,
        KeyAlreadyRegistered,
        SoftPinBlock,
        HardPinBlock,
        AuthenticatorRemovedDuringPinEntry,
        AuthenticatorMissingResidentKeys,
        AuthenticatorMissingUserVerification,
        AuthenticatorMissingLargeBlob,
        NoCommonAlgorithms,
        StorageFull,
        UserConsentDenied,
        WinUserCancelled,
    };

    struct PinRequest
    {
        int reason = int(PinEntryReason::Challenge);   // a PinEntryReason, or an unknown value
        PinEntryError error = PinEntryError::NoError;
        int remainingAttempts = 0;
        int minPinLength = 0;
    };

    virtual ~WebAuthRequest();

    virtual State state() const = 0;
    virtual QString relyingPartyId() const = 0;
    virtual QStringList userNames() const = 0;
    virtual PinRequest pinRequest() const = 0;
    virtual int requestFailureReason() const = 0;

    virtual void cancel() = 0;
    virtual void retry() = 0;
    virtual void setSelectedAccount(const QString &account) = 0;
    virtual void setPin(const QString &pin) = 0;
};
