#pragma once
// The service's wire form: a 20-character printable prefix followed by the
// Base64 text of AES-256-CBC ciphertext. Key and IV are derived from the
// prefix of each message, so the message carries everything needed to read it.

#include <QByteArray>
#include <QException>
#include <QJsonObject>
#include <QString>

class AesUtils
{
public:
    // Every failure of the wire form, encryption included.
    class DecryptionException : public QException
    {
    public:
        explicit DecryptionException(const QString &message);
        DecryptionException(const DecryptionException &other);
        ~DecryptionException() override;

        const char *what() const noexcept override;
        void raise() const override;
        DecryptionException *clone() const override;

        QString message() const { return QString::fromUtf8(m_message); }

    private:
        QByteArray m_message; // UTF-8, so what() stays valid while we live
    };

    static QByteArray generateRandomString(int length);
    static QByteArray jsonToBytes(const QJsonObject &object);

    static QByteArray encrypt(const QByteArray &plaintext);
    static QByteArray encryptJson(const QJsonObject &object);
    static QByteArray decrypt(const QByteArray &message);
    static QJsonObject decryptJson(const QByteArray &message);

    static QByteArray aesEncrypt(const QByteArray &plaintext, const QByteArray &key, const QByteArray &iv);
    static QByteArray aesDecrypt(const QByteArray &ciphertext, const QByteArray &key, const QByteArray &iv);

    static constexpr int PrefixLength = 20;
};
