/*
 * Encrypts and decrypts with AES-256-CBC, where each message carries the text its key comes from.
 * encrypt draws a random printable prefix, derives the key and IV from it with SHA-256, and
 * returns the prefix followed by the Base64 of the ciphertext; decrypt splits the prefix off and
 * derives the same pair. Both directions run through runCipher, a single OpenSSL EVP pass with
 * PKCS#7 padding, and their failures are thrown as DecryptionException. encryptJson and
 * decryptJson wrap these with JSON serialisation and parsing.
 */
#include "aesutils.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace {

constexpr int KeyLength = 32;
constexpr int IvLength = 16;
constexpr int BlockSize = 16;

struct CipherContextFree
{
    // Lets unique_ptr free the context whether runCipher returns or throws.
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

CipherContext newContext()
{
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw AesUtils::DecryptionException(QStringLiteral("Failed to create cipher context"));
    return ctx;
}

// Key from prefix bytes 0..14, IV from the first half of the digest of 5..19.
void deriveKeyIv(const QByteArray &prefix, QByteArray *key, QByteArray *iv)
{
    *key = QCryptographicHash::hash(prefix.left(15), QCryptographicHash::Sha256);
    *iv = QCryptographicHash::hash(prefix.mid(5, 15), QCryptographicHash::Sha256).left(IvLength);
}

// EVP reads exactly 32 and 16 bytes from these pointers; shorter buffers
// would be read past their end, and OpenSSL takes int lengths.
bool usableParameters(const QByteArray &input, const QByteArray &key, const QByteArray &iv)
{
    // Capping the input at two blocks below INT_MAX keeps the output buffer size, input plus one
    // block, and the int length passed to OpenSSL within int.
    return key.size() == KeyLength && iv.size() == IvLength && input.size() <= INT_MAX - 2 * BlockSize;
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

enum class Direction { Encrypt, Decrypt };

// One pass of AES-256-CBC with PKCS#7 padding in either direction; the
// context is freed on every path.
QByteArray runCipher(Direction direction, const QByteArray &input, const QByteArray &key, const QByteArray &iv)
{
    const bool encrypt = direction == Direction::Encrypt;
    const auto fail = [encrypt](const char *encryptMessage, const char *decryptMessage) {
        return AesUtils::DecryptionException(QString::fromLatin1(encrypt ? encryptMessage : decryptMessage));
    };

    CipherContext ctx = newContext();
    // The context already exists here, so a throw on a wrong key or IV length still frees it.
    if (!usableParameters(input, key, iv)
        || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1)
        throw fail("Failed to initialize encryption", "Failed to initialize decryption");

    // OpenSSL asks for room of input + one block on update, in both directions.
    QByteArray out(input.size() + BlockSize, Qt::Uninitialized);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    // For decryption, update holds the last block back, so the padding is checked only in the
    // final step.
    if (EVP_CipherUpdate(ctx.get(), dst, &written, bytes(input), int(input.size())) != 1)
        throw fail("Encryption update failed", "Decryption update failed");
    int tail = 0;
    // Final writes after what update wrote. When encrypting it adds 1 to 16 bytes of padding, so
    // 20 bytes of plaintext give 32; when decrypting it strips the padding and fails if the
    // padding is malformed.
    if (EVP_CipherFinal_ex(ctx.get(), dst + written, &tail) != 1)
        throw fail("Encryption final failed", "Decryption final failed - padding issue");
    // The buffer was sized for the worst case; its true length is what the two calls wrote.
    out.truncate(written + tail);
    return out;
}

} // namespace

AesUtils::DecryptionException::DecryptionException(const QString &message)
    : m_message(message.toUtf8())
{
}

AesUtils::DecryptionException::DecryptionException(const DecryptionException &other)
    : QException(other), m_message(other.m_message)
{
}

AesUtils::DecryptionException::~DecryptionException() = default;

const char *AesUtils::DecryptionException::what() const noexcept
{
    return m_message.constData();
}

void AesUtils::DecryptionException::raise() const
{
    throw *this;
}

AesUtils::DecryptionException *AesUtils::DecryptionException::clone() const
{
    return new DecryptionException(*this);
}

QByteArray AesUtils::generateRandomString(int length)
{
    QByteArray out;
    // qMax keeps reserve from getting a negative size; the loop then runs no times and the result
    // is empty.
    out.reserve(qMax(length, 0));
    QRandomGenerator *rng = QRandomGenerator::global();
    for (int i = 0; i < length; ++i)
        out.append(char(0x21 + rng->bounded(94)));
    return out;
}

QByteArray AesUtils::jsonToBytes(const QJsonObject &object)
{
    // The output is indented, so the plaintext is multi-line JSON; decryptJson accepts any layout.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QByteArray AesUtils::encrypt(const QByteArray &plaintext)
{
    const QByteArray prefix = generateRandomString(PrefixLength);
    QByteArray key, iv;
    deriveKeyIv(prefix, &key, &iv);
    // Only the ciphertext is Base64-encoded; decrypt finds the split by PrefixLength alone.
    return prefix + aesEncrypt(plaintext, key, iv).toBase64();
}

QByteArray AesUtils::encryptJson(const QJsonObject &object)
{
    return encrypt(jsonToBytes(object));
}

QByteArray AesUtils::decrypt(const QByteArray &message)
{
    // A message of exactly PrefixLength passes this check and is refused by the empty-text check
    // below.
    if (message.size() < PrefixLength)
        throw DecryptionException(QStringLiteral("Content too short for decryption"));
    QByteArray key, iv;
    deriveKeyIv(message.left(PrefixLength), &key, &iv);
    const QByteArray text = message.mid(PrefixLength);
    if (text.isEmpty())
        throw DecryptionException(QStringLiteral("Base64 data is empty"));
    // Lenient decoding: characters outside the alphabet (line breaks, spaces) are skipped.
    const QByteArray ciphertext = QByteArray::fromBase64(text);
    // Text with no Base64 characters at all decodes to nothing and is refused here; anything that
    // decodes to some bytes is left to the cipher.
    if (ciphertext.isEmpty())
        throw DecryptionException(QStringLiteral("Invalid Base64 data"));
    return aesDecrypt(ciphertext, key, iv);
}

QJsonObject AesUtils::decryptJson(const QByteArray &message)
{
    const QByteArray plaintext = decrypt(message);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(plaintext, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecryptionException(QStringLiteral("Invalid JSON format: ") + error.errorString());
    // A valid array document parses without error, so the object check is needed as well.
    if (doc.isNull() || !doc.isObject())
        throw DecryptionException(QStringLiteral("Not a JSON object"));
    return doc.object();
}

QByteArray AesUtils::aesEncrypt(const QByteArray &plaintext, const QByteArray &key, const QByteArray &iv)
{
    return runCipher(Direction::Encrypt, plaintext, key, iv);
}

QByteArray AesUtils::aesDecrypt(const QByteArray &ciphertext, const QByteArray &key, const QByteArray &iv)
{
    return runCipher(Direction::Decrypt, ciphertext, key, iv);
}
