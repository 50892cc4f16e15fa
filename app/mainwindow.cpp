#include "mainwindow.h"

#include "clipboardwatcher.h"
#include "coalescedaction.h"
#include "core.h"
#include "dbutils.h"
#include "downloadbridge.h"
#include "downloadmanage.h"
#include "floatingwindow.h"
#include "globals.h"
#include "mpvlibrary.h"
#include "navigationrules.h"
#include "outsideinput.h"
#include "pagemessage.h"
#include "pathrules.h"
#include "quitsignalwatcher.h"
#include "requestcommon.h"
#include "singleinstance.h"
#include "webpage.h"
#include "statuspoll.h"
#include "websocketgate.h"
#include "webview.h"
#include "widget.h"
#include "windowplacement.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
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
#include <QWebSocket>
#include <QWebSocketServer>

#include <exception>

namespace {

const QSize kLoadingSize(280, 210);
// Bursts of outside input raise the window at most this often.
constexpr int RaiseIntervalMs = 500;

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

    const QString serverName = platform::SingleInstance::serverNameFor(QCoreApplication::applicationName());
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
    connectDownloadManager();

    m_requset = new RequestCommon(this);
    connect(m_requset, &RequestCommon::requestCompleted, this, &MainWindow::getVideoUrlSlot);
    connect(m_requset, &RequestCommon::signal_MagnetVideo, this, &MainWindow::getMagnetVideoReq);
    connect(m_requset, &RequestCommon::signal_SimpleVideo, this, &MainWindow::getSimpleVideoReq);
    connect(m_requset, &RequestCommon::signal_is_playing, this, &MainWindow::getIsPlay);
    connect(m_requset, &RequestCommon::signal_getUserStatus, this, &MainWindow::slot_getUserStatus);
    connect(m_requset, &RequestCommon::signal_UserInfo, this, &MainWindow::slot_GetUserInfo);
    connect(m_requset, &RequestCommon::signal_popups_client, this, &MainWindow::slot_get_popups_client);
    connect(m_requset, &RequestCommon::signal_get_playlist_all, this, &MainWindow::slot_get_playlist_all);
    connect(m_requset, &RequestCommon::signal_get_playlist_like, this, &MainWindow::slot_get_playlist_like);
    connect(m_requset, &RequestCommon::signal_get_playlist_three, this, &MainWindow::slot_get_playlist_three);
    connect(m_requset, &RequestCommon::signal_get_video_url_error, this, &MainWindow::slot_get_video_url_error);

    // The site address comes from the service before the page exists. A
    // request to quit meanwhile (SIGINT/SIGTERM) ends that wait at once, and
    // nothing more is built: the program goes down from here.
    QMetaObject::Connection quitDuringWait;
    if (platform::QuitSignalWatcher *watcher = platform::QuitSignalWatcher::instance()) {
        quitDuringWait = connect(watcher, &platform::QuitSignalWatcher::quitRequested, this, [this] {
            m_startAborted = true;
            m_requset->abortWait();
        });
        m_startAborted = watcher->isRequested();
    }
    const QString client_url = m_startAborted ? QString() : m_requset->get_pc_web();
    disconnect(quitDuringWait);
    if (m_startAborted) {
        qDebug() << "MainWindow start-up ended: quit requested";
        return;
    }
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

    connect(m_webView, &WebView::signalUrlChanged, this, &MainWindow::slot_urlChanged);
    connect(m_webView, &WebView::newWindowUrlOpened, this, &MainWindow::slot_new_window_url_opened);
    connect(webPage, &WebPage::navigationRequested, this, &MainWindow::slot_navigation_requested);
    connect(webPage, &QWebEnginePage::loadFinished, this, &MainWindow::onPageLoadFinished);

    // The page's script finds the bridge as "CoreId" from its first run on.
    channel = new QWebChannel(this);
    channel->registerObject(QStringLiteral("CoreId"), Core::instance());
    Core::instance()->setCallerCheck(bridgeCallCheck());
    m_downbridge = new DownloadBridge(m_download);
    m_downbridge->setCallerCheck(bridgeCallCheck());
    connect(m_downbridge, &DownloadBridge::sig_msg_logout, this, &MainWindow::slot_msg_logout);
    connect(m_downbridge, &DownloadBridge::sig_log_status, this, &MainWindow::slot_login_status);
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
    connect(m_backButton, &QAbstractButton::clicked, this, &MainWindow::handleBackButton);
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

