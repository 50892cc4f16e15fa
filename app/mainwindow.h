#pragma once
// The program's main window: the embedded browser on the service's site with
// the page bridge, the local servers for outside input, and the owner of
// almost every long-lived object.

#include <QHash>
#include <QMainWindow>
#include <QScopedPointer>
#include <QString>

class DBUtils;
class DownloadBridge;
class DownloadManage;
class FloatingWindow;
class QLabel;
class QLocalServer;
class QLocalSocket;
class QMovie;
class QPushButton;
class QThread;
class QTimer;
class QWebChannel;
class QWebEngineProfile;
class QWebSocketServer;
class RequestCommon;
class WebPage;
class WebView;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Does nothing; the tray menu calls it after showing the window.
    void showDownloadList();

    // A Windows drive path ("D:\dir\file"); on Linux also an absolute path.
    static bool isWindowsFilePath(const QString &text);
    // The whole file in Base64; empty when it cannot be read.
    static QString readFileToBase64(const QString &filePath);
    // Hands a local file's bytes to the page (Core::toMagnetFile).
    static void sendFileToPage(const QString &filePath);

    // Outside input held until the site's index page is reached.
    QString input_message;
    // The page address last seen.
    QString last_web_url;

signals:
    void updateDownloadInfoSignal();

public slots:
    void handleConnection();
    void recv_data();
    void inputMessage(QString input);
    bool check_first_install();
    void on_toQtString(QString value);
    void slot_floatingshowhide();
    void slot_floatinghide();
    void slot_floatingshow();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void handleLocalMessage(const QByteArray &data);

    // Owned objects; every pointer starts null.
    RequestCommon *m_requset = nullptr;
    DownloadManage *m_download = nullptr;
    DownloadBridge *m_downbridge = nullptr;
    // Top level and never destroyed, like the player window.
    FloatingWindow *m_floatingWindow = nullptr;
    WebView *m_webView = nullptr;
    WebPage *webPage = nullptr;
    QWebChannel *channel = nullptr;
    QLocalServer *m_localServer = nullptr;
    QWebSocketServer *m_webSocketServer = nullptr;
    QPushButton *m_backButton = nullptr;
    DBUtils *m_dbUtils = nullptr;
    QLabel *m_loadingLabel = nullptr;
    QMovie *m_loadingMovie = nullptr;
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
    bool m_loginStatus = true;
    bool m_floatingHiddenByHand = false;

    QHash<QLocalSocket *, QByteArray> m_localMessages;
};
