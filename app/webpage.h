#pragma once
// The main window's browser page: reports every navigation request, rejects
// certificate errors through the view and picks a client certificate itself.

#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEnginePage>

class WebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit WebPage(QWebEngineProfile *profile, QObject *parent = nullptr);

signals:
    void createCertificateErrorDialog(QWebEngineCertificateError error);
    // Link-clicked navigations only; hides the base signal of the same name.
    void urlChanged(QUrl url);
    void navigationRequested(QUrl url, QWebEnginePage::NavigationType type, bool isMainFrame);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private slots:
    void handleCertificateError(QWebEngineCertificateError error);
    void handleSelectClientCertificate(QWebEngineClientCertificateSelection selection);
};
