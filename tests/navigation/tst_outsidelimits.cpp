// The real program's outside-input roads under abuse: idle WebSocket
// connections under a small file limit, oversized messages, a burst of
// links while another client waits, and a local sender that stays connected.
#include "localmessagereader.h"
#include "outsidetestsupport.h"
#include "singleinstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTcpSocket>

#include <memory>

#include <csignal>
#include <sys/types.h>

using namespace outside;

namespace {

int openFiles(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

bool setFileLimit(qint64 pid, int limit)
{
    const QString value = QString::number(limit);
    return QProcess::execute("prlimit", {"--pid", QString::number(pid), "--nofile=" + value + ":" + value}) == 0;
}

int connectedCount(const std::vector<std::unique_ptr<WsClient>> &clients)
{
    return int(std::count_if(clients.begin(), clients.end(), [](const auto &c) {
        return c->socket.state() == QAbstractSocket::ConnectedState;
    }));
}

// A WebSocket client written by hand: frames the program's Qt client would
// never send, and a peer that stops reading.
class RawWsClient
{
public:
    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000))
            return false;
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray answer;
        const bool upgraded = QTest::qWaitFor([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n");
        }, 10000);
        return upgraded && answer.startsWith("HTTP/1.1 101");
    }
    // A masked control frame (opcode 0x9 ping, 0xA pong) with a full payload.
    void sendControl(quint8 opcode)
    {
        QByteArray frame;
        frame.append(char(0x80 | opcode));
        frame.append(char(0x80 | 125));
        frame.append("\x01\x02\x03\x04", 4);
        for (int i = 0; i < 125; ++i)
            frame.append(char('p' ^ "\x01\x02\x03\x04"[i % 4]));
        socket.write(frame);
    }
    bool closedByPeer() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket socket;
};

} // namespace

class TestOutsideLimits : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void idleConnectionsUnderFileLimit();
    void oversizedMessageClosesOnlyItsConnection_data();
    void oversizedMessageClosesOnlyItsConnection();
    void burstHandledInOrderWhileOthersAreAnswered();
    void localSenderThatStaysConnected();
    void localMessageActedOnOnlyOnceAcknowledged_data();
    void localMessageActedOnOnlyOnceAcknowledged();
    void silentConnectionsLoseTheirSlot();
    void peerThatNeverReadsIsClosed();
    void pongsDoNotKeepAConnection();
    void localConnectionsAreCapped();
    void floodLeavesRoomForOthers();
    void simultaneousSecondStarts();
    void simultaneousStartsWithoutAnInstance();
    void floodOfEveryKindIsLoggedWithinBudget_data();
    void floodOfEveryKindIsLoggedWithinBudget();

private:
    std::unique_ptr<StandinProcess> m_standin;
    std::unique_ptr<ProgramRun> m_program;
};

void TestOutsideLimits::initTestCase()
{
    QVERIFY(QFile::exists(kProgram));
}

void TestOutsideLimits::init()
{
    m_standin = std::make_unique<StandinProcess>();
    QVERIFY(m_standin->start());
    m_program = startAtIndex(*m_standin);
    QVERIFY(m_program);
}

void TestOutsideLimits::cleanup()
{
    int exitCode = 0;
    if (m_program) {
        exitCode = m_program->quit();
        if (exitCode != 0)
            qWarning() << m_program->output().right(3000);
    }
    m_program.reset();
    m_standin.reset();
    QCOMPARE(exitCode, 0);
}