    // The gate listens for the server and keeps it within its limits.
    m_webSocketGate = new WebSocketGate(m_webSocketServer);
    if (m_webSocketGate->listen(QHostAddress::LocalHost, global_ws_port)) {
        qDebug() << "WebSocket server listening on port" << m_webSocketGate->serverPort();
        connect(m_webSocketServer, &QWebSocketServer::newConnection, this, &MainWindow::onNewWebSocketConnection);
    } else {
        qWarning() << "Failed to start WebSocket server:" << m_webSocketGate->errorString();
    }

    m_floatingWindow = new FloatingWindow(nullptr);
    connect(m_floatingWindow, &FloatingWindow::showDownloadingWindow, this, [this]() {
        qDebug() << "浮窗被操作出现主页面！";
        slot_jump_downloading();
        showAndRaise();
    });
    connect(m_floatingWindow, &FloatingWindow::startAllTasks, this, [this]() {
        qDebug() << "浮窗执行全部开始！";
        if (m_downbridge)
            m_downbridge->startAll();
    });
    connect(m_floatingWindow, &FloatingWindow::pauseAllTasks, this, [this]() {
        qDebug() << "浮窗执行全部暂停！";
        if (m_downbridge)
            m_downbridge->pauseAll();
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

    // Nothing reaches a window that is going: the waits below run the event
    // loop, and a page that goes away still reports a URL change.
    disconnectInputs();

    // The player goes first, as when it closes by itself: it stores its
    // position and volume, and its pop-up pages go before any browser profile.
    onWidgetClosed();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (m_requset)
        m_requset->crush_report(false, QString());

    if (m_webSocketServer) {
        qDebug() << "Closing WebSocket server";
        m_webSocketServer->close();
        delete m_webSocketServer;
        m_webSocketServer = nullptr;
        qDebug() << "WebSocket server closed and deleted";
    }

    stopStatusThread();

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

    // What the window made without a parent goes with it too. Closing the
    // local server removes its socket file.
    delete m_floatingWindow;
    m_floatingWindow = nullptr;
    delete m_loadingMovie;
    m_loadingMovie = nullptr;
    delete m_dbUtils;
    m_dbUtils = nullptr;
    if (m_localServer) {
        m_localServer->close();
        delete m_localServer;
        m_localServer = nullptr;
    }
    // Pages and replies released with deleteLater go while the profiles exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qDebug() << "MainWindow::~MainWindow() released";
}

void MainWindow::disconnectInputs()
{
    const QList<QObject *> senders{m_webView, webPage, m_downbridge, Core::instance(), m_download,
                                   m_requset, m_clipboardWatcher, m_localServer, m_webSocketServer};
    for (QObject *sender : senders) {
        if (sender)
            disconnect(sender, nullptr, this, nullptr);
    }
}

void MainWindow::showAndRaise()
{
    showNormal();
    raise();
    keepFloatingWindowAbove();
}

void MainWindow::keepFloatingWindowAbove()
{
    // Staying on top is the window manager's to honour. Where none does (or
    // none runs) the floating window is raised again once this window is up.
    if (m_floatingWindow && m_floatingWindow->isVisible())
        QTimer::singleShot(0, m_floatingWindow, &QWidget::raise);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    keepFloatingWindowAbove();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        keepFloatingWindowAbove();
}

void MainWindow::showDownloadList()
{
}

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
    // Each message is handled as soon as it is complete; what is left
    // unfinished when the sender goes is its last message.
    m_localMessages.insert(socket, LocalMessageReader());
    connect(socket, &QLocalSocket::readyRead, this, &MainWindow::recv_data);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        socket->deleteLater();
        LocalMessageReader reader = m_localMessages.take(socket);
        for (const QByteArray &message : reader.append(socket->readAll()))
            handleLocalMessage(message);
        const QByteArray rest = reader.finish();
        if (!rest.isEmpty())
            handleLocalMessage(rest);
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
    }
    for (const QByteArray &message : messages)
        handleLocalMessage(message);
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
    handleOutsideInput(input, InputRoad::UserAction);
}

