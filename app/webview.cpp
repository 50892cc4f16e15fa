/*
 * Hosts a browser page and keeps a load progress that picks the tab icon. It answers the engine's
 * questions: certificate errors are rejected, logins and proxy logins go to a modal credentials
 * dialog, permissions, protocol handlers and file-system access to a yes/no box, and passkey
 * requests to a WebAuthDialog that the request's state changes refresh and end. It can block the
 * context menu by an injected script. New windows the engine asks for become temporary views owned
 * by this view, released on a later pass once they report a first real address, ask to close or
 * reach a fixed lifetime; their number is capped overall and per opener origin.
 */
#include "webview.h"

#include "logtext.h"
#include "ui_passworddialog.h"
#include "webpage.h"

#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
#include "webauthdialog.h"
#endif

#include <QAction>
#include <QAuthenticator>
#include <QContextMenuEvent>
#include <QDebug>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include <algorithm>
#include <utility>

namespace {
// A page's feature-permission question, by the signal of this Qt version.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
constexpr auto FeaturePermissionRequested = &QWebEnginePage::permissionRequested;
#else
constexpr auto FeaturePermissionRequested = &QWebEnginePage::featurePermissionRequested;
#endif
} // namespace

WebView::WebView(QWidget *parent)
    : QWebEngineView(parent)
{
    // loadProgress is 0 when loading starts, the last percentage while loading, 100 after success
    // and -1 after failure; favIcon picks its fallback icon from it.
    connect(this, &QWebEngineView::loadStarted, this, [this]() {
        loadProgress = 0;
        emit favIconChanged(favIcon());
    });
    connect(this, &QWebEngineView::loadProgress, this, [this](int progress) { loadProgress = progress; });
    connect(this, &QWebEngineView::loadFinished, this, [this](bool success) {
        loadProgress = success ? 100 : -1;
        emit favIconChanged(favIcon());
    });
    connect(this, &QWebEngineView::iconChanged, this, [this]() { emit favIconChanged(favIcon()); });
    connect(this, &QWebEngineView::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
        // After the render process ends, the page is reloaded on a later pass rather than inside
        // the engine's notification.
        QTimer::singleShot(0, this, [this]() { reload(); });
    });
    connect(this, &QWebEngineView::loadFinished, this, &WebView::onPageLoadFinished);
    // Connected to the default page here; setPage connects the page it installs again.
    connect(page(), FeaturePermissionRequested, this, &WebView::handleFeaturePermissionRequested);
    connect(this, &QWebEngineView::urlChanged, this, &WebView::onUrlChanged);
}

WebView::~WebView()
{
    // Temporary views are created without a parent, so they are deleted here or they would outlive
    // this view.
    releaseTemporaryViews();
}

