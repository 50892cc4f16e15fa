#pragma once
// What the outside-input tests share: starting a second instance, a
// WebSocket client that keeps what it hears, and what the stand-in's page
// heard from outside input.
#include "programrun.h"
#include "standinprocess.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QWebSocket>
#include <QtTest>

#include <memory>

namespace outside {

inline const QString kProgram = ProgramRun::defaultProgram();
inline const QString kReceived = QStringLiteral("{\"status\":\"received\"}");

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs the program a second time with one argument; it hands over and ends.
inline int secondStart(const ProgramRun &first, const QStringList &arguments)
{
    QProcess second;
    second.setProcessEnvironment(first.environment());
    second.setWorkingDirectory(QFileInfo(kProgram).absolutePath());
    second.start(kProgram, arguments);
    if (!second.waitForFinished(60000))
        return -2;
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

// Starts a second start without waiting for it; the caller's event loop
// reads its output.
inline std::unique_ptr<QProcess> startSecond(const ProgramRun &first, const QStringList &arguments)
{
    auto second = std::make_unique<QProcess>();
    second->setProcessEnvironment(first.environment());
    second->setWorkingDirectory(QFileInfo(kProgram).absolutePath());
    second->start(kProgram, arguments);
    return second;
}

// What the page heard from outside input, in order, as "signal:argument".
inline QStringList outsideMessages(const StandinProcess &standin)
{
    QStringList heard;
    for (const QJsonValue &value : standin.pageLog()) {
        const QJsonObject e = value.toObject();
        if (e.value("event").toString() != "signal")
            continue;
        const QString signal = e.value("signal").toString();
        const QString arg = e.value("args").toArray().at(0).toString();
        if (signal == "toTarnovelleInfo" || signal == "toMagnetFile"
            || (signal == "toWebString" && arg.contains("\"event\":\"clipboard\"")))
            heard << signal + ":" + arg;
    }
    return heard;
}

// The texts "bridge" reported to the page whose text starts with prefix.
inline QStringList bridgeReports(const StandinProcess &standin, const QString &prefix)
{
    QStringList reports;
    for (const QJsonValue &value : standin.pageLog()) {
        const QJsonObject e = value.toObject();
        const QString arg = e.value("args").toArray().at(0).toString();
        if (e.value("event") == "signal" && e.value("source") == "bridge" && e.value("signal") == "report_message"
            && arg.startsWith(prefix))
            reports << arg;
    }
    return reports;
}

inline bool routeSeen(const StandinProcess &standin, const QString &route, int atLeast = 1)
{
    int seen = 0;
    for (const QJsonValue &value : standin.pageLog()) {
        const QJsonObject e = value.toObject();
        if (e.value("event") == "route" && e.value("name") == route)
            ++seen;
    }
    return seen >= atLeast;
}

inline bool pageCommand(const StandinProcess &standin, const QJsonArray &actions)
{
    int status = 0;
    standin.httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", actions}}).toJson(), &status);
    return status == 200;
}

inline QString clipboardEvent(const QString &hash)
{
    return "toWebString:{\"event\":\"clipboard\",\"value\":\"" + hash + "\"}";
}

inline QString report(const QString &url, const QString &title, const QString &type)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"url", url}, {"title", title}, {"type", type}}).toJson(QJsonDocument::Compact));
}

inline QString pageReport(const QString &source, const QString &url, const QString &title, const QString &type)
{
    return "toTarnovelleInfo:{\"source\":\"" + source + "\",\"title\":\"" + title + "\",\"type\":\"" + type
           + "\",\"url\":\"" + url + "\"}";
}

// ASan keeps freed memory in quarantine, so a process built with it grows
// without leaking: memory bounds are checked by the ordinary build only.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryMeasurable = false;
#else
inline constexpr bool kMemoryMeasurable = true;
#endif

inline qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A WebSocket client that keeps every text it receives.
class WsClient : public QObject
{
public:
    WsClient()
    {
        connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &t) { texts << t; });
        connect(&socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &) { ++binaries; });
    }
    bool open(quint16 port)
    {
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 20000);
    }
    bool allReceived() const { return texts.count(kReceived) == texts.size(); }

    QWebSocket socket;
    QStringList texts;
    int binaries = 0;
};

// Starts the program on a free WebSocket port (talked to from this process's
// event loop) and waits until its page is on the index route; null if not.
inline std::unique_ptr<ProgramRun> startAtIndex(const StandinProcess &standin, const QStringList &arguments = {})
{
    ProgramRun::Options options;
    options.wsPort = freePort();
    options.spinEventLoop = true;
    auto program = std::make_unique<ProgramRun>(standin, options);
    program->start(arguments);
    // Generous: a sanitizer build on a busy machine starts slowly.
    // At the index and heard: input sent before the site's document has
    // joined is held, and a flood of it is cut to the held bound.
    if (!program->waitForOutput("currentUrl 进入主页面", 150000)
        || !QTest::qWaitFor([&] { return routeSeen(standin, "/index"); }, 30000)
        || !program->waitForOutput("PageChannelGate: own document joined", 30000)) {
        qWarning() << program->output().right(3000);
        return nullptr;
    }
    return program;
}

} // namespace outside