void MainWindow::handleOutsideInput(const QString &input, InputRoad road)
{
    qDebug() << "inputMessage:" << OutsideInput::logText(input);
    const OutsideInput parsed = OutsideInput::parse(input);
    switch (parsed.kind) {
    case OutsideInput::MagnetWithoutHash:
        return;
    case OutsideInput::Magnet: {
        qDebug() << "inputMessage It's a magnet link:" << input;
        qDebug() << "Extracted btih field:" << parsed.hash;
        const QString webstr = RequestCommon::clipboard_event_json(parsed.hash);
        qDebug() << "webstr:" << webstr;
        sendWebString(webstr);
        bringToFront();
        return;
    }
    case OutsideInput::LocalFile:
        if (road != InputRoad::UserAction) {
            // Any web page can open the WebSocket or fill the clipboard.
            qWarning() << "inputMessage: local path from a web-reachable road, not read:"
                       << OutsideInput::logText(input);
            return;
        }
        sendFileToPage(input);
        showMinimized();
        showNormal();
        activateWindow();
        return;
    case OutsideInput::Unrecognised:
        qDebug() << "Invalid or unrecognized message format";
        qDebug() << "Input was:" << OutsideInput::logText(input);
        qDebug() << "Parsed reportData is empty or missing required fields";
        return;
    case OutsideInput::Report:
        break;
    }

    qDebug() << "Extracted report data:";
    qDebug() << "URL:" << parsed.report.value(QLatin1String("url")).toString();
    qDebug() << "Title:" << parsed.report.value(QLatin1String("title")).toString();
    qDebug() << "Type:" << parsed.report.value(QLatin1String("type")).toString();
    if (OutsideInput::pageCanTakeReport(last_web_url)) {
        emit Core::instance()->toTarnovelleInfo(parsed.message);
        qDebug() << "inputMessage 发送给web端 this->last_web_url=" << last_web_url;
    } else {
        // The raw text: it is parsed again when the index page is reached.
        input_message = input;
        qDebug() << "inputMessage 赋值给input_message this->last_web_url=" << last_web_url;
    }
    bringToFront();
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
    connect(socket, &QWebSocket::textMessageReceived, this, &MainWindow::processWebSocketMessage);
    connect(socket, &QWebSocket::disconnected, this, &MainWindow::webSocketDisconnected);
    if (m_webSocketGate)
        m_webSocketGate->watch(socket);
    m_webSocketClients.append(socket);
    qDebug() << "New WebSocket connection from:" << socket->peerAddress().toString();
}

void MainWindow::processWebSocketMessage(QString message)
{
    QPointer<QWebSocket> socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    qDebug() << "Received WebSocket message:" << OutsideInput::logText(message);
    handleOutsideInput(message, InputRoad::WebReachable);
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

// ---------------------------------------------------------------------------
// Clipboard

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
            const QString webstr = RequestCommon::clipboard_event_json(hash);
            qDebug() << "webstr:" << webstr;
            sendWebString(webstr);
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
                [this](const QString &text) { handleOutsideInput(text, InputRoad::WebReachable); });
    }
    m_clipboardWatcher->start(clipboard);
}

// ---------------------------------------------------------------------------
// Page navigation and lifecycle

void MainWindow::slot_urlChanged(QUrl url)
{
    const QString currentUrl = url.toString();
    const NavigationRules::UrlChange change = NavigationRules::urlChange(last_web_url, currentUrl, Quenlora_url);
    if (change.leftTrackedPage) {
        qDebug() << "slot_urlChanged 离开的页面是会员中心或者支付页面" << last_web_url;
        m_lastLeaveTime = QDateTime::currentMSecsSinceEpoch();
    }
    last_web_url = currentUrl;
    qDebug() << "slot_urlChanged currentUrl=" << currentUrl;

    if (!(m_clipboardWatcher && m_clipboardWatcher->isRunning()))
        QTimer::singleShot(2000, this, &MainWindow::setClipboard);

    if (change.reachedIndex && !input_message.isEmpty()) {
        qDebug() << "slot_urlChanged inputMessage=" << input_message;
        // Emptied first: input that this page cannot take either is held
        // again for the next index page instead of being lost.
        const QString held = input_message;
        input_message.clear();
        inputMessage(held);
    }

    if (change.removesLoading)
        removeLoadingAnimation();

    if (m_download)
        m_download->m_mainPageUrl = currentUrl;

    if (change.reachedIndex) {
        qDebug() << "currentUrl 进入主页面";
        QSettings(Settings_Organization, Settings_Application).setValue("isfirstinstall", "false");
    }

    // The button's own state, not whether the (possibly hidden) window shows it.
    if (!change.onSite) {
        if (m_backButton && m_backButton->isHidden()) {
            qDebug() << "slot_urlChanged 显示返回按钮";
            m_backButton->show();
        }
    } else if (m_backButton && !m_backButton->isHidden()) {
        qDebug() << "slot_urlChanged 隐藏返回按钮";
        m_backButton->hide();
        if (m_payFlow) {
            m_payFlow = false;
            auto *timer = new QTimer(this);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, this, [this, timer]() {
                slot_jump_downloading();
                timer->deleteLater();
            });
            timer->start(500);
        }
    }
}

std::function<bool(const char *)> MainWindow::bridgeCallCheck() const
{
    // The view follows links off the site; a page from elsewhere must not
    // reach the bridges. Calls carry no frame, so the main frame's address
    // stands for the caller. Once the page is gone, only other windows'
    // pages can call, and they are not this check's business.
    const QPointer<WebPage> page(webPage);
    return [page](const char *call) {
        if (!page)
            return true;
        const QUrl url = page->url();
        if (NavigationRules::isServiceOrigin(url, Quenlora_url, global_url_trans))
            return true;
        qWarning().noquote() << "Page bridge call refused:" << call << "from"
                             << url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
        return false;
    };
}

