#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// Starts tools/standin/standin.py on a free loopback port for one test and
// talks to its control endpoints. Stops it on destruction.
class StandinProcess
{
public:
    StandinProcess() = default;
    ~StandinProcess();

    // Starts the service; mediaDir is served under /media/ and /media-x/.
    bool start(const QString &mediaDir = QString(), int timeoutMs = 10000);
    // Starts another Python test server that announces itself the same way
    // ("listening on http://127.0.0.1:PORT/") and has the same control paths.
    bool startScript(const QString &script, const QStringList &args, int timeoutMs = 10000);
    void stop();

    // "http://127.0.0.1:PORT/" (with the trailing slash).
    QString baseUrl() const { return m_baseUrl; }
    QString url(const QString &path) const { return m_baseUrl + (path.startsWith('/') ? path.mid(1) : path); }
    quint16 port() const { return m_port; }

    // Every request the service has recorded so far (API bodies decrypted).
    QJsonArray requests() const;
    // What the stand-in's site page has recorded so far, in order.
    QJsonArray pageLog() const;
    // The Range header of every media GET so far, in order ("" for none). A
    // GET that Qt sent again by itself, at once, because the kept-alive
    // connection it chose had been closed by the server meanwhile, counts
    // once: the client asked once.
    QStringList askedRanges() const;
    // A header of one recorded request, by its name in any case: HTTP header
    // names are case-insensitive, and Qt 6.7 and later sends them in lower
    // case. Empty when the request had none; hasHeader tells the two apart.
    static QString header(const QJsonObject &request, QStringView name);
    static bool hasHeader(const QJsonObject &request, QStringView name);
    // The header names of one recorded request in the order sent, in lower
    // case (streamserver.py and the stand-in's media records keep the order).
    static QStringList headerNames(const QJsonObject &request);
    // Only the recorded API requests of the given request_type.
    QJsonArray apiRequests(const QString &requestType) const;
    // Switches a behaviour; an empty value clears it.
    bool setScenario(const QString &name, const QJsonObject &value);
    bool clearScenario(const QString &name);
    bool reset();

    // Blocking helpers for tests (short timeouts, loopback only).
    QByteArray httpGet(const QString &path, int *status = nullptr) const;
    QByteArray httpPost(const QString &path, const QByteArray &body, int *status = nullptr) const;

private:
    QProcess m_process;
    QString m_baseUrl;
    quint16 m_port = 0;
};