void TestOutsideLimits::idleConnectionsUnderFileLimit()
{
    // Far fewer files than the connections below would need without a limit.
    const int limit = 256;
    QVERIFY2(openFiles(m_program->pid()) < limit - 100, qPrintable(QString::number(openFiles(m_program->pid()))));
    QVERIFY(setFileLimit(m_program->pid(), limit));

    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<WsClient>());
        clients.back()->socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_program->wsPort())));
    }
    // Every attempt ends one way or the other: 64 are taken, the others are
    // refused at once instead of waiting.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(clients.begin(), clients.end(), [](const auto &c) {
                                 const auto state = c->socket.state();
                                 return state == QAbstractSocket::ConnectedState
                                        || state == QAbstractSocket::UnconnectedState;
                             }),
                             30000);
    QCOMPARE(connectedCount(clients), 64);
    QVERIFY(openFiles(m_program->pid()) < limit);

    // The program still answers: on a connection it holds, and a second start.
    WsClient *held = nullptr;
    for (const auto &c : clients) {
        if (c->socket.state() == QAbstractSocket::ConnectedState)
            held = c.get();
    }
    held->socket.sendTextMessage("still answering");
    QTRY_COMPARE_WITH_TIMEOUT(held->texts, QStringList{kReceived}, 30000);
    QCOMPARE(outside::secondStart(*m_program, {"magnet:?xt=urn:btih:FD256"}), 1);
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin), QStringList{clipboardEvent("FD256")}, 30000);

    // Silent connections are closed after a minute; then there is room again.
    QTRY_COMPARE_WITH_TIMEOUT(connectedCount(clients), 0, 120000);
    WsClient late;
    QVERIFY(late.open(m_program->wsPort()));
    late.socket.sendTextMessage("after the idle ones");
    QTRY_COMPARE_WITH_TIMEOUT(late.texts, QStringList{kReceived}, 30000);
    QVERIFY(m_program->output().contains("WebSocket connection refused"));
}

void TestOutsideLimits::oversizedMessageClosesOnlyItsConnection_data()
{
    QTest::addColumn<qint64>("frameSize");
    // One frame of 2 MiB, and 2 MiB as a message of small frames.
    QTest::newRow("one big frame") << qint64(4 * 1024 * 1024);
    QTest::newRow("message of small frames") << qint64(64 * 1024);
}

void TestOutsideLimits::oversizedMessageClosesOnlyItsConnection()
{
    QFETCH(qint64, frameSize);
    WsClient big, other;
    QVERIFY(big.open(m_program->wsPort()));
    QVERIFY(other.open(m_program->wsPort()));
    big.socket.setOutgoingFrameSize(quint64(frameSize));
    QSignalSpy closed(&big.socket, &QWebSocket::disconnected);

    const QString huge = "magnet:?xt=urn:btih:ABC" + QString(2 * 1024 * 1024, 'x');
    big.socket.sendTextMessage(huge);
    QVERIFY(closed.wait(30000) || !closed.isEmpty());
    QCOMPARE(big.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    QVERIFY(big.texts.isEmpty());

    other.socket.sendTextMessage("magnet:?xt=urn:btih:0A1");
    QTRY_COMPARE_WITH_TIMEOUT(other.texts, QStringList{kReceived}, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin), QStringList{clipboardEvent("0A1")}, 30000);
    // Nothing of the big message was handled or logged whole.
    QVERIFY(m_program->output().size() < 1024 * 1024);
}

void TestOutsideLimits::burstHandledInOrderWhileOthersAreAnswered()
{
    WsClient flood, waiting;
    QVERIFY(flood.open(m_program->wsPort()));
    QVERIFY(waiting.open(m_program->wsPort()));

    const int burst = 1000;
    QStringList expected;
    for (int i = 0; i < burst; ++i) {
        const QString hash = QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0')).toUpper();
        flood.socket.sendTextMessage("magnet:?xt=urn:btih:" + hash);
        expected << clipboardEvent(hash);
    }
    flood.socket.flush();
    QElapsedTimer answered;
    answered.start();
    waiting.socket.sendTextMessage("meanwhile");
    QTRY_COMPARE_WITH_TIMEOUT(waiting.texts.size(), 1, 30000);
    const qint64 waited = answered.elapsed();
    qDebug() << "answered during the burst after" << waited << "ms";
    QVERIFY2(waited < 1000, qPrintable(QStringLiteral("answered after %1 ms").arg(waited)));

    QTRY_COMPARE_WITH_TIMEOUT(flood.texts.size(), burst, 60000);
    QVERIFY(flood.allReceived());
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin).size(), burst, 120000);
    QCOMPARE(outsideMessages(*m_standin), expected);
}