void MainWindow::removeLoadingAnimation()
{
    if (!m_loadingLabel || !m_loadingMovie)
        return;
    m_loadingLabel->hide();
    m_loadingMovie->stop();
    m_loadingLabel->hide();
    delete m_loadingMovie;
    m_loadingMovie = nullptr;
    m_loadingLabel = nullptr;
}

void MainWindow::onPageLoadFinished(bool ok)
{
    if (ok || !m_loadingMovie)
        return;
    // A dead or refused address: the engine's (or the site's) error page
    // must be seen, not hidden under the animation for good.
    qDebug() << "MainWindow page load failed, removing the loading animation:" << (webPage ? webPage->url() : QUrl());
    removeLoadingAnimation();
}

void MainWindow::slot_new_window_url_opened(QUrl url)
{
    qDebug() << "MainWindow::slot_new_window_url_opened 新窗口打开URL:" << url;
    const QString message = NavigationRules::newWindowMessage(url);
    qDebug() << "MainWindow::slot_new_window_url_opened 上报report_message:" << message;
    if (m_downbridge)
        emit m_downbridge->report_message(message);
}

void MainWindow::slot_navigation_requested(QUrl url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    qDebug() << "MainWindow::slot_navigation_requested 接收到导航请求:";
    qDebug() << "URL:" << url;
    qDebug() << "导航类型:" << type;
    qDebug() << "是否是主框架:" << isMainFrame;
    const QString message = NavigationRules::navigationMessage(url, int(type), isMainFrame);
    qDebug() << "MainWindow::slot_navigation_requested 上报report_message:" << message;
    if (m_downbridge)
        emit m_downbridge->report_message(message);
}

void MainWindow::slot_msg_logout()
{
    qDebug() << "MainWindow::slot_msg_logout";
    onWidgetClosed();
}

void MainWindow::slot_login_status(bool status)
{
    qDebug() << "MainWindow::slot_login_status=" << status;
    m_loginStatus = status;
}

void MainWindow::handleBackButton()
{
    qDebug() << "返回按钮被点击了";
    if (webPage) {
        webPage->setUrl(QUrl(Quenlora_url, QUrl::TolerantMode));
        webPage->load(webPage->url());
    }
    activateWindow();
    setVisible(true);
}

// ---------------------------------------------------------------------------
// Download manager

void MainWindow::connectDownloadManager()
{
    connect(m_download, &DownloadManage::signal_openurl, this, &MainWindow::slot_openurl);
    connect(m_download, &DownloadManage::signal_open_download_url, this, &MainWindow::slot_open_download_video);
    connect(m_download, &DownloadManage::signal_download_list_change, this, &MainWindow::slot_download_list_change);
    connect(m_download, &DownloadManage::signal_download_alert_sig, this, &MainWindow::slot_download_alert_sig);
    connect(m_download, &DownloadManage::signal_update_user_info, this, &MainWindow::slot_GetUserInfo);
    connect(m_download, &DownloadManage::jump_downloading, this, &MainWindow::slot_jump_downloading);
    connect(m_download, &DownloadManage::jump_downloaded, this, &MainWindow::slot_jump_downloaded);
    connect(m_download, &DownloadManage::signal_web_message, this, &MainWindow::slot_web_message);
    connect(m_download, &DownloadManage::report_message, this, &MainWindow::slot_report_down_message);
}

void MainWindow::ensureDownloadManager()
{
    if (m_download)
        return;
    m_download = new DownloadManage(this);
    connectDownloadManager();
}

// ---------------------------------------------------------------------------
// Player window hosting

void MainWindow::init_player()
{
    if (player)
        return;
    qDebug() << "MainWindow::init_player 创建播放器";
    // Without a usable libmpv no player window is made and the play ends
    // here; the rest of the program goes on. The log says why.
    if (!MpvLibrary::load()) {
        qWarning().noquote() << "MainWindow::init_player no player: libmpv could not be loaded:"
                             << MpvLibrary::errorString();
        return;
    }
    try {
        player = new Widget(nullptr);
    } catch (const std::exception &e) {
        qWarning() << "MainWindow::init_player no player:" << e.what();
        player = nullptr;
        return;
    }
    connect(player, &Widget::widgetClosed, this, &MainWindow::onWidgetClosed);
    connect(player, &Widget::signal_openurl, this, &MainWindow::slot_openurl);
    connect(player, &Widget::sig_add_download, this, &MainWindow::slot_add_download);
    connect(player, &Widget::sig_update_download, this, &MainWindow::slot_update_download);
    connect(player, &Widget::sig_video_report, this, &MainWindow::slot_video_report);
    connect(player, &Widget::sig_jump_feedback, this, &MainWindow::slot_jump_feedback);
    connect(player, &Widget::sig_jump_svip, this, &MainWindow::slot_jump_svip);
    connect(player, &Widget::sig_player_message, this, &MainWindow::slot_player_message);
    connect(player, &Widget::sig_video_player_error, this, &MainWindow::slot_video_player_error);
    connect(player, &Widget::sig_get_playlist_info, this, &MainWindow::slot_get_playlist_info);
    connect(player, &Widget::sig_switch_video, this, &MainWindow::slot_switch_video);
    player->m_db = m_dbUtils;
}

