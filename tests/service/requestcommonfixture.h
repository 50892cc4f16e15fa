// Shared by the API client's test programs: the stand-in service, every debug
// line the client writes, and the endpoints as a test drives them.
#pragma once

#include "globals.h"
#include "logtext.h"
#include "records.h"
#include "replyfields.h"
#include "requestcommon.h"
#include "standinprocess.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

// Every debug line the client writes, for the lines the handlers promise.
extern QStringList g_log;
bool logged(const QString &start);
bool waitForLog(const QString &start, int timeoutMs = 15000);

QJsonObject parseObject(const QByteArray &json);
QString headerValue(const QJsonObject &headers, const QString &name);

inline const QString Token = QStringLiteral("tok-123");
inline const QString Uid = QStringLiteral("u-9");
inline const QString Fid = QStringLiteral("f-42");
inline const QString Phone = QStringLiteral("13800000000");
inline const QString Path = QStringLiteral("/电影/剧集");

// One asynchronous endpoint as a test drives it.
struct Endpoint
{
    QString requestType;
    std::function<void(RequestCommon *)> call;
    const char *signal = nullptr; // SIGNAL() of its answer, if any
};

Endpoint endpoint(const QString &name);

QStringList fidsOf(const QList<PlaylistItem> &items);
QString currentFlagsOf(const QList<PlaylistItem> &items);

class RequestCommonFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

protected:
    void restoreGlobals();

    StandinProcess m_standin;
    QString m_defaults[5]; // clip sign and the four badges as the program starts
};
