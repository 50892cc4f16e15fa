#pragma once
// The passkey dialog: choosing an account, entering or setting a security-key
// PIN, touching the key and reading why the operation failed. Its buttons
// only answer the request; the request's next state brings the next page, and
// the browser view deletes the dialog when the request ends.

#include "webauthrequest.h"

#include <QDialog>

#include <memory>

class QButtonGroup;
class QScrollArea;
class QVBoxLayout;
class QWidget;
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
class QWebEngineWebAuthUxRequest;
#endif

namespace Ui {
class WebAuthDialog;
}

class WebAuthDialog : public QDialog
{
    Q_OBJECT
public:
    // The request is not owned and must outlive the dialog.
    WebAuthDialog(WebAuthRequest *request, QWidget *parent = nullptr);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    WebAuthDialog(QWebEngineWebAuthUxRequest *request, QWidget *parent = nullptr);
#endif
    ~WebAuthDialog() override;

    // Shows the page of the request's current state.
    void refreshForState();

    // Text of the failure page for an engine failure reason (empty when unknown).
    static QString failureText(int reason);

    // Esc and the window's close button cancel the request like Cancel does;
    // hiding the dialog alone would leave the request waiting unanswered.
    void reject() override;

private:
    void init();
    void cancelRequest();
    void retryRequest();
    void acceptRequest();

    void showAccountPage();
    void showPinPage();
    void showTouchPage();
    void showErrorPage();
    void clearAccountButtons();
    void setPinGroupInLayout(bool inLayout);

    std::unique_ptr<WebAuthRequest> m_ownedRequest;
    WebAuthRequest *m_request = nullptr;
    QButtonGroup *m_buttonGroup = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_selectAccountWidget = nullptr;
    QVBoxLayout *m_selectAccountLayout = nullptr;
    Ui::WebAuthDialog *m_ui = nullptr;
};
