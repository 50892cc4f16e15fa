#include "lookuprelay.h"

#include <QNetworkProxyFactory>
#include <QTcpSocket>
#include <QtEndian>

struct LookupRelay::Link
{
    enum Stage { Greeting, Request, Waiting, Connecting, Relaying, Refused };
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    QByteArray pending;
    Stage stage = Greeting;
    quint16 port = 0;
    bool upstreamGone = false; // the server closed while the relay was silent
};

namespace {

// The relay for the one name, direct for everything else.
class OneNameFactory : public QNetworkProxyFactory
{
public:
    OneNameFactory(QString name, quint16 port) : m_name(std::move(name)), m_port(port) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        if (query.peerHostName().compare(m_name, Qt::CaseInsensitive) == 0)
            return {QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), m_port)};
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }

private:
    const QString m_name;
    const quint16 m_port;
};

// SOCKS5 reply codes.
constexpr char Succeeded = 0x00;
constexpr char HostUnreachable = 0x04;
constexpr char ConnectionRefused = 0x05;
constexpr char CommandNotSupported = 0x07;

} // namespace

LookupRelay::LookupRelay(const QString &name, QObject *parent) : QObject(parent), m_name(name)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LookupRelay::onNewConnection);
}

LookupRelay::~LookupRelay()
{
    for (Link *link : std::as_const(m_links)) {
        delete link->client.data();
        delete link->upstream.data();
        delete link;
    }
}

bool LookupRelay::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void LookupRelay::install()
{
    QNetworkProxyFactory::setApplicationProxyFactory(new OneNameFactory(m_name, m_server.serverPort()));
}

void LookupRelay::uninstall()
{
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
}

void LookupRelay::setSilent(bool on)
{
    m_silent = on;
    if (on)
        return;
    const QList<Link *> links = m_links;
    for (Link *link : links) {
        if (link->stage == Link::Waiting)
            connectUpstream(link);
        else
            pump(link);
        if (link->upstreamGone)
            drop(link, false);
    }
}

void LookupRelay::cutAll()
{
    const QList<Link *> links = m_links;
    for (Link *link : links)
        drop(link, true);
}

void LookupRelay::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *link = new Link;
        link->client = socket;
        m_links << link;
        connect(socket, &QTcpSocket::readyRead, this, [this, link] { onClientData(link); });
        connect(socket, &QTcpSocket::disconnected, this, [this, link] { drop(link, true); });
    }
}

void LookupRelay::onClientData(Link *link)
{
    if (link->stage == Link::Relaying) {
        pump(link);
        return;
    }
    if (link->stage == Link::Refused) {
        link->client->readAll();
        return;
    }
    link->pending += link->client->readAll();
    QByteArray &in = link->pending;
    if (link->stage == Link::Greeting) {
        if (in.size() < 2 || in.size() < 2 + quint8(in.at(1)))
            return;
        in.remove(0, 2 + quint8(in.at(1)));
        link->client->write(QByteArray("\x05\x00", 2)); // no authentication
        link->stage = Link::Request;
    }
    if (link->stage != Link::Request || in.size() < 5)
        return;
    const char command = in.at(1);
    const char type = in.at(3);
    QString host;
    qsizetype used = 0;
    if (type == 0x03) {
        const int length = quint8(in.at(4));
        if (in.size() < 5 + length + 2)
            return;
        host = QString::fromLatin1(in.mid(5, length));
        used = 5 + length;
    } else if (type == 0x01) {
        if (in.size() < 4 + 4 + 2)
            return;
        host = QStringLiteral("%1.%2.%3.%4")
                   .arg(quint8(in.at(4)))
                   .arg(quint8(in.at(5)))
                   .arg(quint8(in.at(6)))
                   .arg(quint8(in.at(7)));
        used = 8;
    } else {
        answer(link, CommandNotSupported);
        drop(link, false);
        return;
    }
    link->port = qFromBigEndian<quint16>(in.constData() + used);
    in.remove(0, used + 2);
    if (command != 0x01) {
        answer(link, CommandNotSupported);
        drop(link, false);
        return;
    }
    ++m_asked;
    const bool ours = host.compare(m_name, Qt::CaseInsensitive) == 0 || host == QLatin1String("127.0.0.1");
    if (!ours || !m_resolving) {
        ++m_unknown;
        answer(link, HostUnreachable);
        refuse(link);
        return;
    }
    link->stage = Link::Waiting;
    if (!m_silent)
        connectUpstream(link);
}

void LookupRelay::connectUpstream(Link *link)
{
    link->stage = Link::Connecting;
    auto *up = new QTcpSocket(this);
    link->upstream = up;
    connect(up, &QTcpSocket::connected, this, [this, link] {
        answer(link, Succeeded);
        link->stage = Link::Relaying;
        if (!link->pending.isEmpty()) {
            link->upstream->write(link->pending);
            link->pending.clear();
        }
        pump(link);
    });
    connect(up, &QTcpSocket::readyRead, this, [this, link] { pump(link); });
    connect(up, &QTcpSocket::errorOccurred, this, [this, link](QAbstractSocket::SocketError error) {
        if (link->stage == Link::Connecting) {
            answer(link, error == QAbstractSocket::ConnectionRefusedError ? ConnectionRefused : HostUnreachable);
            refuse(link);
        }
    });
    connect(up, &QTcpSocket::disconnected, this, [this, link] {
        if (m_silent) {
            link->upstreamGone = true; // its bytes go on when the silence ends
            return;
        }
        pump(link);
        drop(link, false);
    });
    up->connectToHost(QHostAddress::LocalHost, link->port);
}

void LookupRelay::refuse(Link *link)
{
    // Left for the client to close: a refusal followed at once by the end
    // of the connection leaves Qt's request waiting instead of failing.
    link->stage = Link::Refused;
    if (link->upstream) {
        link->upstream->disconnect(this);
        link->upstream->deleteLater();
        link->upstream = nullptr;
    }
}

void LookupRelay::answer(Link *link, char code)
{
    if (!link->client)
        return;
    QByteArray reply("\x05", 1);
    reply += code;
    reply += QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
    link->client->write(reply);
}

void LookupRelay::pump(Link *link)
{
    if (m_silent || link->stage != Link::Relaying || !link->client || !link->upstream)
        return;
    if (link->client->bytesAvailable() > 0)
        link->upstream->write(link->client->readAll());
    if (link->upstream->bytesAvailable() > 0)
        link->client->write(link->upstream->readAll());
}

void LookupRelay::drop(Link *link, bool cut)
{
    if (!m_links.removeOne(link))
        return;
    // Closed after what was written to it, or, cut, at once.
    for (QTcpSocket *socket : {link->client.data(), link->upstream.data()}) {
        if (!socket)
            continue;
        socket->disconnect(this);
        if (cut)
            socket->abort();
        else
            socket->disconnectFromHost();
        socket->deleteLater();
    }
    delete link;
}
