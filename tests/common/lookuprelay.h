#pragma once
// A SOCKS5 relay on 127.0.0.1 through which the requests of this process to
// one host name reach a local server, so that a test decides what the
// network does: whether the name resolves (a resolver away answers "host
// not found"), whether the connections go silent (a link down), and when
// they are cut. Requests to every other host go direct. The name is passed
// on to the relay unresolved, so nothing outside 127.0.0.1 is asked.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

class LookupRelay : public QObject
{
    Q_OBJECT

public:
    // `name` resolves to 127.0.0.1 while resolving() is on.
    explicit LookupRelay(const QString &name, QObject *parent = nullptr);
    ~LookupRelay() override;

    bool listen();
    // Routes this process's requests for the name through the relay (the
    // application's proxy factory); uninstall() goes back to none.
    void install();
    static void uninstall();

    void setResolving(bool on) { m_resolving = on; }
    bool resolving() const { return m_resolving; }
    // Silent: no byte passes either way and new connections get no answer,
    // until it ends; then everything held goes on.
    void setSilent(bool on);
    // Cuts every connection that goes through the relay.
    void cutAll();
    // Connections asked for the name so far, and those refused as unknown.
    int asked() const { return m_asked; }
    int unknownAnswers() const { return m_unknown; }

private:
    struct Link;
    void onNewConnection();
    void onClientData(Link *link);
    void pump(Link *link);
    void connectUpstream(Link *link);
    void answer(Link *link, char code);
    void refuse(Link *link);
    void drop(Link *link, bool cut);

    QString m_name;
    QTcpServer m_server;
    QList<Link *> m_links;
    bool m_resolving = true;
    bool m_silent = false;
    int m_asked = 0;
    int m_unknown = 0;
};
