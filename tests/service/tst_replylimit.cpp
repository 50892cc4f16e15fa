// The size bound of a reply read whole, while the thread that owns the reply
// is busy: an endless body sent as fast as the connection takes it is read
// off the network only a little past the bound, not piled up unseen until
// the bound is checked; a body within the bound still arrives whole.
#include "replylimit.h"

#include <QAtomicInteger>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Answers one connection with a body without a declared length: `length`
// bytes, or (-1) written until the client goes away. Counts what the
// connection took.
class BodyServer : public QThread
{
public:
    explicit BodyServer(qint64 length) : m_length(length) {}
    // Listens on a port of its own thread; 0 when it could not.
    quint16 listen()
    {
        start();
        m_listening.acquire();
        return m_port;
    }
    qint64 written() const { return m_written.loadAcquire(); }
    ~BodyServer() override
    {
        m_stop.storeRelease(1);
        wait();
    }

protected:
    void run() override
    {
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost))
            m_port = server.serverPort();
        m_listening.release();
        if (!m_port || !server.waitForNewConnection(30000))
            return;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        socket->waitForReadyRead(5000);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
        const QByteArray chunk(64 * 1024, 'x');
        qint64 left = m_length;
        while (left != 0 && !m_stop.loadAcquire() && socket->state() == QAbstractSocket::ConnectedState) {
            const qint64 size = left < 0 ? chunk.size() : qMin<qint64>(left, chunk.size());
            socket->write(chunk.constData(), size);
            if (left > 0)
                left -= size;
            // The next chunk once the kernel has taken this one.
            while (!m_stop.loadAcquire() && socket->bytesToWrite() > 0
                   && socket->state() == QAbstractSocket::ConnectedState)
                socket->waitForBytesWritten(100);
            if (socket->bytesToWrite() == 0)
                m_written.fetchAndAddRelease(size);
        }
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(5000);
    }

private:
    const qint64 m_length;
    QSemaphore m_listening;
    quint16 m_port = 0;
    QAtomicInteger<qint64> m_written = 0;
    QAtomicInteger<int> m_stop = 0;
};

} // namespace

class TestReplyLimit : public QObject
{
    Q_OBJECT
private slots:
    void bodyWhileTheOwnerIsBusy_data();
    void bodyWhileTheOwnerIsBusy();
};

constexpr qint64 Bound = 1024 * 1024;

void TestReplyLimit::bodyWhileTheOwnerIsBusy_data()
{
    QTest::addColumn<qint64>("length");
    QTest::newRow("endless") << qint64(-1);
    QTest::newRow("exactly the bound") << Bound;
}

void TestReplyLimit::bodyWhileTheOwnerIsBusy()
{
    QFETCH(qint64, length);
    BodyServer server(length);
    const quint16 port = server.listen();
    QVERIFY(port);

    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
    replylimit::apply(reply, Bound);
    // The request goes out, then the owner's thread is busy for a while
    // (a player starting, a page being drawn): the network thread goes on.
    QTRY_VERIFY_WITH_TIMEOUT(server.written() > 0, 10000);
    QThread::msleep(1500);
    // A reply that stops reading short of its checks never finishes.
    QTRY_VERIFY2_WITH_TIMEOUT(reply->isFinished(),
                              qPrintable(QStringLiteral("stalled with %1 bytes available, %2 taken from the server")
                                             .arg(reply->bytesAvailable())
                                             .arg(server.written())),
                              10000);

    if (length < 0) {
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QVERIFY(replylimit::exceeded(reply));
        // The bound, plus what the kernel's socket buffers hold on both
        // sides. Without a read buffer the network thread reads on at the
        // connection's pace: gigabytes in the busy second and a half.
        QVERIFY2(server.written() < Bound + 32 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 bytes taken from the server").arg(server.written())));
    } else {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(!replylimit::exceeded(reply));
        QCOMPARE(reply->readAll().size(), length);
    }
    delete reply;
}

QTEST_GUILESS_MAIN(TestReplyLimit)
#include "tst_replylimit.moc"