void TestOutsideLimits::localSenderThatStaysConnected()
{
    QLocalSocket sender;
    sender.connectToServer(platform::SingleInstance::serverNameFor(QFileInfo(kProgram).fileName()));
    QVERIFY(sender.waitForConnected(10000));

    // Each message ends with a NUL, is confirmed, and is handled once the
    // sender, still there, acknowledges the confirmation.
    const auto confirmed = [](QLocalSocket &socket) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(30000))
            return false;
        char answer = 0;
        return socket.getChar(&answer) && answer == LocalMessageReader::Confirmation;
    };
    const auto acknowledge = [](QLocalSocket &socket) {
        socket.putChar(LocalMessageReader::Acknowledgement);
        socket.flush();
    };
    sender.write(QByteArray("magnet:?xt=urn:btih:1A\0", 23));
    sender.flush();
    QVERIFY(confirmed(sender));
    QTest::qWait(300);
    QCOMPARE(outsideMessages(*m_standin), QStringList());
    acknowledge(sender);
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin), QStringList{clipboardEvent("1A")}, 30000);
    // The next one in two writes.
    sender.write(QByteArray("magnet:?xt=urn:btih:2B"));
    sender.flush();
    QTest::qWait(300);
    sender.write(QByteArray("\0", 1));
    sender.flush();
    QVERIFY(confirmed(sender));
    acknowledge(sender);
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin), (QStringList{clipboardEvent("1A"), clipboardEvent("2B")}),
                              30000);
    QCOMPARE(sender.state(), QLocalSocket::ConnectedState);

    // A sender that goes without acknowledging (it gave up) has nothing
    // acted on.
    QLocalSocket givenUp;
    givenUp.connectToServer(platform::SingleInstance::serverNameFor(QFileInfo(kProgram).fileName()));
    QVERIFY(givenUp.waitForConnected(10000));
    givenUp.write(QByteArray("magnet:?xt=urn:btih:9Z\0", 23));
    givenUp.flush();
    QVERIFY(confirmed(givenUp));
    givenUp.disconnectFromServer();
    QVERIFY(m_program->waitForOutput("the second start gave up waiting for this instance"));

    // A message that never ends is cut off at its size limit.
    const QByteArray endless(512 * 1024, 'y');
    for (int i = 0; i < 4 && sender.state() == QLocalSocket::ConnectedState; ++i) {
        sender.write(endless);
        sender.waitForBytesWritten(10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(sender.state(), QLocalSocket::UnconnectedState, 30000);
    QVERIFY(m_program->waitForOutput("recv_data: message longer than"));

    // A sender that leaves without the NUL was never confirmed: nothing of
    // it is acted on.
    QLocalSocket old;
    old.connectToServer(platform::SingleInstance::serverNameFor(QFileInfo(kProgram).fileName()));
    QVERIFY(old.waitForConnected(10000));
    old.write("magnet:?xt=urn:btih:3C");
    old.flush();
    old.disconnectFromServer();
    QVERIFY(m_program->waitForOutput("its sender left without ending it"));
    QTest::qWait(500);
    QCOMPARE(outsideMessages(*m_standin), (QStringList{clipboardEvent("1A"), clipboardEvent("2B")}));
}

// A raw sender, step by step -> whether its message is acted on. "C" waits
// for the instance's confirmation, "A" sends the acknowledgement, "E" ends
// the message, "W" waits half a second; every sender closes at the end.
void TestOutsideLimits::localMessageActedOnOnlyOnceAcknowledged_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("actedOn");
    QTest::addColumn<QString>("logged");
    QTest::newRow("ended, confirmed, acknowledged") << "ECA" << true << "";
    QTest::newRow("ended, confirmed, no acknowledgement")
        << "EC" << false << "the second start gave up waiting for this instance";
    QTest::newRow("never ended") << "" << false << "its sender left without ending it";
    QTest::newRow("never ended, waited") << "W" << false << "its sender left without ending it";
    // The acknowledgement byte before the end is part of the message.
    QTest::newRow("acknowledged before it ended")
        << "AE" << false << "the second start gave up waiting for this instance";
    QTest::newRow("ended, acknowledged before its confirmation came") << "EAC" << true << "";
}

