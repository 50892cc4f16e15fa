// The wire form: round trips, agreement with the stand-in's independent
// implementation (tools/standin/wire.py) and the failure messages.

#include "aesutils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

namespace {

// Runs tools/standin/wire.py on stdin: "decrypt" prints the JSON text of the
// message read, "encrypt" prints the wire form of the JSON text read.
QByteArray runWire(const char *mode, const QByteArray &input)
{
    const QString script = QStringLiteral(
        "import sys, json\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import wire\n"
        "data = sys.stdin.buffer.read()\n"
        "if sys.argv[2] == 'decrypt':\n"
        "    sys.stdout.write(json.dumps(wire.decrypt_json(data), ensure_ascii=False))\n"
        "else:\n"
        "    sys.stdout.buffer.write(wire.encrypt_json(json.loads(data.decode('utf-8'))))\n");
    QProcess python;
    // The interpreter path is fixed, and the directory comes from the QUENLORA_SOURCE_DIR build
    // definition, joined to the literal at compile time.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), script, QStringLiteral(QUENLORA_SOURCE_DIR "/tools/standin"),
                  QString::fromLatin1(mode)});
    // If the interpreter cannot start, the empty result fails the caller's comparison or size
    // check rather than leaving the test waiting.
    if (!python.waitForStarted(10000))
        return {};
    python.write(input);
    // Closing the write side gives the script its end of input; without it sys.stdin.buffer.read()
    // would block until the 20 s wait ran out.
    python.closeWriteChannel();
    python.waitForFinished(20000);
    // A failing script still returns whatever it printed; its error text goes to the test log so
    // the failed comparison that follows can be explained.
    if (python.exitCode() != 0)
        qWarning() << python.readAllStandardError();
    return python.readAllStandardOutput();
}

// Text that is not a JSON object yields an empty object instead of throwing.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Returns the DecryptionException's message, or the sentinel text when work finishes normally; any
// other exception type is not caught here and escapes to the test.
QString failureOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const AesUtils::DecryptionException &e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}

// Encrypts raw bytes rather than a JSON object, so failure rows can carry plaintext that decrypts
// fine but is not an object or not JSON at all.
QByteArray wireOfPlaintext(const QByteArray &plaintext)
{
    return AesUtils::encrypt(plaintext);
}

} // namespace

class TestAesUtils : public QObject
{
    Q_OBJECT

private slots:
    void objects_data();
    void roundTrip_data() { objects_data(); }
    void roundTrip();
    void readByStandin_data() { objects_data(); }
    void readByStandin();
    void readFromStandin_data() { objects_data(); }
    void readFromStandin();

    void decryptFailures_data();
    void decryptFailures();
    void strayWhitespaceInBase64();
    void alteredPrefixNeverReadsBack();
    void emptyPlaintextIsOneBlock();
    void twoEncryptionsDiffer();
    void prefixIsPrintableAscii();
    void keyAndIvMustHaveTheirLength();
    void exceptionInterface();
};

void TestAesUtils::objects_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("ascii request") << QByteArray(
        R"({"app_name":"quenlora_pc","version_code":1092,"request_type":"cloud/get_video_url","token":"t-1"})");
    QTest::newRow("non-ascii") << QByteArray(
        R"({"filename":"第01集 — ünïcödé ✓.mp4","tags":["奎诺拉","🙂"],"path":"/我的/视频"})");
    QTest::newRow("nested and typed") << QByteArray(
        R"({"a":{"b":[1,2.5,true,null,{"c":"d"}]},"n":-7,"long":")" + QByteArray(300, 'x') + R"("})");
}

void TestAesUtils::roundTrip()
{
    QFETCH(QByteArray, json);
    const QJsonObject object = parse(json);
    QCOMPARE(AesUtils::decryptJson(AesUtils::encryptJson(object)), object);
}

void TestAesUtils::readByStandin()
{
    QFETCH(QByteArray, json);
    const QJsonObject object = parse(json);
    const QByteArray message = AesUtils::encryptJson(object);
    QCOMPARE(parse(runWire("decrypt", message)), object);
}

void TestAesUtils::readFromStandin()
{
    QFETCH(QByteArray, json);
    const QByteArray message = runWire("encrypt", json);
    // A result no longer than the prefix means the script produced no body, so the run is refused
    // before decrypting.
    QVERIFY(message.size() > AesUtils::PrefixLength);
    QCOMPARE(AesUtils::decryptJson(message), parse(json));
}

