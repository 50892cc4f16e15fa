// The main window's construction, teardown and its own window events.
#include "mainwindow.h"

#include "clipboardwatcher.h"
#include "core.h"
#include "dbutils.h"
#include "downloadbridge.h"
#include "downloadmanage.h"
#include "floatingwindow.h"
#include "globals.h"
#include "navigationrules.h"
#include "pagechannelgate.h"
#include "carryoverjob.h"
#include "carryoverwindow.h"
#include "quitsignalwatcher.h"
#include "requestcommon.h"
#include "singleinstance.h"
#include "webpage.h"
#include "websocketgate.h"
#include "webview.h"
#include "windowplacement.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLocalServer>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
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

    // An engine upgrade starts a profile of a new name: the earlier one's is
    // copied to it on a thread of its own while the rest of the window is
    // built, and waited for (with the copy's progress on screen when it
    // takes long) only where the profile is made.
    const QString profilePrefix = QStringLiteral("simplebrowser.");
    const QString engineVersion = QString::fromLatin1(qWebEngineChromiumVersion());
    CarryOverJob carryOver(ProfileCarryOver::storageBase(), profilePrefix, engineVersion);
    carryOver.start();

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
    // request to quit meanwhile (SIGINT/SIGTERM), while the request goes out
    // or while its answer is awaited, ends that wait at once, and nothing
    // more is asked or loaded: the program goes down from here.
    QMetaObject::Connection quitDuringWait;
    platform::QuitSignalWatcher *watcher = platform::QuitSignalWatcher::instance();
    if (watcher) {
        quitDuringWait = connect(watcher, &platform::QuitSignalWatcher::quitRequested, this, [this] {
            m_startAborted = true;
            m_requset->abortWait();
        });
        m_startAborted = watcher->isRequested();
    }

    // The browser engine (profile, view, page) does not depend on the site
    // configuration: it starts up while the configuration is on its way, and
    // the page loads its address once the configuration has decided it.
    if (!m_startAborted)
        m_requset->ask_pc_web();
    QWebEngineSettings *defaultSettings = QWebEngineProfile::defaultProfile()->settings();
    defaultSettings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    defaultSettings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, true);

    // The engine must not open the profile before the copy is whole. A quit
    // asked meanwhile leaves no profile of the new name behind, so the next
    // start carries the earlier one over again.
    if (!CarryOverWindow::waitFor(carryOver)) {
        m_startAborted = true;
        m_requset->abortWait();
        disconnect(quitDuringWait);
        qDebug() << "MainWindow start-up ended: quit requested while the browser profile was carried over";
        return;
    }
    m_profile.reset(new QWebEngineProfile(profilePrefix + engineVersion));
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // As earlier engines kept them: a permission answered holds for this run
    // only, so the question comes again after a restart.
    m_profile->setPersistentPermissionsPolicy(QWebEngineProfile::PersistentPermissionsPolicy::StoreInMemory);
#endif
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

    // A quit asked while the engine was being built has not been heard yet.
    if (watcher && watcher->isRequested())
        m_startAborted = true;
    const QString client_url = m_startAborted ? QString() : m_requset->get_pc_web();
    disconnect(quitDuringWait);
    if (m_startAborted) {
        m_requset->abortWait();
        qDebug() << "MainWindow start-up ended: quit requested";
        // The view goes with the window, as it would from its layout.
        m_webView->setParent(this);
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

    QUrl firstUrl(Quenlora_url);
    if (first_install) {
        firstUrl = QUrl(Quenlora_website);
        qDebug() << "MainWindow url.setUrl Quenlora_website=" << Quenlora_website;
    }

    webPage->setUrl(firstUrl);
    webPage->triggerAction(QWebEnginePage::ReloadAndBypassCache);

    connect(m_webView, &WebView::signalUrlChanged, this, &MainWindow::slot_urlChanged);
    connect(m_webView, &WebView::newWindowUrlOpened, this, &MainWindow::slot_new_window_url_opened);
    connect(webPage, &WebPage::navigationRequested, this, &MainWindow::slot_navigation_requested);
    connect(webPage, &QWebEnginePage::loadFinished, this, &MainWindow::onPageLoadFinished);
    connect(webPage, &QWebEnginePage::loadingChanged, this, &MainWindow::onPageLoadingChanged);

    // The page's script finds the bridge as "CoreId" from its first run on.
    channel = new QWebChannel(this);
    m_pageGate = new PageChannelGate(
        webPage, channel, PageChannelGate::ofOrigins({QUrl(Quenlora_url), QUrl(global_url_trans)}), this);
    connect(m_pageGate, &PageChannelGate::joined, this, &MainWindow::onPageJoined);
    connect(m_pageGate, &PageChannelGate::delivered, this, [this](quint64 mark) { input_message.confirmed(mark); });
    connect(m_pageGate, &PageChannelGate::shownDocumentReplaced, this, &MainWindow::onShownDocumentReplaced);
    m_pageGate->publish(QStringLiteral("CoreId"), Core::instance());
    m_downbridge = new DownloadBridge(m_download);
    connect(m_downbridge, &DownloadBridge::sig_msg_logout, this, &MainWindow::slot_msg_logout);
    connect(m_downbridge, &DownloadBridge::sig_log_status, this, &MainWindow::slot_login_status);
    m_pageGate->publish(QStringLiteral("bridge"), m_downbridge);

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
        connect(m_webSocketGate, &WebSocketGate::textMessage, this, &MainWindow::processWebSocketMessage);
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

    // Nothing reaches a window that is going: the waits below run the event
    // loop, and a page that goes away still reports a URL change.
    disconnectInputs();
    if (!input_message.isEmpty())
        qWarning().noquote() << "MainWindow: held input dropped at quit, no site page took it:"
                             << input_message.countsByKind();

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

    delete m_pageGate;
    m_pageGate = nullptr;
    if (webPage) {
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
                                   m_requset, m_clipboardWatcher, m_localServer, m_webSocketServer, m_webSocketGate};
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
    // The tray's entry: however the floating window was hidden (by this entry
    // or by its own menu), it comes back from here.
    if (!m_floatingWindow)
        return;
    if (m_floatingWindow->isVisible()) {
        qDebug() << "托盘隐藏悬浮球";
        m_floatingWindow->hide();
    } else {
        qDebug() << "托盘显示悬浮球";
        m_floatingWindow->show();
        m_floatingWindow->raise();
    }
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