void TestOutsideLimits::localMessageActedOnOnlyOnceAcknowledged()
{
    QFETCH(QString, steps);
    QFETCH(bool, actedOn);
    QFETCH(QString, logged);
    QLocalSocket sender;
    sender.connectToServer(platform::SingleInstance::serverNameFor(QFileInfo(kProgram).fileName()));
    QVERIFY(sender.waitForConnected(10000));
    sender.write("magnet:?xt=urn:btih:5E");
    sender.flush();
    for (const QChar step : steps) {
        if (step == 'E') {
            sender.putChar(LocalMessageReader::Terminator);
        } else if (step == 'A') {
            sender.putChar(LocalMessageReader::Acknowledgement);
        } else if (step == 'W') {
            QTest::qWait(500);
        } else if (step == 'C') {
            QVERIFY(sender.bytesAvailable() > 0 || sender.waitForReadyRead(30000));
            char answer = 0;
            QVERIFY(sender.getChar(&answer));
            QCOMPARE(answer, LocalMessageReader::Confirmation);
        }
        sender.flush();
    }
    sender.disconnectFromServer();
    if (sender.state() != QLocalSocket::UnconnectedState)
        QVERIFY(sender.waitForDisconnected(10000));
    if (actedOn) {
        QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin), QStringList{clipboardEvent("5E")}, 30000);
    } else {
        QVERIFY2(m_program->waitForOutput(logged, 30000), qPrintable(m_program->lastLines(20)));
        QTest::qWait(1000);
        QCOMPARE(outsideMessages(*m_standin), QStringList());
    }
}


void TestOutsideLimits::silentConnectionsLoseTheirSlot()
{
    // Every slot taken by a connection that never starts its handshake.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 64; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, m_program->wsPort());
        QVERIFY(silent.back()->waitForConnected(10000));
    }
    // Closed once the handshake time is over; then a real client gets in.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(silent.begin(), silent.end(), [](const auto &s) {
                                 return s->state() == QAbstractSocket::UnconnectedState;
                             }),
                             60000);
    QVERIFY(m_program->output().contains("WebSocket handshake not finished in time"));
    WsClient late;
    QVERIFY(late.open(m_program->wsPort()));
    late.socket.sendTextMessage("after the silent ones");
    QTRY_COMPARE_WITH_TIMEOUT(late.texts, QStringList{kReceived}, 30000);
}

void TestOutsideLimits::peerThatNeverReadsIsClosed()
{
    RawWsClient peer;
    QVERIFY(peer.open(m_program->wsPort()));
    // Pings whose pongs it never reads: once the buffers between the two
    // are full, the pongs pile up in the program.
    peer.socket.setReadBufferSize(1);
    const qint64 before = residentKiB(m_program->pid());
    QElapsedTimer clock;
    clock.start();
    while (!m_program->output().contains("WebSocket peer reads nothing back") && clock.elapsed() < 60000) {
        for (int i = 0; i < 2000; ++i)
            peer.sendControl(0x9);
        peer.socket.flush();
        QTest::qWait(20);
    }
    QVERIFY2(m_program->output().contains("WebSocket peer reads nothing back"), qPrintable(m_program->output().right(2000)));
    if (kMemoryMeasurable)
        QVERIFY2(residentKiB(m_program->pid()) - before < 200 * 1024,
                 qPrintable(QString("%1 KiB -> %2 KiB").arg(before).arg(residentKiB(m_program->pid()))));
    // Others are still answered.
    WsClient other;
    QVERIFY(other.open(m_program->wsPort()));
    other.socket.sendTextMessage("still here");
    QTRY_COMPARE_WITH_TIMEOUT(other.texts, QStringList{kReceived}, 30000);
}

void TestOutsideLimits::pongsDoNotKeepAConnection()
{
    RawWsClient peer;
    QVERIFY(peer.open(m_program->wsPort()));
    // Unasked pongs every few seconds: not a message, the idle time runs on.
    QElapsedTimer clock;
    clock.start();
    while (!peer.closedByPeer() && clock.elapsed() < 120000) {
        peer.sendControl(0xA);
        QTest::qWait(3000);
        peer.socket.readAll();
    }
    QVERIFY(peer.closedByPeer());
    QTest::qWait(1000);
    QVERIFY2(m_program->output().contains("WebSocket idle, closing"), qPrintable(m_program->output().split(QLatin1Char('\n')).filter("WebSocket").join(QLatin1Char('\n'))));
}

