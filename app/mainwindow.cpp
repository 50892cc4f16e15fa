#include "mainwindow.h"

#include "core.h"
#include "dbutils.h"
#include "downloadbridge.h"
#include "downloadmanage.h"
#include "floatingwindow.h"
#include "globals.h"
#include "requestcommon.h"
#include "singleinstance.h"
#include "webpage.h"
#include "webview.h"
#include "windowplacement.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebSocketServer>

namespace {

const QSize kLoadingSize(280, 210);

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_lastLeaveTime(QDateTime::currentMSecsSinceEpoch())
{
    m_webSocketServer = new QWebSocketServer(QStringLiteral("Quenlora Server"), QWebSocketServer::NonSecureMode, this);

    setWindowTitle(QStringLiteral("奎诺拉"));
    setAttribute(Qt::WA_InputMethodEnabled, false);

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    qDebug() << "MainWindow screenGeometry width=" << available.width() << " height=" << available.height();
    const QRect frame = windowplacement::mainWindowGeometry(available.size());
    resize(frame.size());
    move(frame.topLeft());

    const bool first_install = check_first_install();
    qDebug() << "MainWindow is_fisrt_install=" << first_install;

    const QString serverName = platform::SingleInstance::keyFor(QCoreApplication::applicationName());
    m_localServer = new QLocalServer();
    // Only the first instance gets here, so a socket file still on disk was
    // left by a killed instance and can go.
    QLocalServer::removeServer(serverName);
    if (m_localServer->listen(serverName)) {
        qDebug() << "localServer applicationName=" << serverName;
        connect(m_localServer, &QLocalServer::newConnection, this, &MainWindow::handleConnection);
    }

    // The task store opens pool.db here, before the last-position store.
    m_download = new DownloadManage(this);

    m_requset = new RequestCommon(this);

    // The site address comes from the service before the page exists.
    const QString client_url = m_requset->get_pc_web();
    qDebug() << "MainWindow  client_url=" << client_url;
    if (client_url.isEmpty()) {
        Quenlora_url = global_official_url + "qt170";
    } else {
        global_official_url = client_url;
        Quenlora_url = client_url + "qt170";
    }
    rebuildUrlTable();
    qDebug() << "MainWindow  Quenlora_url=" << Quenlora_url;
    qDebug() << "MainWindow url.setUrl Quenlora_website=" << Quenlora_website;

    QWebEngineSettings *defaultSettings = QWebEngineProfile::defaultProfile()->settings();
    defaultSettings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    defaultSettings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, true);

    QUrl firstUrl(Quenlora_url);
    if (first_install) {
        firstUrl = QUrl(Quenlora_website);
        qDebug() << "MainWindow url.setUrl Quenlora_website=" << Quenlora_website;
    }

    m_profile.reset(new QWebEngineProfile(QStringLiteral("simplebrowser.")
                                          + QString::fromLatin1(qWebEngineChromiumVersion())));
    QWebEngineSettings *settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);

    m_webView = new WebView(nullptr);
    webPage = new WebPage(m_profile.data(), m_webView);
    m_webView->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_webView->setRightClickBlocked(true);
    m_webView->setPage(webPage);

    webPage->setUrl(firstUrl);
    webPage->triggerAction(QWebEnginePage::ReloadAndBypassCache);

    // The page's script finds the bridge as "CoreId" from its first run on.
    channel = new QWebChannel(this);
    channel->registerObject(QStringLiteral("CoreId"), Core::instance());
    m_downbridge = new DownloadBridge(m_download);
    channel->registerObject(QStringLiteral("bridge"), m_downbridge);
    webPage->setWebChannel(channel);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(m_webView);
    setCentralWidget(central);

    connect(Core::instance(), &Core::toQtString, this, &MainWindow::on_toQtString);

    m_backButton = new QPushButton(this);
    m_backButton->setStyleSheet(QStringLiteral(
        "QPushButton {    border-image: url(:/resource/return128.ico) 0 0 0 0 stretch stretch;"
        "    border-radius: 20px; /* 设置为按钮高度的一半 */"
        "    background-color: transparent; /* 透明背景 */}"));
    m_backButton->setFixedSize(40, 40);
    m_backButton->setToolTip(QStringLiteral("返回主页面"));
    m_backButton->move(30, 80);
    m_backButton->hide();

    // Last playback positions; every player window gets this one store.
    m_dbUtils = new DBUtils();
    m_dbUtils->init();

    m_loadingLabel = new QLabel(this);
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    m_loadingLabel->setStyleSheet(QStringLiteral("background:transparent"));
    m_loadingMovie = new QMovie(QStringLiteral(":/resource/loading.gif"));
    m_loadingMovie->setScaledSize(kLoadingSize);
    m_loadingLabel->setMovie(m_loadingMovie);
    m_loadingLabel->setFixedSize(kLoadingSize);
    // A child is placed in the window's own coordinates: centre it there.
    m_loadingLabel->move(windowplacement::centredChildPosition(size(), kLoadingSize));
    m_loadingLabel->raise();
    m_loadingLabel->show();
    m_loadingMovie->start();

    if (m_webSocketServer->listen(QHostAddress::LocalHost, global_ws_port)) {
        qDebug() << "WebSocket server listening on port" << m_webSocketServer->serverPort();
    } else {
        qWarning() << "Failed to start WebSocket server:" << m_webSocketServer->errorString();
    }

    m_floatingWindow = new FloatingWindow(nullptr);
    connect(m_floatingWindow, &FloatingWindow::showDownloadingWindow, this, [this]() {
        qDebug() << "浮窗被操作出现主页面！";
        if (m_downbridge)
            emit m_downbridge->jump_downloading();
        showNormal();
        raise();
    });
    connect(m_floatingWindow, &FloatingWindow::startAllTasks, this, [this]() {
        qDebug() << "浮窗执行全部开始！";
        if (m_downbridge)
            m_downbridge->start_all();
    });
    connect(m_floatingWindow, &FloatingWindow::pauseAllTasks, this, [this]() {
        qDebug() << "浮窗执行全部暂停！";
        if (m_downbridge)
            m_downbridge->pause_all();
    });
    connect(m_floatingWindow, &FloatingWindow::hideFloatingWindow, this, [this]() {
        qDebug() << "浮窗执行隐藏！";
        m_floatingWindow->hide();
    });
    // The floating window outlives the main window: ask through a guard.
    QPointer<MainWindow> self(this);
    m_floatingWindow->setSpeedProvider([self]() {
        return (self && self->m_download) ? self->m_download->getTotalDownloadSpeed() : 0;
    });
    m_floatingWindow->show();
}

