#pragma once
// The main window's embedded browser. It never shows a context menu, turns
// every new-window request into a URL signal, reloads after the render
// process died and answers the engine's questions with dialogs.

#include "logbudget.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWebEngineCertificateError>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEnginePage>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineView>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
#include <QWebEngineWebAuthUxRequest>
class WebAuthDialog;
#endif
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#endif

class QAuthenticator;
class WebPage;

class WebView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit WebView(QWidget *parent = nullptr);
    ~WebView() override;

    void setPage(WebPage *page);
    void setRightClickBlocked(bool on);
    QIcon favIcon() const;

    // Deletes the hidden views of new-window requests that are still alive.
    // Their pages live on the view's profile, so this must run before the
    // profile is released.
    void releaseTemporaryViews();
    int temporaryViewCount() const;
    // Hidden views still waiting for an address whose window was opened by
    // a document of this origin.
    int temporaryViewCount(const QString &openerOrigin) const;

    // A new window that has not reported an address within this time never
    // will (a script's window.open() with none): its view is closed. A page
    // opened past a pop-up blocker (payment, sign-in) gets its address once
    // the server has answered, which may take a while.
    static constexpr int AddresslessLifetimeMs = 30000;
    // At most this many hidden views without an address for the documents
    // of one origin: a frame of another origin inside the site cannot take
    // the site's own windows.
    static constexpr int MaxAddresslessPerOpener = 6;
    // At most this many hidden views at once; a new one then closes the
    // oldest of the origin that holds the most.
    static constexpr int MaxTemporaryViews = 16;
    // For tests: how long a window may wait for its address.
    void setAddresslessLifetime(int ms) { m_addresslessLifetimeMs = ms; }

    // What a page asks permission for: the engine's kind of this Qt version.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    using Feature = QWebEnginePermission::PermissionType;
#else
    using Feature = QWebEnginePage::Feature;
#endif
    // The question asked for a feature permission; empty: deny without asking.
    static QString featureQuestion(Feature feature, const QString &host);
    // "read", "write" or "read and write" for a file-system access request.
    static QString fileSystemAccessWord(QWebEngineFileSystemAccessRequest::AccessFlags flags);
    // The script that keeps the page's iframes from opening a context menu.
    static QString rightClickBlockingScript();

signals:
    void webActionEnabledChanged(QWebEnginePage::WebAction webAction, bool enabled);
    void favIconChanged(QIcon icon);
    void signalUrlChanged(QUrl url);
    void newWindowUrlOpened(QUrl url);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;

private slots:
    void onUrlChanged(QUrl url);
    void onPageLoadFinished(bool ok);
    void handleCertificateError(QWebEngineCertificateError error);
    void handleAuthenticationRequired(QUrl requestUrl, QAuthenticator *auth);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    void handleFeaturePermissionRequested(QWebEnginePermission permission);
#else
    void handleFeaturePermissionRequested(QUrl securityOrigin, QWebEnginePage::Feature feature);
#endif
    void handleProxyAuthenticationRequired(QUrl requestUrl, QAuthenticator *auth, QString proxyHost);
    void handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request);
    void handleFileSystemAccessRequested(QWebEngineFileSystemAccessRequest request);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    void handleWebAuthUXRequested(QWebEngineWebAuthUxRequest *request);
#endif

private:
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    void onAuthStateChanged(QWebEngineWebAuthUxRequest::WebAuthUxState state);
#endif
    bool askFeaturePermission(const QUrl &securityOrigin, Feature feature);
    void injectRightClickBlocking();
    bool askForCredentials(const QString &info, QAuthenticator *auth);
    void releaseTemporaryView(const QPointer<WebView> &view);
    void scheduleRelease(const QPointer<WebView> &view);
    void askOpener(const QPointer<WebView> &view);
    void openerKnown(const QPointer<WebView> &view, const QString &origin);
    void closeOldestOfLargestOpener();
    // Whether a window refused or closed is logged in full: any page can
    // ask thousands of times.
    bool logRefusal();

    int loadProgress = 100;
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    WebAuthDialog *authDialog = nullptr;
#endif
    bool rightClickBlocked = true;
    struct TemporaryView
    {
        QPointer<WebView> view;
        // The origin of the document that opened it; empty until it is known.
        QString opener;
        // It reported its address, or its release is on its way.
        bool done = false;
    };
    QList<TemporaryView> m_temporaryViews;
    int m_addresslessLifetimeMs = AddresslessLifetimeMs;
    LogBudget m_refusalLog{5, 10000};
    QElapsedTimer m_clock;
};
