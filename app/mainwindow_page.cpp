// The main window's page: navigation, the loading animation, the bridge's caller check and the page's messages.
#include "mainwindow.h"

#include "clipboardwatcher.h"
#include "core.h"
#include "downloadbridge.h"
#include "downloadmanage.h"
#include "globals.h"
#include "logtext.h"
#include "navigationrules.h"
#include "pagechannelgate.h"
#include "pagemessage.h"
#include "requestcommon.h"
#include "webpage.h"
#include "widget.h"

#include <QDateTime>
#include <QDebug>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QWebEngineLoadingInfo>

void MainWindow::slot_urlChanged(QUrl url)
{
    const QString currentUrl = url.toString();
    const NavigationRules::UrlChange change = NavigationRules::urlChange(last_web_url, currentUrl, Quenlora_url);
    if (change.leftTrackedPage) {
        qDebug() << "slot_urlChanged 离开的页面是会员中心或者支付页面" << logtext::cut(last_web_url);
        m_lastLeaveTime = QDateTime::currentMSecsSinceEpoch();
    }
    last_web_url = currentUrl;
    qDebug() << "slot_urlChanged currentUrl=" << logtext::cut(currentUrl);

    if (!(m_clipboardWatcher && m_clipboardWatcher->isRunning()))
        QTimer::singleShot(2000, this, &MainWindow::setClipboard);

    if (change.reachedIndex) {
        m_pageReady = true;
        deliverHeld();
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
                jumpToDownloadingWhenHeard();
                timer->deleteLater();
            });
            timer->start(500);
        }
    }
}

bool MainWindow::pageListening() const
{
    return m_pageGate && m_pageGate->ownDocumentJoined();
}

void MainWindow::onPageJoined()
{
    m_siteRetries = 0;
    if (m_siteRetry)
        m_siteRetry->stop();
    deliverHeld();
}

void MainWindow::deliverHeld()
{
    if (!m_pageReady || !pageListening() || input_message.isEmpty())
        return;
    // Taken first: what this document cannot take either (a report off the
    // index route, or everything once it is gone again) is held again, in
    // order, instead of being lost.
    const QList<HeldInput::Item> held = input_message.takeAll();
    for (const HeldInput::Item &item : held) {
        if (item.storeNotice) {
            slot_report_down_message(item.text);
            continue;
        }
        const InputRoad road = item.fromUserAction ? InputRoad::UserAction
                               : item.copied       ? InputRoad::Copied
                                                   : InputRoad::WebReachable;
        qDebug() << "slot_urlChanged inputMessage="
                 << (item.copied ? logtext::copied(item.text, "copied input") : logtext::message(item.text));
        handleOutsideInput(item.text, road);
    }
}

void MainWindow::sentToPage(const HeldInput::Item &item)
{
    if (m_pageGate)
        input_message.sent(item, m_pageGate->markDelivery());
}

void MainWindow::onShownDocumentReplaced()
{
    // What the document that went was given and did not confirm never
    // reached its page: it goes to the next site document that hears.
    const int again = input_message.holdUnconfirmed();
    if (again > 0)
        qDebug() << "MainWindow: held again, the page went before it was handed over:" << again;
    deliverHeld();
}

void MainWindow::onPageLoadingChanged(const QWebEngineLoadingInfo &info)
{
    if (!webPage || !NavigationRules::isServiceOrigin(info.url(), Quenlora_url, global_url_trans))
        return;
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        // Loaded again at the same address: no address change hides it.
        if (m_backButton && !m_backButton->isHidden()
            && NavigationRules::isOnSite(Quenlora_url, webPage->url().toString()))
            m_backButton->hide();
        return;
    }
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    // The site's own address failed (an error answer or no answer): the
    // user gets the back button, and the address is loaded again a few
    // times, so that the page comes back once the service answers.
    qWarning().noquote() << "MainWindow: the site's page failed to load:" << logtext::cut(info.url().toString())
                         << info.errorCode();
    if (m_backButton && m_backButton->isHidden())
        m_backButton->show();
    const int delay = NavigationRules::siteRetryDelayMs(++m_siteRetries);
    if (delay < 0)
        return;
    if (!m_siteRetry) {
        m_siteRetry = new QTimer(this);
        m_siteRetry->setSingleShot(true);
    }
    m_siteRetry->disconnect();
    const QUrl address = info.url();
    connect(m_siteRetry, &QTimer::timeout, this, [this, address]() {
        // Not when a document of the site has joined meanwhile or the user
        // went elsewhere, as the documents themselves reported it.
        if (!webPage || !m_pageGate || pageListening() || m_pageGate->foreignShown()
            || !NavigationRules::isServiceOrigin(webPage->url(), Quenlora_url, global_url_trans))
            return;
        qDebug().noquote() << "MainWindow: loading the site's page again:" << logtext::cut(address.toString());
        webPage->load(address);
    });
    m_siteRetry->start(delay);
}