void WebView::setPage(WebPage *page)
{
    // Only a previous WebPage is disconnected, so a replaced page no longer routes its requests to
    // this view.
    if (auto *oldPage = qobject_cast<WebPage *>(QWebEngineView::page())) {
        disconnect(oldPage, &WebPage::createCertificateErrorDialog, this, &WebView::handleCertificateError);
        disconnect(oldPage, &QWebEnginePage::authenticationRequired, this, &WebView::handleAuthenticationRequired);
        disconnect(oldPage, FeaturePermissionRequested, this, &WebView::handleFeaturePermissionRequested);
        disconnect(oldPage, &QWebEnginePage::proxyAuthenticationRequired, this,
                   &WebView::handleProxyAuthenticationRequired);
        disconnect(oldPage, &QWebEnginePage::registerProtocolHandlerRequested, this,
                   &WebView::handleRegisterProtocolHandlerRequested);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
        disconnect(oldPage, &QWebEnginePage::webAuthUxRequested, this, &WebView::handleWebAuthUXRequested);
#endif
        disconnect(oldPage, &QWebEnginePage::fileSystemAccessRequested, this,
                   &WebView::handleFileSystemAccessRequested);
    }

    // Each of these four actions reports its enabled state through webActionEnabledChanged
    // whenever the action changes.
    const QWebEnginePage::WebAction actions[] = {QWebEnginePage::Forward, QWebEnginePage::Back,
                                                 QWebEnginePage::Reload, QWebEnginePage::Stop};
    for (QWebEnginePage::WebAction webAction : actions) {
        QAction *action = page->action(webAction);
        connect(action, &QAction::changed, this,
                [this, action, webAction]() { emit webActionEnabledChanged(webAction, action->isEnabled()); });
    }

    QWebEngineView::setPage(page);

    connect(page, &WebPage::createCertificateErrorDialog, this, &WebView::handleCertificateError);
    connect(page, &QWebEnginePage::authenticationRequired, this, &WebView::handleAuthenticationRequired);
    connect(page, FeaturePermissionRequested, this, &WebView::handleFeaturePermissionRequested);
    connect(page, &QWebEnginePage::proxyAuthenticationRequired, this, &WebView::handleProxyAuthenticationRequired);
    connect(page, &QWebEnginePage::registerProtocolHandlerRequested, this,
            &WebView::handleRegisterProtocolHandlerRequested);
    connect(page, &QWebEnginePage::fileSystemAccessRequested, this, &WebView::handleFileSystemAccessRequested);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    connect(page, &QWebEnginePage::webAuthUxRequested, this, &WebView::handleWebAuthUXRequested);
#endif
}

void WebView::setRightClickBlocked(bool on)
{
    rightClickBlocked = on;
    // If the page has already finished loading, the script goes in now; otherwise
    // onPageLoadFinished injects it after a successful load.
    if (on && loadProgress == 100)
        injectRightClickBlocking();
}

QIcon WebView::favIcon() const
{
    // The page's own icon wins; otherwise loadProgress chooses: below 0 an error icon, 0 to 99 a
    // loading icon, 100 the plain page icon.
    const QIcon pageIcon = icon();
    if (!pageIcon.isNull())
        return pageIcon;
    if (loadProgress < 0) {
        // Each fallback icon is built once, on first use, and shared by all views.
        static const QIcon errorIcon(QStringLiteral(":dialog-error.png"));
        return errorIcon;
    }
    if (loadProgress < 100) {
        static const QIcon loadingIcon(QStringLiteral(":view-refresh.png"));
        return loadingIcon;
    }
    static const QIcon defaultIcon(QStringLiteral(":text-html.png"));
    return defaultIcon;
}

void WebView::releaseTemporaryViews()
{
    // The list is emptied before any deletion, so code run while a view is deleted sees no stale
    // entries; an entry whose view is already gone yields null, and deleting null does nothing.
    const QList<TemporaryView> views = std::exchange(m_temporaryViews, {});
    for (const TemporaryView &entry : views)
        delete entry.view.data();
}

int WebView::temporaryViewCount() const
{
    int count = 0;
    for (const TemporaryView &entry : m_temporaryViews)
        count += entry.view ? 1 : 0;
    return count;
}

int WebView::temporaryViewCount(const QString &openerOrigin) const
{
    int count = 0;
    for (const TemporaryView &entry : m_temporaryViews)
        count += (entry.view && !entry.done && entry.opener == openerOrigin) ? 1 : 0;
    return count;
}

QString WebView::featureQuestion(Feature feature, const QString &host)
{
    switch (feature) {
    case Feature::Notifications:
        return tr("Allow %1 to show notification on your desktop?").arg(host);
    case Feature::Geolocation:
        return tr("Allow %1 to access your location information?").arg(host);
    case Feature::MediaAudioCapture:
        return tr("Allow %1 to access your microphone?").arg(host);
    case Feature::MediaVideoCapture:
        return tr("Allow %1 to access your webcam?").arg(host);
    case Feature::MediaAudioVideoCapture:
        return tr("Allow %1 to access your microphone and webcam?").arg(host);
    case Feature::MouseLock:
        return tr("Allow %1 to lock your mouse cursor?").arg(host);
    case Feature::DesktopVideoCapture:
        return tr("Allow %1 to capture video of your desktop?").arg(host);
    case Feature::DesktopAudioVideoCapture:
        return tr("Allow %1 to capture audio and video of your desktop?").arg(host);
    // Any other feature gives an empty question, which askFeaturePermission treats as a denial
    // without asking.
    default:
        return QString();
    }
}

