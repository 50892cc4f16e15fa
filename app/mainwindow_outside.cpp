// The main window's outside input: second starts on the local socket, the WebSocket, the clipboard.
#include "mainwindow.h"

#include "clipboardwatcher.h"
#include "coalescedaction.h"
#include "core.h"
#include "downloadbridge.h"
#include "logtext.h"
#include "outsideinput.h"
#include "pathrules.h"
#include "requestcommon.h"
#include "websocketgate.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

// Bursts of outside input raise the window at most this often.
constexpr int RaiseIntervalMs = 500;

} // namespace

bool MainWindow::isWindowsFilePath(const QString &text)
{
    return platform::isLocalFilePath(text);
}

QString MainWindow::readFileToBase64(const QString &filePath)
{
    return OutsideInput::readFileToBase64(filePath);
}

void MainWindow::sendFileToPage(const QString &filePath)
{
    emit Core::instance()->toMagnetFile(readFileToBase64(filePath));
}

void MainWindow::handleConnection()
{
    qDebug() << "localServer handleConnection";
    QLocalSocket *socket = m_localServer->nextPendingConnection();
    if (!socket)
        return;
    if (m_localMessages.size() >= LocalMessageReader::MaxConnections) {
        qWarning() << "localServer connection refused, already" << m_localMessages.size() << "open";
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Each message is acted on once it is complete and its sender has
    // acknowledged the confirmation; nothing else a sender leaves is.
    m_localMessages.insert(socket, LocalMessageReader());
    connect(socket, &QLocalSocket::readyRead, this, &MainWindow::recv_data);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        socket->deleteLater();
        if (!m_localMessages.contains(socket))
            return;
        LocalMessageReader reader = m_localMessages.take(socket);
        reader.append(socket->readAll());
        for (const QByteArray &message : reader.takeAcknowledged())
            handleLocalMessage(message);
        if (reader.unacknowledged() > 0) {
            // Its sender stopped waiting before our confirmation reached it
            // (this instance was stopped or too busy) and told its user so.
            qWarning() << "localServer:" << reader.unacknowledged()
                       << "message(s) not acted on, the second start gave up waiting for this instance";
        }
        const qsizetype unfinished = reader.finish().size();
        if (unfinished > 0) {
            // Never confirmed, so its sender cannot know whether it was taken.
            qWarning() << "localServer: an unfinished message of" << unfinished
                       << "bytes not acted on, its sender left without ending it";
        }
    });
    qDebug() << "localServer do";
}

void MainWindow::recv_data()
{
    qDebug() << "recv_data start";
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket || !m_localMessages.contains(socket))
        return;
    LocalMessageReader &reader = m_localMessages[socket];
    const QList<QByteArray> messages = reader.append(socket->readAll());
    if (reader.overflowed()) {
        qWarning() << "recv_data: message longer than" << LocalMessageReader::MaxMessageBytes
                   << "bytes, connection dropped";
        m_localMessages.remove(socket);
        socket->abort();
        return;
    }
    // The sender answers this if it still waits; only then is the message
    // acted on.
    if (!messages.isEmpty())
        socket->write(QByteArray(messages.size(), LocalMessageReader::Confirmation));
    for (const QByteArray &message : reader.takeAcknowledged())
        handleLocalMessage(message);
}

void MainWindow::handleLocalMessage(const QByteArray &data)
{
    showNormal();
    raise();
    if (data.size() <= OutsideInput::MaxLoggedCharacters)
        qDebug() << "rcv_data:" << data;
    else
        qDebug().noquote() << "rcv_data:" << logtext::message(QString::fromUtf8(data));
    if (data != "SHOW_WINDOW")
        inputMessage(QString::fromUtf8(data));
}

void MainWindow::inputMessage(QString input)
{
    handleOutsideInput(input, InputRoad::UserAction);
}

void MainWindow::handleOutsideInput(const QString &input, InputRoad road, bool logged)
{
    const auto shown = [road](const QString &text) {
        return road == InputRoad::Copied ? logtext::copied(text, "copied input") : logtext::message(text);
    };
    if (logged)
        qDebug() << "inputMessage:" << shown(input);
    const OutsideInput parsed = OutsideInput::parse(input);
    if (logged) {
        for (const QString &note : parsed.notes)
            qDebug().noquote() << note;
    }
    const bool forPage = parsed.kind == OutsideInput::Magnet || parsed.kind == OutsideInput::Report
                         || (parsed.kind == OutsideInput::LocalFile && road == InputRoad::UserAction);
    if (forPage && (!m_pageReady || !pageListening())) {
        // Before the page is there, or while no document of the site hears
        // it, a signal to it would be lost.
        holdOutsideInput(input, road, logged);
        return;
    }
    switch (parsed.kind) {
    case OutsideInput::MagnetWithoutHash:
        return;
    case OutsideInput::Magnet: {
        const QString webstr = RequestCommon::clipboard_event_json(parsed.hash);
        if (logged) {
            qDebug().noquote() << "inputMessage It's a magnet link:" << shown(input);
            sendWebString(webstr);
        } else {
            emit Core::instance()->toWebString(webstr);
        }
        sentToPage(heldItem(input, road));
        bringToFront();
        return;
    }
    case OutsideInput::LocalFile:
        if (road != InputRoad::UserAction) {
            // Any web page can open the WebSocket or fill the clipboard.
            if (logged)
                qWarning() << "inputMessage: local path from a web-reachable road, not read:" << shown(input);
            return;
        }
        sendFileToPage(input);
        sentToPage(heldItem(input, road));
        showMinimized();
        showNormal();
        activateWindow();
        return;
    case OutsideInput::Unrecognised:
        if (logged) {
            qDebug() << "Invalid or unrecognized message format";
            qDebug() << "Input was:" << shown(input);
            qDebug() << "Parsed reportData is empty or missing required fields";
        }
        return;
    case OutsideInput::Report:
        break;
    }

    if (logged) {
        qDebug() << "Extracted report data:";
        qDebug().noquote() << "URL:" << shown(parsed.report.value(QLatin1String("url")).toString());
        qDebug().noquote() << "Title:" << shown(parsed.report.value(QLatin1String("title")).toString());
        qDebug().noquote() << "Type:" << shown(parsed.report.value(QLatin1String("type")).toString());
    }
    if (OutsideInput::pageCanTakeReport(last_web_url)) {
        emit Core::instance()->toTarnovelleInfo(parsed.message);
        sentToPage(heldItem(input, road));
        if (logged)
            qDebug() << "inputMessage 发送给web端 this->last_web_url=" << logtext::cut(last_web_url);
    } else {
        holdOutsideInput(input, road, logged);
    }
    bringToFront();
}