void MainWindow::onWidgetClosed()
{
    qDebug() << "MainWindow received widgetClosed signal. Releasing player...";
    if (!player)
        return;
    qDebug() << "delete player.";
    Widget *old = player;
    player = nullptr;
    old->hide();
    // The window may be reporting its close from inside its own code: it goes
    // once that code has returned, and nothing of it reaches us any more.
    disconnect(old, nullptr, this, nullptr);
    old->deleteLater();
}

void MainWindow::onWidgetReset()
{
    qDebug() << "MainWindow onWidgetReset";
    onWidgetClosed();
    qDebug() << "MainWindow::onWidgetReset 创建播放器";
    init_player();
    if (!player)
        return;
    player->m_db = m_dbUtils;
    player->raise();
    player->show();
}

// ---------------------------------------------------------------------------
// User status and pop-up polling

void MainWindow::slot_GetUserInfo(QString token, QString uid)
{
    qDebug() << "MainWindow::slot_GetUserInfo";
    if (!m_uid.isEmpty() && m_uid != uid) {
        qDebug() << "MainWindow::slot_GetUserInfo 用户发生变化 旧用户为=" << m_uid << "新用户状态为=" << uid;
        // Nothing of the previous user carries over: the next poll asks the
        // service for the new user's tier and pop-up.
        m_usertag.clear();
        m_statusRequested.clear();
        m_downloadPopupData.clear();
        if (m_download)
            m_download->m_usertang.clear();
    }
    const bool first = m_uid.isEmpty();
    // The download page names the user without a token: keep the one the
    // site gave for that same user instead of wiping it.
    if (!token.isEmpty() || uid != m_uid)
        m_token = token;
    m_uid = uid;
    if (first)
        startStatusThread();
}

void MainWindow::startStatusThread()
{
    // One poll thread for the whole run: a report without a user id must not
    // start another one.
    if (m_statusThread)
        return;
    qDebug() << "MainWindow::startStatusThread";
    m_statusThread = new QThread(this);
    m_statusTimer = new QTimer();
    connect(m_statusThread, &QThread::started, this, &MainWindow::onStatusThreadStarted);
    m_statusThread->start(QThread::InheritPriority);
}

void MainWindow::onStatusThreadStarted()
{
    m_statusTimer->moveToThread(m_statusThread);
    connect(m_statusTimer, &QTimer::timeout, this, &MainWindow::slot_ThreadOperation);
    QMetaObject::invokeMethod(m_statusTimer, "start", Qt::QueuedConnection, Q_ARG(int, statuspoll::IntervalMs));
    slot_ThreadOperation();
}

void MainWindow::stopStatusThread()
{
    // The timer lives in the worker thread: it is stopped there, and deleted
    // once that thread has ended.
    if (m_statusThread && m_statusThread->isRunning() && m_statusTimer
        && m_statusTimer->thread() == m_statusThread) {
        QMetaObject::invokeMethod(m_statusTimer, "stop", Qt::BlockingQueuedConnection);
    } else if (m_statusTimer) {
        m_statusTimer->stop();
    }
    if (m_statusThread) {
        m_statusThread->quit();
        m_statusThread->wait();
    }
    delete m_statusTimer;
    m_statusTimer = nullptr;
}

void MainWindow::slot_ThreadOperation()
{
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - m_lastLeaveTime;
    qDebug() << "MainWindow::slot_ThreadOperation elapsed=" << elapsed;
    if (statuspoll::statusDue(QDateTime::currentMSecsSinceEpoch(), m_lastLeaveTime, !m_statusRequested.isEmpty())) {
        qDebug() << "执行get_user_status_client函数 距离时间" << elapsed << "ms";
        m_statusRequested = QStringLiteral("get");
        m_requset->get_user_status_client(m_token, m_uid);
    }
    if (statuspoll::popupDue(m_downloadPopupData))
        m_requset->get_popups_client(m_token, m_uid, statuspoll::DownloadPopupTag, DownloadPopup);
}

