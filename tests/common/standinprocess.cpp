#include "standinprocess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

namespace {

// Runs a local event loop until the reply finishes or 15 s pass. On a time-out the status reads 0
// and the data is whatever had arrived, so callers see a non-200 status or JSON that does not
// parse.
QByteArray blockingRequest(const QString &verb, const QString &url, const QByteArray &body, int *status)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = manager.sendCustomRequest(request, verb.toLatin1(), body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray data = reply->readAll();
    reply->deleteLater();
    return data;
}

} // namespace

StandinProcess::~StandinProcess()
{
    stop();
}

bool StandinProcess::start(const QString &mediaDir, int timeoutMs)
{
    // Port 0 lets the server pick a free port, which startScript reads back from the announcement.
    QStringList args{QStringLiteral("--port"), QStringLiteral("0")};
    if (!mediaDir.isEmpty())
        args << QStringLiteral("--media") << mediaDir;
    return startScript(QStringLiteral(QUENLORA_SOURCE_DIR "/tools/standin/standin.py"), args, timeoutMs);
}

bool StandinProcess::startScript(const QString &script, const QStringList &args, int timeoutMs)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + args);
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Waits in 100 ms steps for a whole line, within the same timeout. If none comes, readLine
    // gives an empty string and the match below fails.
    while (!m_process.canReadLine() && timer.elapsed() < timeoutMs)
        m_process.waitForReadyRead(100);
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    const auto match = QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:(\\d+)/)$")).match(line);
    if (!match.hasMatch())
        return false;
    m_baseUrl = match.captured(1);
    m_port = quint16(match.captured(2).toUInt());
    return true;
}

void StandinProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // terminate asks first; kill follows only if the child has not ended within 3 s.
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

QJsonArray StandinProcess::requests() const
{
    return QJsonDocument::fromJson(httpGet(QStringLiteral("/_ctl/requests"))).array();
}

QJsonArray StandinProcess::pageLog() const
{
    return QJsonDocument::fromJson(httpGet(QStringLiteral("/_ctl/page-log"))).array();
}

QStringList StandinProcess::askedRanges() const
{
    QStringList out;
    double lastTime = -1;
    for (const QJsonValue &v : requests()) {
        const QJsonObject o = v.toObject();
        if (o.value("kind").toString() != "media" || o.value("method").toString() != "GET")
            continue;
        const QString range = header(o, u"Range");
        const double time = o.value("time").toDouble();
        // A client's own asks again come after a pause or after bytes.
        const bool resent = !out.isEmpty() && out.last() == range && lastTime >= 0 && time - lastTime < 0.02;
        // Updated on every media GET, even a skipped one, so a run of quick repeats collapses into
        // one entry. For example, "bytes=0-" at 1.000 s and again at 1.010 s give one entry; a
        // third at 1.500 s gives a second.
        lastTime = time;
        if (!resent)
            out << range;
    }
    return out;
}

namespace {

// The (name, value) pairs of a recorded request: from "header_list" where the
// server kept the order, else from the "headers" object.
QList<QPair<QString, QString>> recordedHeaders(const QJsonObject &request)
{
    QList<QPair<QString, QString>> out;
    // When header_list is present it is used alone. The headers object is only the fallback, and
    // QJsonObject yields its keys in sorted order, not in the order they were sent.
    if (request.value("header_list").isArray()) {
        for (const QJsonValue &pair : request.value("header_list").toArray())
            out.append({pair.toArray().at(0).toString(), pair.toArray().at(1).toString()});
        return out;
    }
    const QJsonObject headers = request.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        out.append({it.key(), it.value().toString()});
    return out;
}

} // namespace

QString StandinProcess::header(const QJsonObject &request, QStringView name)
{
    // The first matching pair wins, so a repeated header yields its first value.
    for (const auto &pair : recordedHeaders(request))
        if (name.compare(pair.first, Qt::CaseInsensitive) == 0)
            return pair.second;
    return QString();
}

bool StandinProcess::hasHeader(const QJsonObject &request, QStringView name)
{
    for (const auto &pair : recordedHeaders(request))
        if (name.compare(pair.first, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList StandinProcess::headerNames(const QJsonObject &request)
{
    QStringList out;
    for (const auto &pair : recordedHeaders(request))
        out << pair.first.toLower();
    return out;
}

QJsonArray StandinProcess::apiRequests(const QString &requestType) const
{
    QJsonArray out;
    for (const QJsonValue &entry : requests()) {
        const QJsonObject o = entry.toObject();
        if (o.value("kind").toString() == "api" && o.value("body").toObject().value("request_type").toString() == requestType)
            out.append(o);
    }
    return out;
}

bool StandinProcess::setScenario(const QString &name, const QJsonObject &value)
{
    int status = 0;
    // An empty object goes out as JSON null, which clearScenario relies on to drop the behaviour.
    const QJsonObject body{{"name", name}, {"value", value.isEmpty() ? QJsonValue() : QJsonValue(value)}};
    httpPost(QStringLiteral("/_ctl/scenario"), QJsonDocument(body).toJson(QJsonDocument::Compact), &status);
    return status == 200;
}

bool StandinProcess::clearScenario(const QString &name)
{
    return setScenario(name, QJsonObject());
}

bool StandinProcess::reset()
{
    int status = 0;
    // A time-out in blockingRequest leaves status 0, so reset then returns false.
    httpPost(QStringLiteral("/_ctl/reset"), QByteArray("{}"), &status);
    return status == 200;
}

QByteArray StandinProcess::httpGet(const QString &path, int *status) const
{
    return blockingRequest(QStringLiteral("GET"), url(path), QByteArray(), status);
}

QByteArray StandinProcess::httpPost(const QString &path, const QByteArray &body, int *status) const
{
    return blockingRequest(QStringLiteral("POST"), url(path), body, status);
}
