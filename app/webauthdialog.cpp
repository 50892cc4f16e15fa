/*
 * Shows one page for each state of a WebAuthRequest: account choice, PIN entry, touch prompt or
 * failure. It does this by showing, hiding and relabelling the widgets of one form rather than
 * switching pages. refreshForState picks the page from the request's current state. The button
 * box's OK, Cancel and Retry drive the request, and the state decides what OK sends. Built from a
 * toolkit request, the dialog wraps it in a WebEngineAuthRequest it owns; the other constructor
 * uses a request held elsewhere. Account radio buttons are created for each account page and
 * removed on every other page.
 */
#include "webauthdialog.h"

#include "ui_webauthdialog.h"
#include "webengineauthrequest.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

WebAuthDialog::WebAuthDialog(WebAuthRequest *request, QWidget *parent)
    : QDialog(parent)
    , m_request(request)
{
    init();
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
// m_request is taken from m_ownedRequest.get(), so m_ownedRequest must be initialised first, which
// means it must be declared earlier in the class.
WebAuthDialog::WebAuthDialog(QWebEngineWebAuthUxRequest *request, QWidget *parent)
    : QDialog(parent)
    , m_ownedRequest(std::make_unique<WebEngineAuthRequest>(request))
    , m_request(m_ownedRequest.get())
{
    init();
}
#endif

void WebAuthDialog::init()
{
    // m_ui is not a QObject child, so the destructor deletes it.
    m_ui = new Ui::WebAuthDialog;
    m_ui->setupUi(this);

    // Exclusive, so at most one account is checked when OK reads checkedButton().
    m_buttonGroup = new QButtonGroup(this);
    m_buttonGroup->setExclusive(true);

    // The scroll area holds the account radio buttons; the other pages hide it.
    m_scrollArea = new QScrollArea(this);
    m_selectAccountWidget = new QWidget(this);
    m_selectAccountLayout = new QVBoxLayout(m_selectAccountWidget);
    m_selectAccountLayout->setAlignment(Qt::AlignTop);
    m_selectAccountWidget->resize(400, 150);
    m_scrollArea->setWidget(m_selectAccountWidget);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_ui->m_mainVerticalLayout->addWidget(m_scrollArea);

    // The first page is set up before the buttons are connected.
    refreshForState();

    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &WebAuthDialog::cancelRequest);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &WebAuthDialog::acceptRequest);
    // The form's button box must contain Ok, Cancel and Retry; every page looks them up, and a
    // missing one would be null.
    QPushButton *retry = m_ui->buttonBox->button(QDialogButtonBox::Retry);
    connect(retry, &QPushButton::clicked, this, &WebAuthDialog::retryRequest);

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

WebAuthDialog::~WebAuthDialog()
{
    // The account buttons are removed while the group and layout still exist. Deleting the QObject
    // children explicitly takes them out of the dialog's child list, so they are not deleted
    // twice.
    clearAccountButtons();
    delete m_buttonGroup;
    m_buttonGroup = nullptr;
    delete m_ui;
    m_ui = nullptr;
    delete m_scrollArea;
    m_scrollArea = nullptr;
}

void WebAuthDialog::refreshForState()
{
    // States without a page leave the widgets as they were, but the size is still adjusted.
    switch (m_request->state()) {
    case WebAuthRequest::State::SelectAccount:
        showAccountPage();
        break;
    case WebAuthRequest::State::CollectPin:
        showPinPage();
        break;
    case WebAuthRequest::State::FinishTokenCollection:
        showTouchPage();
        break;
    case WebAuthRequest::State::RequestFailed:
        showErrorPage();
        break;
    default:
        break;
    }
    adjustSize();
}

void WebAuthDialog::cancelRequest()
{
    // The dialog does not hide itself here.
    m_request->cancel();
}

void WebAuthDialog::reject()
{
    // Esc and closing the window reach reject, so they cancel the request instead of just hiding
    // the dialog.
    cancelRequest();
}

void WebAuthDialog::retryRequest()
{
    m_request->retry();
}

void WebAuthDialog::acceptRequest()
{
    switch (m_request->state()) {
    case WebAuthRequest::State::SelectAccount:
        // With no account checked, nothing is sent and the page stays as it is.
        if (QAbstractButton *checked = m_buttonGroup->checkedButton())
            m_request->setSelectedAccount(checked->text());
        break;
    case WebAuthRequest::State::CollectPin: {
        const QString pin = m_ui->m_pinLineEdit->text();
        // A new PIN is written to the key as typed: a mistyped one would lock
        // the user out, so both fields must agree before it goes out.
        if (!m_ui->m_confirmPinLineEdit->isHidden()
            && pin != m_ui->m_confirmPinLineEdit->text()) {
            // On a mismatch nothing is sent; the user corrects the fields and presses OK again.
            m_ui->m_pinEntryErrorLabel->setText(tr("PINs do not match"));
            break;
        }
        m_request->setPin(pin);
        break;
    }
    default:
        break;
    }
}