QString WebView::fileSystemAccessWord(QWebEngineFileSystemAccessRequest::AccessFlags flags)
{
    const bool read = flags.testFlag(QWebEngineFileSystemAccessRequest::Read);
    const bool write = flags.testFlag(QWebEngineFileSystemAccessRequest::Write);
    if (read && write)
        return tr("read and write");
    if (write)
        return tr("write");
    // With neither flag set the word is also read.
    return tr("read");
}

QString WebView::rightClickBlockingScript()
{
    // The script adds capturing contextmenu listeners that cancel the event to each iframe present
    // when it runs, to that iframe's parent, to the iframe's document and body once it loads (a
    // cross-origin document throws, which is only logged), and to the element with id
    // browser_iframe.
    return QStringLiteral(R"JS(
(function() {
    function blockContextMenu(event) {
        event.preventDefault();
        event.stopPropagation();
        return false;
    }
    var iframes = document.getElementsByTagName('iframe');
    for (var i = 0; i < iframes.length; i++) {
        var iframe = iframes[i];
        iframe.addEventListener('contextmenu', blockContextMenu, true);
        if (iframe.parentElement)
            iframe.parentElement.addEventListener('contextmenu', blockContextMenu, true);
        iframe.onload = function() {
            try {
                var inner = this.contentDocument || (this.contentWindow && this.contentWindow.document);
                if (inner) {
                    inner.addEventListener('contextmenu', blockContextMenu, true);
                    if (inner.body)
                        inner.body.addEventListener('contextmenu', blockContextMenu, true);
                }
            } catch (e) {
                console.log('跨域iframe无法禁用内部右键:', e);
            }
        };
    }
    var browserFrame = document.getElementById('browser_iframe');
    if (browserFrame)
        browserFrame.addEventListener('contextmenu', blockContextMenu, true);
})();
)JS");
}

void WebView::injectRightClickBlocking()
{
    // Called after each successful load while blocking is on, because a new document drops the
    // listeners added to the previous one.
    page()->runJavaScript(rightClickBlockingScript(), QWebEngineScript::MainWorld,
                          [](const QVariant &) { qDebug() << "禁用iframe右键JS注入完成"; });
}

void WebView::contextMenuEvent(QContextMenuEvent *event)
{
    // Never a menu, whatever the page asks for.
    if (rightClickBlocked)
        event->ignore();
}