void MainWindow::slot_getUserStatus(QString usertag)
{
    qDebug() << "MainWindow::slot_getUserStatus usertag=" << usertag;
    if (!m_usertag.isEmpty() && m_usertag != usertag)
        qDebug() << "MainWindow::slot_getUserStatus 用户状态发生变化 旧用户状态为=" << m_usertag
                 << "新用户状态为=" << usertag;
    m_usertag = usertag;
    if (m_download)
        m_download->m_usertang = usertag;
    if (player)
        player->setUserTag(usertag);
}

void MainWindow::slot_get_popups_client(QString popdata, PopupsType type)
{
    qDebug() << "slot_get_popups_client popdata=" << popdata;
    if (type == DownloadPopup) {
        m_downloadPopupData = popdata;
        if (m_download)
            m_download->setPopupData(popdata, type);
    }
}

void MainWindow::slot_openurl(QString openurl)
{
    qDebug() << "MainWindow::slot_openurl  openurl=" << openurl;
    if (webPage) {
        webPage->setUrl(QUrl(openurl));
        webPage->load(webPage->url());
    }
    if (m_loginStatus) {
        qDebug() << "slot_openurl 前端页面显示";
        activateWindow();
        setVisible(true);
        showNormal();
    }
    if (openurl.contains(QLatin1String("pay_method")) && openurl.contains(global_url_trans))
        m_payFlow = true;
}

// ---------------------------------------------------------------------------
// Page messages

void MainWindow::sendWebString(QString str)
{
    emit Core::instance()->toWebString(str);
    qDebug() << "sendWebString str=" << str;
}

void MainWindow::on_toQtString(QString value)
{
    qDebug() << "MainWindow::on_toQtString value=" << value;
    if (PageMessage::isPlayAddress(value)) {
        if (!player) {
            qDebug() << "MainWindow::on_toQtString 创建播放器";
            init_player();
            if (!player)
                return;
            player->m_db = m_dbUtils;
        }
        player->raise();
        player->show();
        player->PlayVideo(value, false);
        return;
    }
    if (!m_messageSpacing.admit())
        return;
    parseWebString(value);
}

void MainWindow::parseWebString(QString value)
{
    const PageMessage message = PageMessage::parse(value);
    if (message.kind == PageMessage::Invalid) {
        qDebug() << "Invalid JSON structure.";
        return;
    }
    if (message.kind == PageMessage::UserStatus) {
        ensureDownloadManager();
        m_download->setUserUid(message.uid);
        slot_GetUserInfo(message.token, message.uid);
        return;
    }

    qDebug() << "parseWebString path:" << message.path;
    getIsPlay(message.isPlay);

    if (message.kind == PageMessage::DirectFile) {
        qDebug() << "Decoded String:" << message.decodedName;
        getSimpleVideoReq(message.simpleVideo());
        return;
    }
    if (message.kind == PageMessage::MagnetNoParams) {
        qDebug() << "Invalid JSON structure: 'params' is not a string.";
        return;
    }

    global_phone = message.phone;
    ensureDownloadManager();
    m_download->setUserUid(message.uid);
    qDebug() << "Decoded String:" << message.decodedName;
    slot_GetUserInfo(message.token, message.uid);
    qDebug() << "Token:" << message.token;
    qDebug() << "FID:" << message.fid;
    qDebug() << "PHONE:" << message.phone;
    qDebug() << "UID:" << message.uid;
    if (message.fid.isEmpty() || message.uid.isEmpty())
        return;

    if (message.isPlay && m_download && m_download->check_download_video(message.fid)) {
        qDebug() << "MainWindow::parseWebString check_download_video true fid=" << message.fid;
        return;
    }

    m_currentFid = message.fid;
    m_requset->get_video_url(message.token, message.fid, message.uid, message.phone, message.isPlay,
                             message.decodedName, message.filesize);

    const DownloadInfo info = message.downloadInfo(QDateTime::currentMSecsSinceEpoch());
    if (!message.isPlay) {
        ensureDownloadManager();
        qDebug() << "MainWindow::parseWebString show raise";
        m_download->addDownload(info);
        qDebug() << "MainWindow::parseWebString m_download->addDownload fid" << message.fid;
        return;
    }

    if (player) {
        player->m_downloadInfo = info;
        player->m_filesize = message.filesize;
        player->m_path = message.path;
        player->m_fid = message.fid;
        player->setFilename(message.decodedName);
        player->get_playlist_info();
    }
    m_playId = PageMessage::playId(QDateTime::currentSecsSinceEpoch(), message.btih, message.filesize);
    m_requset->video_player_report(message.clickVideo(), PageMessage::reportInfo(Event_play_click_analyze),
                                   m_playId);
}

