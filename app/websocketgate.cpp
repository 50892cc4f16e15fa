/*
 * Sits between a TCP listener and the WebSocket server: acceptPending admits raw connections under
 * the cap and hands them to the server, and watch must then be called for each WebSocket the
 * server produces. Text messages go through enqueue into per-socket queues that handOn drains a
 * few at a time on later event-loop passes. m_open and m_handshaking hold raw sockets until they
 * disconnect or are destroyed; m_queues and m_logBudgets are keyed by WebSocket and cleared when
 * it is destroyed.
 */
#include "websocketgate.h"

#include <QDebug>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

WebSocketGate::WebSocketGate(QWebSocketServer *server)
    : QObject(server), m_server(server), m_tcpServer(new QTcpServer(this))
{
    m_clock.start();
    m_server->setHandshakeTimeout(HandshakeTimeoutMs);
    connect(m_tcpServer, &QTcpServer::newConnection, this, &WebSocketGate::acceptPending);
    connect(m_server, &QWebSocketServer::closed, m_tcpServer, &QTcpServer::close);
}

bool WebSocketGate::listen(const QHostAddress &address, quint16 port)
{
    return m_tcpServer->listen(address, port);
}

quint16 WebSocketGate::serverPort() const
{
    return m_tcpServer->serverPort();
}

QString WebSocketGate::errorString() const
{
    return m_tcpServer->errorString();
}

void WebSocketGate::acceptPending()
{
    // Drains every pending connection in one call; a refused one is aborted and deleted without
    // entering m_open, so with MaxConnections 64 the 65th is dropped until one of the 64 goes.
    while (QTcpSocket *socket = m_tcpServer->nextPendingConnection()) {
        if (m_open.size() >= MaxConnections) {
            qWarning() << "WebSocket connection refused, already" << m_open.size() << "open:"
                       << socket->peerAddress().toString();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_open.insert(socket);
        // Counted until the connection is gone, whichever way it goes:
        // refused handshake, handshake time-out, close, or its WebSocket
        // deleted.
        connect(socket, &QAbstractSocket::stateChanged, this, [this, socket](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState)
                forget(socket);
        });
        // Destruction forgets it too, for a socket deleted without passing through
        // UnconnectedState; removing from a QSet twice does no harm.
        connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
        // The server's own handshake limit covers only connections it
        // accepts itself.
        m_handshaking.insert(socket);
        // The timer is the socket's child, so it never fires after the socket is deleted, and it
        // does nothing once watch has taken the socket out of m_handshaking.
        QTimer::singleShot(HandshakeTimeoutMs, socket, [this, socket] {
            if (!m_handshaking.contains(socket))
                return;
            qWarning() << "WebSocket handshake not finished in time, closing:" << socket->peerAddress().toString();
            socket->abort();
            socket->deleteLater();
        });
        // Checked before each read is handled: what the peer left unread
        // (answers to its pings included) stays bounded.
        connect(socket, &QIODevice::readyRead, socket, [socket] {
            if (socket->bytesToWrite() <= MaxUnsentBytes)
                return;
            qWarning() << "WebSocket peer reads nothing back," << socket->bytesToWrite()
                       << "bytes unsent, closing:" << socket->peerAddress().toString();
            socket->abort();
        });
        m_server->handleConnection(socket);
    }
}

void WebSocketGate::forget(QTcpSocket *socket)
{
    m_open.remove(socket);
    m_handshaking.remove(socket);
}