QWebEngineView *WebView::createWindow(QWebEnginePage::WebWindowType type)
{
    qDebug() << "WebView::createWindow type:" << type;
    // Any page may ask without a gesture, as often as it likes; each view
    // holds megabytes until it is closed.
    m_temporaryViews.removeIf([](const TemporaryView &entry) { return !entry.view; });
    if (m_temporaryViews.size() >= MaxTemporaryViews)
        closeOldestOfLargestOpener();
    auto *view = new WebView(nullptr);
    // The new entry starts with no opener and not done; askOpener fills the opener on a later
    // pass.
    m_temporaryViews.append({view, QString(), false});

    // Only with a profile does the view get a WebPage; otherwise it keeps its default page.
    if (QWebEngineProfile *profile = page()->profile()) {
        qDebug() << "使用与原始WebView相同的WebEngineProfile";
        view->setPage(new WebPage(profile, view));
    }

    // The guard turns null when the view is deleted, so each later callback checks it instead of
    // holding a dangling pointer.
    const QPointer<WebView> guard(view);
    connect(view->page(), &QWebEnginePage::urlChanged, this, [this, guard](const QUrl &url) {
        // The empty document a window starts with is no address yet; the
        // opener may give it one later.
        if (url.isEmpty() || url.toString() == QLatin1String("about:blank"))
            return;
        qDebug() << "新窗口打开URL:" << logtext::cut(url.toString());
        emit newWindowUrlOpened(url);
        // After the first real address the view is released; changes before that pass are
        // forwarded too, but scheduleRelease acts only once.
        scheduleRelease(guard);
    });
    connect(view->page(), &QWebEnginePage::loadStarted, this, [guard]() {
        if (guard && !guard->page()->url().isEmpty())
            qDebug() << "新窗口开始加载:" << logtext::cut(guard->page()->url().toString());
    });
    // A window that never gets an address (a script's window.open() with
    // none), or that its opener closes, is released as well.
    QTimer::singleShot(m_addresslessLifetimeMs, view, [this, guard]() {
        // The timer is the view's child, so it fires only while the view exists; the log line
        // appears only for a view not yet released.
        for (const TemporaryView &entry : std::as_const(m_temporaryViews)) {
            if (entry.view == guard && !entry.done)
                qDebug() << "WebView::createWindow the new window got no address; released";
        }
        scheduleRelease(guard);
    });
    // The page's own close request releases the view on a later pass as well.
    connect(view->page(), &QWebEnginePage::windowCloseRequested, this, [this, guard] { scheduleRelease(guard); });
    // The engine takes the view's page into the new window once this returns.
    QTimer::singleShot(0, this, [this, guard] { askOpener(guard); });

    // The window type is only logged; every type gets the same temporary view.
    switch (type) {
    case QWebEnginePage::WebBrowserWindow:
        qDebug() << "WebView::WebBrowserWindow";
        break;
    case QWebEnginePage::WebBrowserTab:
        qDebug() << "WebView::WebBrowserTab";
        break;
    case QWebEnginePage::WebDialog:
        qDebug() << "WebView::WebDialog";
        break;
    case QWebEnginePage::WebBrowserBackgroundTab:
        qDebug() << "WebView::WebBrowserBackgroundTab";
        break;
    }
    return view;
}

void WebView::askOpener(const QPointer<WebView> &view)
{
    if (!view)
        return;
    // A new window's first, empty document has the origin of the document
    // that opened it. Asked in a world of our own: the page's scripts cannot
    // answer in its place.
    const QPointer<WebView> self(this);
    view->page()->runJavaScript(QStringLiteral("self.origin"), QWebEngineScript::ApplicationWorld,
                                [self, view](const QVariant &origin) {
        // No answer at all: the window is going (its page is being deleted).
        if (self && origin.isValid())
            self->openerKnown(view, origin.toString());
    });
}

void WebView::openerKnown(const QPointer<WebView> &view, const QString &origin)
{
    // The entry is found by its guard; a view already gone or marked done is left alone.
    auto entry = std::find_if(m_temporaryViews.begin(), m_temporaryViews.end(),
                              [&view](const TemporaryView &e) { return e.view && e.view == view; });
    if (entry == m_temporaryViews.end() || entry->done)
        return;
    // An opaque origin ("null") or no answer is a bucket of its own as well.
    entry->opener = origin.isEmpty() ? QStringLiteral("?") : origin;
    const QString opener = entry->opener;
    // The count includes this view: with MaxAddresslessPerOpener at N, the N+1th live view of one
    // origin is released and the earlier N stay.
    if (temporaryViewCount(opener) <= MaxAddresslessPerOpener)
        return;
    if (logRefusal())
        qWarning().noquote() << "WebView::createWindow refused:" << logtext::cut(opener) << "has"
                             << MaxAddresslessPerOpener << "new windows without an address open already";
    scheduleRelease(view);
}