MainWindow::~MainWindow()
{
    qDebug() << "MainWindow::~MainWindow() ";

    if (m_requset)
        m_requset->crush_report(false, QString());

    if (m_webSocketServer) {
        qDebug() << "Closing WebSocket server";
        m_webSocketServer->close();
        delete m_webSocketServer;
        m_webSocketServer = nullptr;
        qDebug() << "WebSocket server closed and deleted";
    }

    if (m_statusTimer)
        m_statusTimer->stop();
    if (m_statusThread) {
        m_statusThread->quit();
        m_statusThread->wait();
    }

    if (webPage) {
        webPage->setWebChannel(nullptr);
        delete webPage;
        qDebug() << "MainWindow::~MainWindow() delete webPage ";
        webPage = nullptr;
    }
    // Hidden views of new-window requests that never reported a URL hold
    // pages on m_profile; they must not outlive it.
    if (m_webView)
        m_webView->releaseTemporaryViews();

    if (channel) {
        delete channel;
        qDebug() << "MainWindow::~MainWindow() delete channel ";
        channel = nullptr;
    }

    if (m_downbridge) {
        delete m_downbridge;
        qDebug() << "MainWindow::~MainWindow() delete m_downbridge;";
        m_downbridge = nullptr;
    }

    if (m_download) {
        delete m_download;
        qDebug() << "MainWindow::~MainWindow() delete m_download ";
        m_download = nullptr;
    }

    if (m_requset) {
        delete m_requset;
        qDebug() << "MainWindow::~MainWindow() delete m_requset ";
        m_requset = nullptr;
    }
}

void MainWindow::showDownloadList()
{
}

bool MainWindow::isWindowsFilePath(const QString &text)
{
    if (text.size() >= 3 && text.at(1) == ':' && text.at(2) == '\\') {
        const QChar first = text.at(0);
        const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
        if (letter && text.contains('\\'))
            return true;
    }
#ifndef Q_OS_WIN
    // The same road on Linux: a file handed in by its absolute path.
    if (text.startsWith('/') && !text.startsWith(QStringLiteral("//")))
        return true;
#endif
    return false;
}

QString MainWindow::readFileToBase64(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "无法打开该文件";
        return QString();
    }
    return QString::fromLatin1(file.readAll().toBase64());
}

void MainWindow::sendFileToPage(const QString &filePath)
{
    emit Core::instance()->toMagnetFile(readFileToBase64(filePath));
}

bool MainWindow::check_first_install()
{
    QSettings settings(Settings_Organization, Settings_Application);
    const QString stored = settings.value("isfirstinstall").toString();
    const QString database = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                             + "/Quenlora/pool.db";
    qDebug() << "MainWindow::check_first_install isfirstinstall=" << stored
             << " is_db_exist=" << QFile::exists(database);
    return stored.isEmpty();
}

void MainWindow::on_toQtString(QString value)
{
    qDebug() << "MainWindow::on_toQtString value=" << value;
}

void MainWindow::slot_floatingshowhide()
{
}

void MainWindow::slot_floatinghide()
{
}

void MainWindow::slot_floatingshow()
{
    // Nothing sets the flag: the floating window hides itself by its own signal.
    if (!m_floatingHiddenByHand) {
        qDebug() << "悬浮球未被手动隐藏，不执行显示操作";
        return;
    }
    if (m_floatingWindow) {
        m_floatingWindow->show();
        m_floatingWindow->raise();
    }
    m_floatingHiddenByHand = false;
    qDebug() << "显示悬浮球（之前被手动隐藏）";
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