void MainWindow::jumpToDownloadingWhenHeard()
{
    if (pageListening()) {
        slot_jump_downloading();
        return;
    }
    // The site's page is still coming back (a slow answer): a signal now
    // would be lost, and the user who just paid would land on the home page.
    // The same moment is given after its document has joined.
    if (m_jumpAwaitsPage || !m_pageGate)
        return;
    m_jumpAwaitsPage = true;
    qDebug() << "MainWindow::jumpToDownloadingWhenHeard 页面未就绪, 等待页面加载后跳转下载列表";
    connect(m_pageGate, &PageChannelGate::joined, this, [this]() {
        QTimer::singleShot(500, this, [this]() {
            m_jumpAwaitsPage = false;
            slot_jump_downloading();
        });
    }, Qt::SingleShotConnection);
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
    qDebug() << "MainWindow page load failed, removing the loading animation:"
                       << logtext::cut((webPage ? webPage->url() : QUrl()).toString());
    removeLoadingAnimation();
}

void MainWindow::slot_new_window_url_opened(QUrl url)
{
    qDebug() << "MainWindow::slot_new_window_url_opened 新窗口打开URL:" << logtext::cut(url.toString());
    const QString message = NavigationRules::newWindowMessage(url);
    qDebug() << "MainWindow::slot_new_window_url_opened 上报report_message:" << logtext::cut(message);
    if (m_downbridge)
        emit m_downbridge->report_message(message);
}

void MainWindow::slot_navigation_requested(QUrl url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    qDebug() << "MainWindow::slot_navigation_requested 接收到导航请求:";
    qDebug() << "URL:" << logtext::cut(url.toString());
    qDebug() << "导航类型:" << type;
    qDebug() << "是否是主框架:" << isMainFrame;
    const QString message = NavigationRules::navigationMessage(url, int(type), isMainFrame);
    qDebug() << "MainWindow::slot_navigation_requested 上报report_message:" << logtext::cut(message);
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
        const QUrl site(Quenlora_url, QUrl::TolerantMode);
        webPage->setUrl(site);
        webPage->load(webPage->url());
    }
    activateWindow();
    setVisible(true);
}

void MainWindow::slot_openurl(QString openurl)
{
    qDebug() << "MainWindow::slot_openurl  openurl=" << logtext::cut(openurl);
    const QUrl target(openurl);
    if (!NavigationRules::isWebAddress(target)) {
        // javascript: and the like would run in the document shown.
        qWarning().noquote() << "MainWindow::slot_openurl refused, not a web address:"
                             << logtext::message(openurl);
        return;
    }
    if (webPage) {
        webPage->setUrl(target);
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

void MainWindow::sendWebString(QString str)
{
    emit Core::instance()->toWebString(str);
    qDebug() << "sendWebString str=" << logtext::cut(str);
}

void MainWindow::on_toQtString(QString value)
{
    qDebug() << "MainWindow::on_toQtString value=" << logtext::message(value);
    if (PageMessage::isPlayAddress(value)) {
        if (!player) {
            qDebug() << "MainWindow::on_toQtString 创建播放器";
            init_player();
            if (!player)
                return;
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

    qDebug() << "parseWebString path:" << logtext::cut(message.path);
    getIsPlay(message.isPlay);

    if (message.kind == PageMessage::DirectFile) {
        qDebug() << "Decoded String:" << logtext::cut(message.decodedName);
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
    qDebug() << "Decoded String:" << logtext::cut(message.decodedName);
    slot_GetUserInfo(message.token, message.uid);
    qDebug() << "Token:" << logtext::token(message.token);
    qDebug() << "FID:" << logtext::cut(message.fid);
    qDebug() << "PHONE:" << logtext::token(message.phone);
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
        player->serviceVideoRequested(message.clickVideo());
    }
    m_playId = PageMessage::playId(QDateTime::currentSecsSinceEpoch(), message.btih, message.filesize);
    m_requset->video_player_report(message.clickVideo(), PageMessage::reportInfo(Event_play_click_analyze),
                                   m_playId);
}
