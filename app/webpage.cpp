/*
 * Subclasses the engine's page to pass certificate errors on to the view as a signal, to answer
 * client-certificate requests by itself and to announce each navigation request before the base
 * class decides it.
 */
#include "webpage.h"

#include "logtext.h"

#include <QDebug>
#include <QTimer>

WebPage::WebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::selectClientCertificate, this, &WebPage::handleSelectClientCertificate);
    connect(this, &QWebEnginePage::certificateError, this, &WebPage::handleCertificateError);
}

void WebPage::handleCertificateError(QWebEngineCertificateError error)
{
    // The engine waits for the answer; give it on a later pass, never inside
    // the engine's own notification.
    error.defer();
    // Captured by value, the deferred error outlives this call, so the view can answer it on the
    // later pass.
    QTimer::singleShot(0, this, [this, error]() { emit createCertificateErrorDialog(error); });
}

void WebPage::handleSelectClientCertificate(QWebEngineClientCertificateSelection selection)
{
    // The first certificate offered is chosen without asking; with none offered, the selection is
    // left unanswered.
    const QList<QSslCertificate> certificates = selection.certificates();
    if (!certificates.isEmpty())
        selection.select(certificates.first());
}

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    qDebug() << "WebPage::acceptNavigationRequest 检测到导航请求:";
    qDebug() << "URL:" << logtext::cut(url.toString());
    qDebug() << "导航类型:" << type;
    qDebug() << "是否是主框架:" << isMainFrame;
    emit navigationRequested(url, type, isMainFrame);
    if (type == NavigationTypeLinkClicked) {
        qDebug() << "检测到链接点击，可能是新窗口打开请求";
        emit urlChanged(url);
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