// ---------------------------------------------------------------------------
// Video requests and player relays

void MainWindow::getIsPlay(bool isplay)
{
    if (isplay)
        onWidgetReset();
    else
        ensureDownloadManager();
}

void MainWindow::getVideoUrlSlot(VideoPlay_Struct data)
{
    if (data.url.isEmpty())
        return;
    if (player) {
        player->raise();
        player->show();
        qDebug() << "getVideoUrlSlot url=" << data.url;
    } else {
        qDebug() << "getVideoUrlSlot player closed=";
    }
}

void MainWindow::getMagnetVideoReq(MagnetVideo data)
{
    qDebug() << "getMagnetVideoReq data.videourl=" << data.videourl;
    qDebug() << "MagnetVideo:";
    qDebug() << "videourl: " << data.videourl;
    qDebug() << "is_enc: " << data.is_enc;
    qDebug() << "fid: " << data.fid;
    qDebug() << "uid: " << data.uid;
    qDebug() << "phone: " << data.phone;
    qDebug() << "is_playing: " << data.is_playing;
    qDebug() << "btih: " << data.btih;
    qDebug() << "source: " << data.source;
    qDebug() << "idx: " << data.idx;
    qDebug() << "headersArray:";
    for (const QJsonValue &header : std::as_const(data.headers)) {
        const QJsonObject object = header.toObject();
        qDebug() << "  key: " << object.value(QStringLiteral("key")).toString()
                 << ", value: " << object.value(QStringLiteral("value")).toString();
    }

    if (data.videourl.isEmpty())
        return;

    if (!data.is_playing) {
        ensureDownloadManager();
        m_download->updateDownloadMagnet(data);
        qDebug() << "getMagnetVideoReq download videourl=" << data.videourl;
        return;
    }
    if (m_currentFid != data.fid) {
        qDebug() << "getMagnetVideoReq 不是当前文件 currentFid=" << m_currentFid << " data.fid=" << data.fid;
        return;
    }
    if (!player) {
        qDebug() << "getMagnetVideoReq player== null";
        return;
    }
    m_requset->video_player_report(data, PageMessage::reportInfo(Event_play_enter_player), m_playId);
    player->m_fid = data.fid;
    player->m_uid = data.uid;
    player->setUserTag(m_usertag);
    player->PlayVideoMagnet(data, false);
    qDebug() << "getMagnetVideoReq player->PlayVideo videourl=" << data.videourl;
}

void MainWindow::getSimpleVideoReq(SimpleVideo data)
{
    qDebug() << "getSimpleVideoReq data.videourl=" << data.videourl;
    if (data.videourl.isEmpty())
        return;
    if (data.isPlay) {
        init_player();
        if (!player)
            return;
        player->raise();
        player->show();
        player->m_fid = data.fid;
        player->m_uid = m_uid;
        player->m_filesize = data.filesize;
        player->setFilename(data.filename);
        player->get_playlist_info();
        player->setUserTag(m_usertag);
        player->PlayVideo(data.videourl, false);
        qDebug() << "getSimpleVideoReq player->PlayVideo videourl=" << data.videourl;
        return;
    }
    ensureDownloadManager();
    m_download->addSimpleVideoDownload(data);
    qDebug() << "getSimpleVideoReq download url=" << data.videourl;
}

void MainWindow::slot_switch_video(QString fid)
{
    m_currentFid = fid;
    m_requset->get_video_url(m_token, fid, m_uid, global_phone, true, QString(), 0);
}

void MainWindow::slot_get_playlist_info(QString fid, QString path, QString type)
{
    qDebug() << "MainWindow::slot_get_playlist_info fid:" << fid << " path:" << path;
    if (type == QLatin1String("all"))
        m_requset->get_playlist_all(m_token, m_uid, fid, path);
    if (type == QLatin1String("three"))
        m_requset->get_playlist_three(m_token, m_uid, fid, path);
    if (type == QLatin1String("like"))
        m_requset->get_playlist_like(m_token, m_uid, fid, path);
}

void MainWindow::slot_get_playlist_all(QString fid, QString path, QList<PlaylistItem> list)
{
    qDebug() << "MainWindow::slot_get_playlist_all fid:" << fid << " path:" << path;
    if (player)
        player->slot_get_playlist_all(fid, path, list);
}

void MainWindow::slot_get_playlist_like(QString fid, QString path, QList<PlaylistItem> list)
{
    qDebug() << "MainWindow::slot_get_playlist_like fid:" << fid << " path:" << path;
    if (player)
        player->slot_get_playlist_like(fid, path, list);
}

