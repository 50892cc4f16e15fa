#include "mainwindow.h"

#include "singleinstance.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScreen>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("奎诺拉"));
    setAttribute(Qt::WA_InputMethodEnabled, false);

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const int screenW = available.width();
    const int screenH = available.height();
    qDebug() << "MainWindow screenGeometry width=" << screenW << " height=" << screenH;
    const int w = int(screenW * 0.95);
    const int h = int(screenH * 0.94);
    resize(w, h);
    move((screenW - w) / 2, (screenH - h) / 4);

    const QString serverName = platform::SingleInstance::keyFor(QCoreApplication::applicationName());
    m_localServer = new QLocalServer();
    // Only the first instance gets here, so a socket file still on disk was
    // left by a killed instance and can go.
    QLocalServer::removeServer(serverName);
    if (m_localServer->listen(serverName)) {
        qDebug() << "localServer applicationName=" << serverName;
        connect(m_localServer, &QLocalServer::newConnection, this, &MainWindow::handleConnection);
    }
}

MainWindow::~MainWindow()
{
    qDebug() << "MainWindow::~MainWindow() ";
}

void MainWindow::resizeEvent(QResizeEvent *)
{
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing only hides the window; the tray menu quits the program.
    event->ignore();
    hide();
}

void MainWindow::handleConnection()
{
    qDebug() << "localServer handleConnection";
    QLocalSocket *socket = m_localServer->nextPendingConnection();
    if (!socket)
        return;
    // A message is everything one connection carries: a long argument can
    // arrive in several reads, so it is handled once the sender has gone.
    connect(socket, &QLocalSocket::readyRead, this, &MainWindow::recv_data);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        socket->deleteLater();
        const QByteArray data = m_localMessages.take(socket) + socket->readAll();
        if (!data.isEmpty())
            handleLocalMessage(data);
    });
    qDebug() << "localServer do";
}

void MainWindow::recv_data()
{
    qDebug() << "recv_data start";
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    m_localMessages[socket] += socket->readAll();
}

void MainWindow::handleLocalMessage(const QByteArray &data)
{
    showNormal();
    raise();
    qDebug() << "rcv_data:" << data;
    if (data != "SHOW_WINDOW")
        inputMessage(QString::fromUtf8(data));
}

void MainWindow::inputMessage(QString input)
{
    qDebug() << "inputMessage:" << input;
}
