#include "customprotocolfixture.h"

CustomProtocol::Limits quickRetries()
{
    CustomProtocol::Limits limits;
    limits.away.pausesMs = {10, 20, 40, 80, 160};
    limits.away.giveUpMs = 3000;
    return limits;
}

void onMpvThread(const std::function<void()> &f)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done = true;
    });
    // A plain join would block this thread's event loop, which the protocol's requests need, so it
    // polls instead.
    while (!done)
        QTest::qWait(1);
    t.join();
}

QByteArray readFromStart(CustomProtocol &cp, const QString &url, qint64 want, int64_t *last)
{
    QByteArray got;
    onMpvThread([&] {
        Stream s;
        s.open(&cp, url);
        s.seek(0);
        got = s.readUpTo(want, last);
        s.close();
    });
    return got;
}

bool CustomProtocolFixture::startStreams(quint16 port)
{
    return m_streams.startScript(QStringLiteral(QUENLORA_SOURCE_DIR "/tests/common/streamserver.py"),
                                 {QStringLiteral("--port"), QString::number(port), QStringLiteral("--dir"),
                                  m_dir.path()});
}

QJsonArray CustomProtocolFixture::streamRequests() const
{
    QJsonArray out;
    for (const QJsonValue &v : m_streams.requests())
        if (v.toObject().value(QStringLiteral("path")).toString().startsWith(QLatin1String("/plain/")))
            out.append(v);
    return out;
}

void CustomProtocolFixture::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A fixed seed makes every run serve the same bytes. 3 MiB is 48 full 65536-byte chunks, so
    // the extra 123 bytes leave a short final read.
    QRandomGenerator gen(42);
    m_data.resize(3 * 1024 * 1024 + 123);
    for (char &c : m_data)
        c = char(gen.bounded(256));
    QFile f(m_dir.filePath(QStringLiteral("data.bin")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(m_data);
    f.close();
    QVERIFY(m_standin.start(m_dir.path()));
    QVERIFY(startStreams());
}

void CustomProtocolFixture::init()
{
    // Clears both servers' request logs so each test counts only its own requests.
    QVERIFY(m_standin.reset());
    QVERIFY(m_streams.reset());
}

int CustomProtocolFixture::mediaRequests() const
{
    int n = 0;
    for (const QJsonValue &v : m_standin.requests())
        n += v.toObject().value(QStringLiteral("kind")).toString() == QStringLiteral("media");
    return n;
}