void MainWindow::slot_get_playlist_three(QString fid, QString path, QList<PlaylistItem> list)
{
    qDebug() << "MainWindow::slot_get_playlist_three fid:" << fid << " path:" << path;
    if (player)
        player->slot_get_playlist_three(fid, path, list);
}

void MainWindow::slot_get_video_url_error(QString fid, QString code)
{
    qDebug() << "slot_get_video_url_error code=" << code << " fid=" << fid;
}

void MainWindow::slot_video_report(MagnetVideo video, VideoReportInfo info)
{
    if (m_requset)
        m_requset->video_player_report(video, info, m_playId);
}

// ---------------------------------------------------------------------------
// Download and notification relays

void MainWindow::bringForward()
{
    showAndRaise();
}

void MainWindow::slot_add_download(DownloadInfo info)
{
    qDebug() << "MainWindow::slot_add_download";
    ensureDownloadManager();
    raise();
    showNormal();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, info, timer]() {
        ensureDownloadManager();
        m_download->addDownload(info);
        timer->deleteLater();
    });
    timer->start(500);
}

void MainWindow::slot_update_download(MagnetVideo video)
{
    qDebug() << "MainWindow::slot_update_download";
    ensureDownloadManager();
    m_download->updateDownloadMagnet(video);
}

void MainWindow::slot_open_download_video(SimpleVideo data, bool isreset)
{
    if (isreset)
        onWidgetReset();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, data, timer]() {
        getSimpleVideoReq(data);
        timer->deleteLater();
    });
    timer->start(1000);
}

void MainWindow::slot_download_list_change()
{
    if (m_downbridge)
        emit m_downbridge->list_change();
}

void MainWindow::slot_download_alert_sig(QString popup, QString uid, QString phone, QString fid, QString homeurl)
{
    qDebug() << "slot_download_alert_sig ";
    if (!m_downbridge)
        return;
    emit m_downbridge->jump_downloading();
    emit m_downbridge->alert_sig(popup, uid, phone, fid, homeurl);
}

void MainWindow::slot_jump_downloading()
{
    qDebug() << "slot_jump_downloading ";
    if (m_downbridge)
        emit m_downbridge->jump_downloading();
}

void MainWindow::slot_jump_downloaded()
{
    qDebug() << "slot_jump_downloaded ";
    if (m_downbridge)
        emit m_downbridge->jump_downloaded();
}

void MainWindow::slot_player_message(QString message)
{
    qDebug() << "slot_player_message message=" << message;
    if (message == QLatin1String("jumpvip")) {
        if (m_downbridge)
            emit m_downbridge->jump_vip();
        bringForward();
        return;
    }
    if (m_downbridge)
        emit m_downbridge->report_message(message);
    qDebug() << "m_downbridge->report_message message=" << message;
    if (message.startsWith(QLatin1String("reportvideo:")))
        bringForward();
}

void MainWindow::slot_jump_feedback()
{
    qDebug() << "slot_jump_feedback ";
    if (m_downbridge)
        emit m_downbridge->jump_feedback();
    bringForward();
}

void MainWindow::slot_jump_svip()
{
    qDebug() << "slot_jump_svip ";
    if (m_downbridge)
        emit m_downbridge->jump_svip();
    bringForward();
}

void MainWindow::slot_video_player_error()
{
    qDebug() << "slot_video_player_error ";
    if (m_downbridge)
        emit m_downbridge->player_error();
    bringForward();
}

void MainWindow::slot_web_message(QString message)
{
    qDebug() << "MainWindow::slot_web_message  message=" << message;
    if (message == QLatin1String("updatestatus")) {
        qDebug() << "MainWindow::slot_web_message updatestatus ";
        m_lastLeaveTime = QDateTime::currentMSecsSinceEpoch();
    } else if (message == QLatin1String("showweb")) {
        bringForward();
    }
}

void MainWindow::slot_report_down_message(QString message)
{
    if (m_downbridge)
        emit m_downbridge->report_message(message);
    qDebug() << "m_downbridge->report_message message=" << message;
}

void MainWindow::slot_update_status()
{
    qDebug() << "MainWindow::slot_update_status ";
    if (m_requset && !m_uid.isEmpty())
        m_requset->get_user_status_client(m_token, m_uid);
}

void MainWindow::slot_get_dravemo_url(QString url)
{
    qDebug() << "slot_get_dravemo_url url=" << url;
    if (url.isEmpty())
        return;
    m_dravemoJumpUrl = global_url_browser_search + url;
    qDebug() << "slot_get_dravemo_url jump_dravemo_url=" << m_dravemoJumpUrl;
}

void MainWindow::update_download_info()
{
    if (m_download)
        m_download->stopAllAndSave();
}