void TestAesUtils::decryptFailures_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("expected"); // the message, or its beginning when it ends in ": "

    // The prefix is 20 bytes: 19 bytes fail the length check, and exactly 20 pass it but leave
    // nothing to decode.
    const QByteArray prefix = "ABCDEFGHIJKLMNOPQRST";
    QTest::newRow("19 bytes") << prefix.left(19) << "Content too short for decryption";
    QTest::newRow("empty") << QByteArray() << "Content too short for decryption";
    QTest::newRow("20 bytes") << prefix << "Base64 data is empty";
    QTest::newRow("no base64 characters") << prefix + "!!!*" << "Invalid Base64 data";
    // Neither 15 nor 33 bytes is a multiple of the 16-byte block, so the failure surfaces at the
    // padding check.
    QTest::newRow("15-byte ciphertext") << prefix + QByteArray(15, 'z').toBase64()
                                        << "Decryption final failed - padding issue";
    QTest::newRow("33-byte ciphertext") << prefix + QByteArray(33, 'z').toBase64()
                                        << "Decryption final failed - padding issue";
    // Cut at 50 bytes the message keeps 30 Base64 characters, about 22 bytes of ciphertext, which
    // is a partial block.
    QTest::newRow("truncated message") << wireOfPlaintext(R"({"code":"SUCCESS","x":"0123456789abcdef"})").left(50)
                                       << "Decryption final failed - padding issue";
    QTest::newRow("array") << wireOfPlaintext("[]") << "Not a JSON object";
    QTest::newRow("invalid json") << wireOfPlaintext("{\"code\": SUCCESS}") << "Invalid JSON format: ";
    // Text that is not the wire form is not refused by its shape: its first 20 bytes are taken as
    // the prefix and the remainder fails as ciphertext.
    QTest::newRow("html page") << QByteArray("<html>not the wire form</html>")
                               << "Decryption final failed - padding issue";
}

void TestAesUtils::decryptFailures()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, expected);
    const QString failure = failureOf([&] { AesUtils::decryptJson(message); });
    // Messages that carry parser detail are checked by their start and must have some detail after
    // it; on failure the actual text is printed.
    if (expected.endsWith(QLatin1String(": "))) {
        QVERIFY2(failure.startsWith(expected) && failure.size() > expected.size(), qPrintable(failure));
    } else {
        QCOMPARE(failure, expected);
    }
}

void TestAesUtils::strayWhitespaceInBase64()
{
    const QJsonObject object{{"code", "SUCCESS"}, {"name", "奎诺拉"}};
    QByteArray message = AesUtils::encryptJson(object);
    // Insertions go from the highest offset down, so each offset still refers to the untouched
    // message; offset 21 falls just inside the Base64 part, leaving the 20-byte prefix intact for
    // only the decoder to meet the whitespace.
    message.insert(message.size() - 4, "\r\n");
    message.insert(40, "  ");
    message.insert(21, "\n");
    message.append('\n');
    QCOMPARE(AesUtils::decryptJson(message), object);
}

void TestAesUtils::alteredPrefixNeverReadsBack()
{
    const QJsonObject object{{"code", "SUCCESS"}, {"video_url", "http://127.0.0.1/media/sample.mp4"}};
    const QByteArray message = AesUtils::encryptJson(object);
    for (int i = 0; i < AesUtils::PrefixLength; ++i) {
        QByteArray damaged = message;
        // Each prefix byte in turn is swapped for another printable character, the two choices
        // covering a byte that already is '!', and every such message must fail rather than read
        // back as some object.
        damaged[i] = damaged[i] == '!' ? '~' : '!';
        const QString failure = failureOf([&] { AesUtils::decryptJson(damaged); });
        QVERIFY2(failure == QLatin1String("Decryption final failed - padding issue")
                     || failure.startsWith(QLatin1String("Invalid JSON format: ")),
                 qPrintable(QString::number(i) + ": " + failure));
    }
}