void WebView::closeOldestOfLargestOpener()
{
    // Views whose opener is not known yet count as one opener of their own.
    QHash<QString, int> counts;
    for (const TemporaryView &entry : std::as_const(m_temporaryViews)) {
        if (entry.view && !entry.done)
            ++counts[entry.opener];
    }
    QString largest;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            largest = it.key();
        }
    }
    // The list is in creation order, so the first matching entry is the oldest view of that
    // opener.
    for (TemporaryView &entry : m_temporaryViews) {
        if (entry.view && !entry.done && entry.opener == largest) {
            if (logRefusal())
                qWarning().noquote() << "WebView::createWindow" << MaxTemporaryViews
                                     << "new windows are open already; closing the oldest of"
                                     << (largest.isEmpty() ? QStringLiteral("an opener not known yet")
                                                           : logtext::cut(largest));
            entry.done = true;
            // Out of the count now; deleted on the next pass, not inside the
            // engine's call.
            QTimer::singleShot(0, this, [this, view = entry.view] { releaseTemporaryView(view); });
            return;
        }
    }
}

bool WebView::logRefusal()
{
    // The clock starts on the first refusal; one budget, m_refusalLog, covers every refusal of
    // this view, whatever the opener.
    if (!m_clock.isValid())
        m_clock.start();
    // A nonzero countedBefore reports refusals counted but not logged in the period just ended;
    // firstCounted marks the first refusal past the period's limit.
    const LogBudget::Turn turn = m_refusalLog.take(m_clock.elapsed());
    if (turn.countedBefore > 0)
        qWarning() << "WebView::createWindow" << turn.countedBefore << "more windows refused or closed, not logged";
    if (turn.firstCounted)
        qWarning() << "WebView::createWindow more windows refused or closed; counted, not logged";
    return turn.inFull;
}

void WebView::scheduleRelease(const QPointer<WebView> &view)
{
    // Every address is forwarded, but a view is deleted only once, on a later
    // pass (never inside the engine's notification).
    for (TemporaryView &entry : m_temporaryViews) {
        // Matched by the guard; a deleted view never matches because entry.view is checked first,
        // so nothing is scheduled for it.
        if (entry.view && entry.view == view) {
            if (entry.done)
                return;
            entry.done = true;
            QTimer::singleShot(0, this, [this, view] { releaseTemporaryView(view); });
            return;
        }
    }
}

void WebView::releaseTemporaryView(const QPointer<WebView> &view)
{
    // Also drops every entry whose view is already gone.
    m_temporaryViews.removeIf([&view](const TemporaryView &entry) { return !entry.view || entry.view == view; });
    if (!view)
        return;
    // The view's page goes with it, since a WebPage made in createWindow is the view's child.
    delete view.data();
    qDebug() << "临时WebView已释放";
}

void WebView::onUrlChanged(QUrl url)
{
    emit signalUrlChanged(url);
}

void WebView::onPageLoadFinished(bool ok)
{
    if (ok && rightClickBlocked)
        injectRightClickBlocking();
}

void WebView::handleCertificateError(QWebEngineCertificateError error)
{
    // Answers the error WebPage deferred: every certificate error is rejected without asking.
    error.rejectCertificate();
}

bool WebView::askForCredentials(const QString &info, QAuthenticator *auth)
{
    // exec blocks this handler until the dialog closes, so auth is filled or cleared before the
    // handler returns.
    QDialog dialog(window());
    dialog.setModal(true);
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    Ui::PasswordDialog form;
    form.setupUi(&dialog);
    form.m_iconLabel->setText(QString());
    const QIcon icon = style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this);
    form.m_iconLabel->setPixmap(icon.pixmap(32, 32));
    form.m_infoLabel->setWordWrap(true);
    form.m_infoLabel->setText(info);
    if (dialog.exec() == QDialog::Accepted) {
        auth->setUser(form.m_userNameLineEdit->text());
        auth->setPassword(form.m_passwordLineEdit->text());
        return true;
    }
    // An empty authenticator tells the engine that no credentials come.
    *auth = QAuthenticator();
    return false;
}

