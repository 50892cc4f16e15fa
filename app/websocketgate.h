#pragma once
// Keeps the local WebSocket server within bounds that any local process or
// web page could otherwise pass: a fixed number of open connections (one
// more is dropped at once), a size limit for messages and frames (the
// connection that sends more is closed), a time limit for the handshake and
// for silence, and a limit for the bytes a peer leaves unread (answers to
// its pings it never reads), past which its connection is closed.
//
// The gate listens in the server's place and hands each accepted TCP
// connection to the server while there is room; connections that have not
// finished their handshake count too, since each holds a file descriptor.

#include "logbudget.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QWebSocket>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

class WebSocketGate : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxConnections = 64;
    static constexpr qint64 MaxMessageBytes = 1024 * 1024;
    static constexpr int IdleTimeoutMs = 60000;
    static constexpr int HandshakeTimeoutMs = 10000;
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;
    static constexpr int MessagesPerTurn = 8;
    // Messages received and not yet handed on; a peer that sends faster
    // than they are handled is closed past this.
    static constexpr qint64 MaxQueuedBytes = 8 * 1024 * 1024;
    // A connection asked to close that has not gone after this is cut.
    static constexpr int CloseGraceMs = 2000;
    // Messages of one connection logged in full per period; the rest are
    // counted (any web page can send thousands a second).
    static constexpr int LoggedMessagesPerPeriod = 5;
    static constexpr int LogPeriodMs = 10000;

    // A child of server: it goes when the server goes, and stops listening
    // when the server is closed.
    explicit WebSocketGate(QWebSocketServer *server);

    bool listen(const QHostAddress &address, quint16 port);
    quint16 serverPort() const;
    QString errorString() const;

    // Watches a connection the server has handed out: closed after
    // IdleTimeoutMs without a text or binary frame from its peer.
    void watch(QWebSocket *socket);
    int openConnections() const { return int(m_open.size()); }
    // Whether the handling of this message of a watched connection is logged
    // line by line; past a few a period, it is only counted, and the count
    // is logged when the period ends or the connection goes.
    bool logInFull(QWebSocket *socket);

signals:
    // A text message of a watched connection, handed on at most
    // MessagesPerTurn per connection in one pass of the event loop, so a
    // flood on one connection leaves room for the others and the window.
    void textMessage(QWebSocket *socket, QString message);

private:
    void enqueue(QWebSocket *socket, const QString &message);
    void handOn();

    void acceptPending();
    void forget(QTcpSocket *socket);

    QWebSocketServer *m_server;
    QTcpServer *m_tcpServer;
    QSet<QTcpSocket *> m_open;
    // Open and still in their handshake.
    QSet<QTcpSocket *> m_handshaking;
    struct Queue
    {
        QQueue<QString> messages;
        qint64 bytes = 0;
    };
    QHash<QWebSocket *, Queue> m_queues;
    QHash<QWebSocket *, LogBudget> m_logBudgets;
    QElapsedTimer m_clock;
    bool m_handOnScheduled = false;
};