void TestAesUtils::emptyPlaintextIsOneBlock()
{
    const QByteArray message = AesUtils::encrypt(QByteArray());
    // Worked sizes: an empty plaintext pads to one 16-byte block, 24 Base64 characters, plus the
    // 20-byte prefix gives 44; 15 bytes also pad to one block, while 16 bytes need two blocks, 32
    // bytes, that is 44 characters plus 20.
    QCOMPARE(message.size(), 44);
    QCOMPARE(AesUtils::decrypt(message), QByteArray());
    // 16 bytes of plaintext take a whole block of padding.
    QCOMPARE(AesUtils::encrypt(QByteArray(16, 'a')).size(), 20 + 44);
    QCOMPARE(AesUtils::encrypt(QByteArray(15, 'a')).size(), 44);
}

void TestAesUtils::twoEncryptionsDiffer()
{
    const QJsonObject object{{"code", "SUCCESS"}};
    const QByteArray a = AesUtils::encryptJson(object);
    const QByteArray b = AesUtils::encryptJson(object);
    QVERIFY(a != b);
    // The prefix itself differs between the two encryptions, so it is drawn anew on each call.
    QVERIFY(a.left(20) != b.left(20));
    QCOMPARE(AesUtils::decryptJson(a), object);
    QCOMPARE(AesUtils::decryptJson(b), object);
}

void TestAesUtils::prefixIsPrintableAscii()
{
    const QByteArray sample = AesUtils::generateRandomString(5000);
    QCOMPARE(sample.size(), 5000);
    for (char c : sample)
        QVERIFY2(uchar(c) >= 0x21 && uchar(c) <= 0x7E, QByteArray::number(uchar(c)).constData());
    // Both ends of the range occur (each is missed by 5000 draws with odds ~e^-53).
    QVERIFY(sample.contains('!'));
    QVERIFY(sample.contains('~'));

    // The whole message, prefix and Base64 body alike, stays within the same printable range.
    const QByteArray message = AesUtils::encryptJson(QJsonObject{{"k", "v"}});
    for (char c : message)
        QVERIFY(uchar(c) >= 0x21 && uchar(c) <= 0x7E);
}

void TestAesUtils::keyAndIvMustHaveTheirLength()
{
    // A 32-byte key and 16-byte IV are accepted; a key one byte short or an IV of half length
    // makes initialisation fail, thrown as the same DecryptionException type that failureOf
    // catches.
    const QByteArray key(32, 'k'), iv(16, 'i');
    QCOMPARE(failureOf([&] { AesUtils::aesEncrypt("x", key.left(31), iv); }),
             QStringLiteral("Failed to initialize encryption"));
    QCOMPARE(failureOf([&] { AesUtils::aesEncrypt("x", key, iv.left(8)); }),
             QStringLiteral("Failed to initialize encryption"));
    // An empty key fails too, with a message that names decryption instead of encryption.
    QCOMPARE(failureOf([&] { AesUtils::aesDecrypt(QByteArray(16, 'c'), QByteArray(), iv); }),
             QStringLiteral("Failed to initialize decryption"));
    QCOMPARE(AesUtils::aesDecrypt(AesUtils::aesEncrypt("payload", key, iv), key, iv), QByteArray("payload"));
}

void TestAesUtils::exceptionInterface()
{
    // The message holds non-ASCII text, so what() must return it as UTF-8 bytes.
    const AesUtils::DecryptionException original(QStringLiteral("Base64 data is empty ✓"));
    QCOMPARE(QString::fromUtf8(original.what()), QStringLiteral("Base64 data is empty ✓"));

    // clone() returns a new object that the caller owns, hence the unique_ptr; raise() must throw
    // it as its own type for the catch below to see it.
    std::unique_ptr<AesUtils::DecryptionException> copy(original.clone());
    QCOMPARE(copy->message(), original.message());

    bool caught = false;
    try {
        copy->raise();
    } catch (const AesUtils::DecryptionException &e) {
        caught = e.message() == original.message();
    }
    QVERIFY(caught);

    // Caught as the standard base, as a caller that knows nothing of ours would.
    try {
        // Five bytes are under the 20-byte prefix length, so this throws the length failure before
        // any decoding.
        AesUtils::decrypt("short");
        QFAIL("no exception");
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Content too short for decryption"));
    }
}

// The tests need no GUI application object.
QTEST_GUILESS_MAIN(TestAesUtils)
#include "tst_aesutils.moc"