void WebView::handleAuthenticationRequired(QUrl requestUrl, QAuthenticator *auth)
{
    // Realm and URL are HTML-escaped because the info label may render its text as rich text.
    const QString info = tr("Enter username and password for \"%1\" at %2")
                             .arg(auth->realm().toHtmlEscaped(), requestUrl.toString().toHtmlEscaped());
    askForCredentials(info, auth);
}

void WebView::handleProxyAuthenticationRequired(QUrl, QAuthenticator *auth, QString proxyHost)
{
    askForCredentials(tr("Connect to proxy \"%1\" using:").arg(proxyHost.toHtmlEscaped()), auth);
}

bool WebView::askFeaturePermission(const QUrl &securityOrigin, Feature feature)
{
    qDebug() << "WebView::handleFeaturePermissionRequested securityOrigin:" << securityOrigin;
    const QString question = featureQuestion(feature, securityOrigin.host());
    // An unknown feature is denied without a box; otherwise anything but Yes denies.
    return !question.isEmpty()
           && QMessageBox::question(window(), tr("Permission Request"), question) == QMessageBox::Yes;
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
void WebView::handleFeaturePermissionRequested(QWebEnginePermission permission)
{
    if (askFeaturePermission(permission.origin(), permission.permissionType()))
        permission.grant();
    else
        permission.deny();
}
#else
void WebView::handleFeaturePermissionRequested(QUrl securityOrigin, QWebEnginePage::Feature feature)
{
    // The question may come from a page other than the current one, so the answer goes to the
    // sender when it is a page.
    auto *requestingPage = qobject_cast<QWebEnginePage *>(sender());
    if (!requestingPage)
        requestingPage = page();
    const bool granted = askFeaturePermission(securityOrigin, feature);
    requestingPage->setFeaturePermission(securityOrigin, feature,
                                         granted ? QWebEnginePage::PermissionGrantedByUser
                                                 : QWebEnginePage::PermissionDeniedByUser);
}
#endif

void WebView::handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request)
{
    const auto answer = QMessageBox::question(
        window(), tr("Permission Request"),
        tr("Allow %1 to open all %2 links?").arg(request.origin().host(), request.scheme()));
    if (answer == QMessageBox::Yes)
        request.accept();
    else
        request.reject();
}

void WebView::handleFileSystemAccessRequested(QWebEngineFileSystemAccessRequest request)
{
    const auto answer = QMessageBox::question(
        window(), tr("File system access request"),
        tr("Give %1 %2 access to %3?")
            .arg(request.origin().host(), fileSystemAccessWord(request.accessFlags()), request.filePath().toString()));
    if (answer == QMessageBox::Yes)
        request.accept();
    else
        request.reject();
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
void WebView::handleWebAuthUXRequested(QWebEngineWebAuthUxRequest *request)
{
    // A new request replaces any dialog still open from an earlier one; deleting null does
    // nothing.
    delete authDialog;
    authDialog = new WebAuthDialog(request, window());
    authDialog->setModal(false);
    authDialog->setWindowFlags(authDialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The request's state changes drive the dialog: Completed or Cancelled deletes it, any other
    // state shows the page for that state.
    connect(request, &QWebEngineWebAuthUxRequest::stateChanged, this, &WebView::onAuthStateChanged);
    authDialog->show();
}

void WebView::onAuthStateChanged(QWebEngineWebAuthUxRequest::WebAuthUxState state)
{
    if (state == QWebEngineWebAuthUxRequest::WebAuthUxState::Completed
        || state == QWebEngineWebAuthUxRequest::WebAuthUxState::Cancelled) {
        // Reset so later state changes find no dialog to refresh.
        delete authDialog;
        authDialog = nullptr;
    } else if (authDialog) {
        authDialog->refreshForState();
    }
}
#endif