void TestOutsideLimits::localConnectionsAreCapped()
{
    const QString name = platform::SingleInstance::serverNameFor(QFileInfo(kProgram).fileName());
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(name);
        QVERIFY(idle.back()->waitForConnected(10000));
    }
    const auto connected = [&idle] {
        return int(std::count_if(idle.begin(), idle.end(), [](const auto &s) {
            return s->state() == QLocalSocket::ConnectedState;
        }));
    };
    // The ones past the limit are closed at once; the others stay.
    QTRY_COMPARE_WITH_TIMEOUT(connected(), 16, 30000);
    QTest::qWait(500);
    QCOMPARE(connected(), 16);
    QVERIFY(m_program->output().contains("localServer connection refused"));

    // Once they go, a second start gets through again.
    idle.clear();
    QCOMPARE(outside::secondStart(*m_program, {"magnet:?xt=urn:btih:CAB16"}), 1);
    QTRY_VERIFY_WITH_TIMEOUT(outsideMessages(*m_standin).contains(clipboardEvent("CAB16")), 30000);
}

void TestOutsideLimits::floodLeavesRoomForOthers()
{
    WsClient flood, waiting;
    QVERIFY(flood.open(m_program->wsPort()));
    QVERIFY(waiting.open(m_program->wsPort()));
    // A burst that arrives in one read, then one message on another connection.
    const int burst = 1000;
    for (int i = 0; i < burst; ++i)
        flood.socket.sendTextMessage("magnet:?xt=urn:btih:F" + QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0')).toUpper());
    flood.socket.flush();
    waiting.socket.sendTextMessage("magnet:?xt=urn:btih:EEEEE");
    waiting.socket.flush();
    QTRY_COMPARE_WITH_TIMEOUT(waiting.texts.size(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(flood.texts.size(), burst, 60000);
    // The other connection was served before the burst was through: the
    // page heard it first.
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin).size(), burst + 1, 120000);
    const QStringList heard = outsideMessages(*m_standin);
    const qsizetype other = heard.indexOf(clipboardEvent("EEEEE"));
    const qsizetype lastOfBurst = heard.indexOf(clipboardEvent("F03E7"));
    QVERIFY(other >= 0 && lastOfBurst >= 0);
    QVERIFY2(other < lastOfBurst, "the burst was handled whole before the other connection");

    // The flood's log lines are bounded: a few in full, then a count (the
    // one on the other connection is logged in full).
    const QString output = m_program->output();
    QVERIFY(output.contains("Received WebSocket message: \"magnet:?xt=urn:btih:EEEEE\""));
    const qsizetype floodLines = output.count("Received WebSocket message: \"magnet:?xt=urn:btih:F");
    QVERIFY2(floodLines >= 1 && floodLines < 100, qPrintable(QString::number(floodLines)));
    QVERIFY(output.contains("the rest are counted, not logged"));
    flood.socket.close();
    QVERIFY(m_program->waitForOutput("more messages were not logged", 30000));
}

// A flood of any one kind of message on one connection: a few are logged in
// full, the rest counted, whatever the kind.
void TestOutsideLimits::floodOfEveryKindIsLoggedWithinBudget_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::newRow("plain text") << "just words %1";
    QTest::newRow("JSON without a report") << "{\"n\":%1}";
    QTest::newRow("data that is no report") << "{\"data\":{\"n\":%1}}";
    QTest::newRow("report") << report("http://u/%1", "t", "k");
    QTest::newRow("scheme URL")
        << "quenlorapc://report/?data=" + QString::fromLatin1(QUrl::toPercentEncoding(report("http://u/%1", "t", "k")));
    QTest::newRow("scheme URL without data") << "quenlorapc://report/?n=%1";
    QTest::newRow("magnet without a hash") << "magnet:?xt=urn:btih:zz%1";
    QTest::newRow("path") << "/tmp/quenlora-none-%1";
}

void TestOutsideLimits::floodOfEveryKindIsLoggedWithinBudget()
{
    QFETCH(QString, pattern);
    WsClient flood;
    QVERIFY(flood.open(m_program->wsPort()));
    QTest::qWait(500);
    const qsizetype before = m_program->output().count(QLatin1Char('\n'));
    const int burst = 1000;
    for (int i = 0; i < burst; ++i)
        flood.socket.sendTextMessage(pattern.arg(i));
    flood.socket.flush();
    QTRY_COMPARE_WITH_TIMEOUT(flood.texts.size(), burst, 120000);
    QTest::qWait(500);
    const QString output = m_program->output();
    const qsizetype lines = output.count(QLatin1Char('\n')) - before;
    // Five messages in full, each a handful of lines, and the counts.
    QVERIFY2(lines < 100, qPrintable(QStringLiteral("%1 lines for %2 messages; the last of them:\n%3")
                                         .arg(lines)
                                         .arg(burst)
                                         .arg(output.right(3000))));
    QVERIFY(output.contains("the rest are counted, not logged"));
}

