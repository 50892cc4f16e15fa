#pragma once
// The program's main window: the embedded browser on the service's site with
// the page bridge, the local servers for outside input, and the owner of
// almost every long-lived object.

#include "heldinput.h"
#include "localmessagereader.h"
#include "messagespacing.h"
#include "records.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QScopedPointer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebSocket>

class ClipboardWatcher;
class CoalescedAction;
class DBUtils;
class DownloadBridge;
class DownloadManage;
class FloatingWindow;
class PageChannelGate;
class QLabel;
class QLocalServer;
class QLocalSocket;
class QMovie;
class QPushButton;
class QThread;
class QTimer;
class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebSocketServer;
class RequestCommon;
class WebPage;
class WebSocketGate;
class WebView;
class Widget;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Does nothing; the tray menu calls it after showing the window.
    void showDownloadList();

    // Shows the window normal and raised, with the floating window above it.
    void showAndRaise();

    // A Windows drive path ("D:\dir\file"); on Linux also an absolute path.
    static bool isWindowsFilePath(const QString &text);
    // The whole file in Base64; empty when it cannot be read.
    static QString readFileToBase64(const QString &filePath);
    // Hands a local file's bytes to the page (Core::toMagnetFile).
    static void sendFileToPage(const QString &filePath);
    // The one text channel to the page (Core::toWebString).
    static void sendWebString(QString str);

    // Player window hosting: at most one window, made on demand.
    void init_player();
    void onWidgetReset();

    // Starts the clipboard watcher; a URL change arms it 2000 ms later.
    void setClipboard();

    // Outside input held, oldest first, until the site's index page is
    // reached and a document of the site has joined: all of it before the
    // page first gets there, all of it while no document of the site hears
    // it, reports also while the page is on one that cannot take them; with
    // it, in the same order, the download store's notices nobody heard.
    HeldInput input_message;
    // The page address last seen.
    QString last_web_url;

signals:
    void updateDownloadInfoSignal();