HeldInput::Item MainWindow::heldItem(const QString &input, InputRoad road)
{
    HeldInput::Item item;
    item.text = input;
    item.fromUserAction = road == InputRoad::UserAction;
    item.copied = road == InputRoad::Copied;
    return item;
}

void MainWindow::holdOutsideInput(const QString &input, InputRoad road, bool logged)
{
    // The raw text: it is parsed again when the index page is reached. A
    // drop it causes is logged whatever the budget of its road.
    input_message.hold(input, road == InputRoad::UserAction, road == InputRoad::Copied);
    if (logged)
        qDebug() << "inputMessage 赋值给input_message this->last_web_url=" << logtext::cut(last_web_url);
}

void MainWindow::bringToFront()
{
    if (!m_raise)
        m_raise = new CoalescedAction(RaiseIntervalMs, [this] { raiseToFront(); }, this);
    m_raise->request();
}

void MainWindow::raiseToFront()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    show();
    setWindowFlags(windowFlags() & ~Qt::WindowStaysOnTopHint);
    show();
    activateWindow();
    raise();
}

void MainWindow::onNewWebSocketConnection()
{
    QWebSocket *socket = m_webSocketServer->nextPendingConnection();
    if (!socket)
        return;
    connect(socket, &QWebSocket::disconnected, this, &MainWindow::webSocketDisconnected);
    if (m_webSocketGate)
        m_webSocketGate->watch(socket);
    m_webSocketClients.append(socket);
    qDebug() << "New WebSocket connection from:" << socket->peerAddress().toString();
}

void MainWindow::processWebSocketMessage(QWebSocket *client, QString message)
{
    QPointer<QWebSocket> socket = client;
    if (!socket)
        return;
    // Any web page can flood this: past a few messages, they are counted.
    const bool logged = !m_webSocketGate || m_webSocketGate->logInFull(socket);
    if (logged)
        qDebug() << "Received WebSocket message:" << logtext::message(message);
    handleOutsideInput(message, InputRoad::WebReachable, logged);
    if (socket)
        socket->sendTextMessage(QStringLiteral("{\"status\":\"received\"}"));
}

void MainWindow::webSocketDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    qDebug() << "WebSocket disconnected:" << socket->peerAddress().toString();
    m_webSocketClients.removeAll(socket);
    socket->deleteLater();
}

void MainWindow::setClipboard()
{
    if (m_clipboardWatcher && m_clipboardWatcher->isRunning()) {
        qDebug() << "setClipboard timer 已经启动，跳过";
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        qDebug() << "setClipboard clipboard 获取失败";
        return;
    }
    if (!m_clipboardWatcher) {
        m_clipboardWatcher = new ClipboardWatcher(this);
        connect(m_clipboardWatcher, &ClipboardWatcher::magnetFound, this, [this](const QString &hash) {
            if (!m_pageReady || !pageListening()) {
                // As a magnet from any other road: held until a site document hears it.
                holdOutsideInput(QStringLiteral("magnet:?xt=urn:btih:") + hash, InputRoad::Copied);
                return;
            }
            const QString webstr = RequestCommon::clipboard_event_json(hash);
            sendWebString(webstr);
            sentToPage(heldItem(QStringLiteral("magnet:?xt=urn:btih:") + hash, InputRoad::Copied));
            showMinimized();
            showNormal();
            activateWindow();
        });
        connect(m_clipboardWatcher, &ClipboardWatcher::keywordFound, this, [this](const QString &, const QString &url) {
            if (m_loginStatus) {
                qDebug() << "Clipboard 前端页面显示";
                showMinimized();
                activateWindow();
                setVisible(true);
                showNormal();
                raise();
            }
            slot_openurl(url);
        });
        connect(m_clipboardWatcher, &ClipboardWatcher::otherText, this, [this](const QString &message) {
            if (m_downbridge)
                emit m_downbridge->report_message(message);
        });
        connect(m_clipboardWatcher, &ClipboardWatcher::prefixedInput, this,
                [this](const QString &text) { handleOutsideInput(text, InputRoad::Copied); });
    }
    m_clipboardWatcher->start(clipboard);
}