void WebAuthDialog::clearAccountButtons()
{
    if (!m_buttonGroup)
        return;
    // The list is a copy, so removing and deleting buttons does not disturb the loop.
    const QList<QAbstractButton *> buttons = m_buttonGroup->buttons();
    for (QAbstractButton *button : buttons) {
        m_selectAccountLayout->removeWidget(button);
        m_buttonGroup->removeButton(button);
        delete button;
    }
}

void WebAuthDialog::setPinGroupInLayout(bool inLayout)
{
    QVBoxLayout *layout = m_ui->m_mainVerticalLayout;
    // indexOf returns -1 when the group is absent; the checks keep it from being inserted twice or
    // removed when missing.
    const bool present = layout->indexOf(m_ui->m_pinGroupBox) >= 0;
    if (inLayout && !present)
        layout->insertWidget(0, m_ui->m_pinGroupBox);
    else if (!inLayout && present)
        layout->removeWidget(m_ui->m_pinGroupBox);
}

void WebAuthDialog::showAccountPage()
{
    m_ui->m_headingLabel->setText(tr("Choose a Passkey"));
    m_ui->m_description->setText(tr("Which passkey do you want to use for ")
                                            + m_request->relyingPartyId() + tr("? "));
    // Hidden and also taken out of the layout, so it takes no space on the account page.
    // showPinPage puts it back at the top.
    m_ui->m_pinGroupBox->setVisible(false);
    setPinGroupInLayout(false);
    m_ui->buttonBox->button(QDialogButtonBox::Retry)->setVisible(false);

    clearAccountButtons();
    m_scrollArea->setVisible(true);
    // Sized to the dialog so the list fills the scroll area.
    m_selectAccountWidget->resize(width(), height());

    const QStringList userNames = m_request->userNames();
    for (const QString &name : userNames) {
        auto *radio = new QRadioButton(name);
        m_selectAccountLayout->addWidget(radio);
        // Adding to the layout parents the radio button to the account widget; clearAccountButtons
        // deletes it later.
        m_buttonGroup->addButton(radio);
    }

    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Ok"));
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setVisible(true);
    m_ui->buttonBox->button(QDialogButtonBox::Cancel)->setVisible(true);
    m_ui->buttonBox->button(QDialogButtonBox::Retry)->setVisible(false);
}

void WebAuthDialog::showPinPage()
{
    clearAccountButtons();
    setPinGroupInLayout(true);
    m_ui->m_pinGroupBox->setVisible(true);
    m_ui->m_confirmPinLabel->setVisible(false);
    m_ui->m_confirmPinLineEdit->setVisible(false);

    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Next"));
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setVisible(true);
    m_ui->buttonBox->button(QDialogButtonBox::Cancel)->setVisible(true);
    m_ui->buttonBox->button(QDialogButtonBox::Retry)->setVisible(false);
    m_scrollArea->setVisible(false);

    const WebAuthRequest::PinRequest pinRequest = m_request->pinRequest();
    // Only a challenge asks for the existing PIN alone. Setting and any other reason show the
    // confirmation field, which acceptRequest then compares.
    if (pinRequest.reason == int(WebAuthRequest::PinEntryReason::Challenge)) {
        m_ui->m_headingLabel->setText(tr("PIN Required"));
        m_ui->m_description->setText(tr("Enter the PIN for your security key"));
        m_ui->m_confirmPinLabel->setVisible(false);
        m_ui->m_confirmPinLineEdit->setVisible(false);
    } else if (pinRequest.reason == int(WebAuthRequest::PinEntryReason::Set)) {
        m_ui->m_headingLabel->setText(tr("New PIN Required"));
        m_ui->m_description->setText(tr("Set new PIN for your security key"));
        m_ui->m_confirmPinLabel->setVisible(true);
        m_ui->m_confirmPinLineEdit->setVisible(true);
    } else {
        m_ui->m_headingLabel->setText(tr("Change PIN Required"));
        m_ui->m_description->setText(tr("Change PIN for your security key"));
        m_ui->m_confirmPinLabel->setVisible(true);
        m_ui->m_confirmPinLineEdit->setVisible(true);
    }

    QString errorDetails;
    // With WrongPin and 3 remaining attempts, the label reads "Wrong Pin 3 attempts remaining".
    switch (pinRequest.error) {
    case WebAuthRequest::PinEntryError::InternalUvLocked:
        errorDetails = tr("Internal User Verification Locked ");
        break;
    case WebAuthRequest::PinEntryError::WrongPin:
        errorDetails = tr("Wrong Pin");
        break;
    case WebAuthRequest::PinEntryError::TooShort:
        errorDetails = tr("Too Short");
        break;
    case WebAuthRequest::PinEntryError::InvalidCharacters:
        errorDetails = tr("Invalid Characters");
        break;
    case WebAuthRequest::PinEntryError::SameAsCurrentPin:
        errorDetails = tr("Same as current PIN");
        break;
    case WebAuthRequest::PinEntryError::NoError:
        break;
    }
    if (!errorDetails.isEmpty())
        errorDetails += QLatin1Char(' ') + QString::number(pinRequest.remainingAttempts) + tr(" attempts remaining");
    // An empty text on NoError also clears an earlier "PINs do not match".
    m_ui->m_pinEntryErrorLabel->setText(errorDetails);
}