// Two second starts given at the same moment, round after round: each ends
// in time, each message is acted on exactly once.
void TestOutsideLimits::simultaneousSecondStarts()
{
    const int rounds = qEnvironmentVariableIntValue("QUENLORA_SIMULTANEOUS_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("QUENLORA_SIMULTANEOUS_ROUNDS")
                           : 15;
    QStringList expected;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < 2; ++i) {
            const QString hash = QStringLiteral("%1%2").arg(0xA0 + round, 2, 16).arg(i).toUpper();
            starts.push_back(outside::startSecond(*m_program, {"magnet:?xt=urn:btih:" + hash}));
            expected << clipboardEvent(hash);
        }
        // This process's loop keeps reading both of them meanwhile.
        const bool ended = QTest::qWaitFor([&] {
            return std::all_of(starts.begin(), starts.end(),
                               [](const auto &p) { return p->state() == QProcess::NotRunning; });
        }, 60000);
        for (const auto &start : starts) {
            QVERIFY2(ended, qPrintable(QStringLiteral("round %1: a second start still runs after 60 s; its output: %2; "
                                                      "the instance's: %3")
                                           .arg(round)
                                           .arg(QString::fromUtf8(start->readAllStandardError()),
                                                m_program->lastLines(30))));
            QCOMPARE(start->exitStatus(), QProcess::NormalExit);
            QCOMPARE(start->exitCode(), 1);
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin).size(), expected.size(), 60000);
    QStringList heard = outsideMessages(*m_standin);
    heard.sort();
    expected.sort();
    QCOMPARE(heard, expected);
}

// Three starts at the same moment with no instance running yet: whichever
// takes the single-instance lock first is the instance, whatever order they
// were given in, and stays; the other two hand over to it and end in time.
// What the two with an argument carried is heard once the site is there.
void TestOutsideLimits::simultaneousStartsWithoutAnInstance()
{
    QCOMPARE(m_program->quit(), 0);
    m_program.reset();
    QStringList expected;
    for (int round = 0; round < 4; ++round) {
        ProgramRun::Options options;
        options.wsPort = freePort();
        options.spinEventLoop = true;
        auto program = std::make_unique<ProgramRun>(*m_standin, options);
        program->start();
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < 2; ++i) {
            const QString hash = QStringLiteral("5%1%2").arg(round).arg(i);
            starts.push_back(outside::startSecond(*program, {"magnet:?xt=urn:btih:" + hash}));
            expected << clipboardEvent(hash);
        }
        const auto running = [&] {
            int count = program->pid() > 0 ? 1 : 0;
            for (const auto &start : starts)
                count += start->state() != QProcess::NotRunning ? 1 : 0;
            return count;
        };
        QVERIFY2(QTest::qWaitFor([&] { return running() == 1; }, 60000),
                 qPrintable(QStringLiteral("round %1: %2 of the three starts still run after 60 s")
                                .arg(round)
                                .arg(running())));
        // The others handed over and ended with 1.
        QProcess *instance = nullptr;
        for (const auto &start : starts) {
            if (start->state() != QProcess::NotRunning) {
                instance = start.get();
                continue;
            }
            QCOMPARE(start->exitStatus(), QProcess::NormalExit);
            QCOMPARE(start->exitCode(), 1);
        }
        qDebug() << "round" << round << "instance:" << (instance ? "a start with an argument" : "the one given first");
        QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin).size(), expected.size(), 150000);
        QStringList heard = outsideMessages(*m_standin);
        heard.sort();
        QStringList sorted = expected;
        sorted.sort();
        QCOMPARE(heard, sorted);
        if (instance) {
            ::kill(pid_t(instance->processId()), SIGTERM);
            QVERIFY(instance->waitForFinished(60000));
            QCOMPARE(instance->exitCode(), 0);
        } else {
            QCOMPARE(program->quit(), 0);
        }
    }
}

QTEST_MAIN(TestOutsideLimits)
#include "tst_outsidelimits.moc"