void WebSocketGate::watch(QWebSocket *socket)
{
    // Its handshake is done: the connection it came on is the one from the
    // same peer address and port.
    for (auto it = m_handshaking.begin(); it != m_handshaking.end(); ++it) {
        if ((*it)->peerPort() == socket->peerPort() && (*it)->peerAddress() == socket->peerAddress()) {
            m_handshaking.erase(it);
            break;
        }
    }
    // Set before control returns to the event loop, so before its first frame
    // is read. Qt closes the connection of a peer that sends more.
    socket->setMaxAllowedIncomingMessageSize(MaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(MaxMessageBytes);
    // The idle timer is the socket's child and restarts on each text or binary frame; with
    // IdleTimeoutMs 60000, a peer silent for a minute gets a going-away close.
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(IdleTimeoutMs);
    const auto active = [idle] { idle->start(); };
    connect(socket, &QWebSocket::textFrameReceived, idle, active);
    connect(socket, &QWebSocket::binaryFrameReceived, idle, active);
    connect(idle, &QTimer::timeout, socket, [socket] {
        qDebug() << "WebSocket idle, closing:" << socket->peerAddress().toString();
        socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("idle"));
    });
    // A peer that does not answer the closing handshake (after an idle or an
    // oversized message) is cut, so its connection does not linger.
    connect(socket, &QWebSocket::stateChanged, socket, [socket](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::ClosingState)
            return;
        // The grace timer is the socket's child, so it goes if the socket is deleted first; after
        // CloseGraceMs 2000 a socket not yet unconnected is aborted.
        QTimer::singleShot(CloseGraceMs, socket, [socket] {
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->abort();
        });
    });
    idle->start();

    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &message) { enqueue(socket, message); });
    // Built now, because the destroyed handler runs when the QWebSocket part is already gone and
    // its address can no longer be asked.
    const QString peer = socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort());
    connect(socket, &QObject::destroyed, this, [this, socket, peer] {
        m_queues.remove(socket);
        const auto budget = m_logBudgets.find(socket);
        if (budget == m_logBudgets.end())
            return;
        // A count left from the current period is logged here, since no later turn will report it.
        if (const qint64 counted = budget->takeCounted())
            qDebug().noquote() << "WebSocket" << peer << "closed;" << counted << "more messages were not logged";
        m_logBudgets.erase(budget);
    });
}

bool WebSocketGate::logInFull(QWebSocket *socket)
{
    auto budget = m_logBudgets.find(socket);
    // Each watched socket gets its budget on its first logged message: LoggedMessagesPerPeriod 5
    // per LogPeriodMs 10000.
    if (budget == m_logBudgets.end())
        budget = m_logBudgets.insert(socket, LogBudget(LoggedMessagesPerPeriod, LogPeriodMs));
    const LogBudget::Turn turn = budget->take(m_clock.elapsed());
    const QString peer = socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort());
    if (turn.countedBefore > 0)
        qDebug().noquote() << "WebSocket" << peer << turn.countedBefore << "more messages were not logged one by one";
    if (turn.firstCounted)
        qDebug().noquote() << "WebSocket" << peer << "sends more than" << LoggedMessagesPerPeriod << "messages in"
                           << LogPeriodMs / 1000 << "s; the rest are counted, not logged";
    return turn.inFull;
}

void WebSocketGate::enqueue(QWebSocket *socket, const QString &message)
{
    Queue &queue = m_queues[socket];
    queue.messages.enqueue(message);
    // QString::size counts UTF-16 units, not encoded bytes, so MaxQueuedBytes allows about 8
    // million characters queued per socket.
    queue.bytes += message.size();
    if (queue.bytes > MaxQueuedBytes) {
        qWarning() << "WebSocket peer sends faster than it is served, closing:" << socket->peerAddress().toString();
        m_queues.remove(socket);
        socket->abort();
        return;
    }
    // One pending handOn serves every socket; the flag keeps a flood from scheduling a timer per
    // message.
    if (!m_handOnScheduled) {
        m_handOnScheduled = true;
        QTimer::singleShot(0, this, &WebSocketGate::handOn);
    }
}

void WebSocketGate::handOn()
{
    m_handOnScheduled = false;
    // A handler may close connections: work on a copy of the current ones.
    const QList<QWebSocket *> sockets = m_queues.keys();
    for (QWebSocket *socket : sockets) {
        for (int i = 0; i < MessagesPerTurn; ++i) {
            // Looked up again each round because an emitted handler may abort the socket or
            // enqueue more; a queue removed meanwhile ends that socket's round.
            auto it = m_queues.find(socket);
            if (it == m_queues.end() || it->messages.isEmpty())
                break;
            const QString message = it->messages.dequeue();
            it->bytes -= message.size();
            emit textMessage(socket, message);
        }
    }
    // Empty queues are removed so m_queues holds only sockets with work; with MessagesPerTurn 8, a
    // socket with 20 queued messages keeps its entry for three passes (8, 8, 4).
    for (auto it = m_queues.begin(); it != m_queues.end();) {
        if (it->messages.isEmpty()) {
            it = m_queues.erase(it);
        } else {
            ++it;
        }
    }
    if (!m_queues.isEmpty() && !m_handOnScheduled) {
        m_handOnScheduled = true;
        QTimer::singleShot(0, this, &WebSocketGate::handOn);
    }
}