void WebAuthDialog::showTouchPage()
{
    clearAccountButtons();
    m_ui->m_headingLabel->setText(tr("Use your security key with") + QLatin1Char(' ')
                                             + m_request->relyingPartyId());
    m_ui->m_description->setText(tr("Touch your security key again to complete the request."));
    m_ui->m_pinGroupBox->setVisible(false);
    // Only Cancel is left, in whatever state the earlier page set it.
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setVisible(false);
    m_ui->buttonBox->button(QDialogButtonBox::Retry)->setVisible(false);
    m_scrollArea->setVisible(false);
}

QString WebAuthDialog::failureText(int reason)
{
    // An unlisted reason gives an empty description.
    switch (reason) {
    case WebAuthRequest::Timeout:
        return tr("Request Timeout");
    case WebAuthRequest::KeyNotRegistered:
        return tr("Key not registered");
    case WebAuthRequest::KeyAlreadyRegistered:
        return tr("You already registered this device.Try again with device");
    case WebAuthRequest::SoftPinBlock:
        return tr("The security key is locked because the wrong PIN was entered too many times.To unlock it, remove and reinsert it.");
    case WebAuthRequest::HardPinBlock:
        return tr("The security key is locked because the wrong PIN was entered too many times. You'll need to reset the security key.");
    case WebAuthRequest::AuthenticatorRemovedDuringPinEntry:
        return tr("Authenticator removed during verification. Please reinsert and try again");
    case WebAuthRequest::AuthenticatorMissingResidentKeys:
        return tr("Authenticator doesn't have resident key support");
    case WebAuthRequest::AuthenticatorMissingUserVerification:
        return tr("Authenticator missing user verification");
    case WebAuthRequest::AuthenticatorMissingLargeBlob:
        return tr("Authenticator missing Large Blob support");
    case WebAuthRequest::NoCommonAlgorithms:
        return tr("Authenticator doesn't support any of the requested algorithms");
    case WebAuthRequest::StorageFull:
        return tr("Storage Full");
    case WebAuthRequest::UserConsentDenied:
        return tr("User consent denied");
    case WebAuthRequest::WinUserCancelled:
        return tr("User Cancelled Request");
    default:
        return QString();
    }
}

void WebAuthDialog::showErrorPage()
{
    clearAccountButtons();
    m_ui->m_headingLabel->setText(tr("Something went wrong"));

    const int reason = m_request->requestFailureReason();
    m_ui->m_description->setText(failureText(reason));
    m_ui->m_description->adjustSize();

    m_ui->m_pinGroupBox->setVisible(false);
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setVisible(false);

    // Only these two can succeed on a second attempt without a reset.
    const bool retryable = reason == WebAuthRequest::KeyAlreadyRegistered
                           || reason == WebAuthRequest::SoftPinBlock;
    QPushButton *retry = m_ui->buttonBox->button(QDialogButtonBox::Retry);
    retry->setVisible(retryable);
    // Focus on Retry makes a key press act on it instead of on Close.
    if (retryable)
        retry->setFocus();

    QPushButton *cancel = m_ui->buttonBox->button(QDialogButtonBox::Cancel);
    cancel->setVisible(true);
    // Relabelled only; it still emits rejected and so cancels the request.
    cancel->setText(tr("Close"));
    m_scrollArea->setVisible(false);
}