public slots:
    void handleConnection();
    void recv_data();
    void inputMessage(QString input);
    void getIsPlay(bool isplay);
    void getVideoUrlSlot(VideoPlay_Struct data);
    void getMagnetVideoReq(MagnetVideo data);
    void getSimpleVideoReq(SimpleVideo data);
    void slot_openurl(QString openurl);
    void slot_getUserStatus(QString usertag);
    void slot_ThreadOperation();
    void slot_GetUserInfo(QString token, QString uid);
    void slot_get_popups_client(QString popdata, PopupsType type);
    void slot_add_download(DownloadInfo info);
    void slot_update_download(MagnetVideo video);
    void slot_open_download_video(SimpleVideo data, bool isreset);
    void slot_download_list_change();
    void slot_download_alert_sig(QString popup, QString uid, QString phone, QString fid, QString homeurl);
    void slot_jump_downloading();
    void slot_jump_downloaded();
    void slot_player_message(QString message);
    void slot_jump_feedback();
    void slot_jump_svip();
    void slot_video_player_error();
    void slot_update_status();
    void slot_web_message(QString message);
    void slot_report_down_message(QString message);
    void slot_get_video_url_error(QString fid, QString code);
    void slot_video_report(MagnetVideo video, VideoReportInfo info);
    void slot_get_dravemo_url(QString url);
    void update_download_info();
    void slot_new_window_url_opened(QUrl url);
    void slot_navigation_requested(QUrl url, QWebEnginePage::NavigationType type, bool isMainFrame);
    bool check_first_install();
    void slot_msg_logout();
    void slot_login_status(bool status);
    void onNewWebSocketConnection();
    void processWebSocketMessage(QWebSocket *client, QString message);
    void webSocketDisconnected();
    void on_toQtString(QString value);
    void handleBackButton();
    void slot_urlChanged(QUrl url);
    void slot_floatingshowhide();
    void slot_floatinghide();
    void slot_floatingshow();
    void slot_switch_video(QString fid);
    void slot_get_playlist_info(QString fid, QString path, QString type);
    void slot_get_playlist_all(QString fid, QString path, QList<PlaylistItem> list);
    void slot_get_playlist_like(QString fid, QString path, QList<PlaylistItem> list);
    void slot_get_playlist_three(QString fid, QString path, QList<PlaylistItem> list);
    void onWidgetClosed();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void handleLocalMessage(const QByteArray &data);
    void disconnectInputs();
    void keepFloatingWindowAbove();
    // Outside input by its road: files named by it are read only when it
    // came from the user's own action (the start argument, a second start),
    // never from the WebSocket or the clipboard, which any web page can use.
    // Copied text (the clipboard's) is web-reachable and is logged by its
    // length only.
    enum class InputRoad { UserAction, WebReachable, Copied };
    // Without logged, nothing of it is logged (a flood is only counted).
    void handleOutsideInput(const QString &input, InputRoad road, bool logged = true);
    void holdOutsideInput(const QString &input, InputRoad road, bool logged = true);
    static HeldInput::Item heldItem(const QString &input, InputRoad road);
    // What was just said to the site's joined document is followed until
    // its page confirms it; held again if that document goes first.
    void sentToPage(const HeldInput::Item &item);
    void onShownDocumentReplaced();
    // Whether a document of the site has joined the channel and hears
    // what is said to it now.
    bool pageListening() const;
    // Held input and notices go to the site's document that has joined.
    void deliverHeld();
    void onPageJoined();
    // A failed load of the site's own address: loaded again a few times,
    // the back button shown meanwhile.
    void onPageLoadingChanged(const QWebEngineLoadingInfo &info);
    void removeLoadingAnimation();
    // Tells the page to show the running downloads once it can hear it.
    void jumpToDownloadingWhenHeard();
    void onPageLoadFinished(bool ok);
    void parseWebString(QString value);
    void ensureDownloadManager();
    void connectDownloadManager();
    void startStatusThread();
    void onStatusThreadStarted();
    void stopStatusThread();
    void bringForward();
    // Outside input: up from minimised, briefly on top, active and raised;
    // at most once per RaiseIntervalMs however many inputs arrive.
    void bringToFront();
    void raiseToFront();

    // Owned objects; every pointer starts null.
    RequestCommon *m_requset = nullptr;
    DownloadManage *m_download = nullptr;
    DownloadBridge *m_downbridge = nullptr;
    // Top level, released with the main window.
    FloatingWindow *m_floatingWindow = nullptr;
    WebView *m_webView = nullptr;
    WebPage *webPage = nullptr;
    QWebChannel *channel = nullptr;
    // Publishes the bridges on channel and gives it only to documents of
    // the service's origin.
    PageChannelGate *m_pageGate = nullptr;
    QLocalServer *m_localServer = nullptr;
    QWebSocketServer *m_webSocketServer = nullptr;
    QPushButton *m_backButton = nullptr;
    DBUtils *m_dbUtils = nullptr;
    QLabel *m_loadingLabel = nullptr;
    QMovie *m_loadingMovie = nullptr;
    Widget *player = nullptr;
    QThread *m_statusThread = nullptr;
    QTimer *m_statusTimer = nullptr;
    // Declared after the page and view pointers, released in the destructor's
    // member phase: the page is gone by then, the view's widget after it.
    QScopedPointer<QWebEngineProfile> m_profile;

    // The signed-in user and the window's state.
    QString m_token;
    QString m_uid;
    QString m_usertag;
    QString m_downloadPopupData;
    QString m_statusRequested;
    qint64 m_lastLeaveTime = 0;
    bool m_payFlow = false;
    bool m_jumpAwaitsPage = false;
    bool m_loginStatus = true;
    bool m_floatingHiddenByHand = false;
    // A quit was requested while the constructor waited for the site.
    bool m_startAborted = false;

    // Page messages and the current play.
    MessageSpacing m_messageSpacing;
    QString m_currentFid;
    QString m_playId;
    QString m_dravemoJumpUrl;

    // Outside input and the clipboard.
    QHash<QLocalSocket *, LocalMessageReader> m_localMessages;
    QList<QWebSocket *> m_webSocketClients;
    WebSocketGate *m_webSocketGate = nullptr;
    CoalescedAction *m_raise = nullptr;
    // The page has reached its index route once: outside input goes to it.
    bool m_pageReady = false;
    // Tries so far to load the site's address again after it failed.
    int m_siteRetries = 0;
    QTimer *m_siteRetry = nullptr;
    ClipboardWatcher *m_clipboardWatcher = nullptr;
};
