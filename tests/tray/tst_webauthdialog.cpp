// Every page of the passkey dialog, driven through a request of our own, and
// the calls its buttons make back to the request.
#include "webauthdialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QtTest>

namespace {

// Stands in for a real request. Each getter returns whatever the test put in the public m_ fields,
// and each action only appends a word to calls. Tests can then check exactly which calls the
// dialog made and in what order. The state never changes by itself, so the dialog shows a new page
// only when a test sets m_state and calls refreshForState().
class FakeRequest : public WebAuthRequest
{
public:
    State state() const override { return m_state; }
    QString relyingPartyId() const override { return m_rpId; }
    QStringList userNames() const override { return m_userNames; }
    PinRequest pinRequest() const override { return m_pin; }
    int requestFailureReason() const override { return m_reason; }

    void cancel() override { calls << QStringLiteral("cancel"); }
    void retry() override { calls << QStringLiteral("retry"); }
    void setSelectedAccount(const QString &account) override { calls << "account:" + account; }
    void setPin(const QString &pin) override { calls << "pin:" + pin; }

    State m_state = State::NotStarted;
    QString m_rpId = QStringLiteral("example.test");
    QStringList m_userNames;
    PinRequest m_pin;
    // m_reason only matters on the RequestFailed page; errorPage sets it per row.
    int m_reason = Timeout;
    // Arguments are folded into the entry, e.g. "account:bob" or "pin:1234", so one list
    // comparison checks both the call and its value.
    QStringList calls;
};

// Looks up the dialog's widgets by object name once, right after the dialog is built and shown.
// The pointers belong to the dialog and stay valid only while it lives. A renamed widget leaves
// its pointer null.
struct Page
{
    explicit Page(WebAuthDialog &d)
        : heading(d.findChild<QLabel *>("m_headingLabel"))
        , description(d.findChild<QLabel *>("m_description"))
        , pinGroup(d.findChild<QGroupBox *>("m_pinGroupBox"))
        , pin(d.findChild<QLineEdit *>("m_pinLineEdit"))
        , confirm(d.findChild<QLineEdit *>("m_confirmPinLineEdit"))
        , confirmLabel(d.findChild<QLabel *>("m_confirmPinLabel"))
        , pinError(d.findChild<QLabel *>("m_pinEntryErrorLabel"))
        , scroll(d.findChild<QScrollArea *>())
    {
        // The three standard buttons come from one box, so each page can be checked for which of
        // them are hidden.
        auto *box = d.findChild<QDialogButtonBox *>("buttonBox");
        ok = box->button(QDialogButtonBox::Ok);
        cancel = box->button(QDialogButtonBox::Cancel);
        retry = box->button(QDialogButtonBox::Retry);
    }
    // The radio buttons are searched for anew on every call. The dialog rebuilds the list on
    // refreshForState(), and a stored list would keep pointers to the removed buttons.
    QList<QRadioButton *> radios() const { return scroll->widget()->findChildren<QRadioButton *>(); }

    QLabel *heading, *description;
    QGroupBox *pinGroup;
    QLineEdit *pin, *confirm;
    QLabel *confirmLabel, *pinError;
    QScrollArea *scroll;
    QPushButton *ok, *cancel, *retry;
};

} // namespace

class TestWebAuthDialog : public QObject
{
    Q_OBJECT
private slots:
    void accountPage();
    void pinPage_data();
    void pinPage();
    void newPinNeedsMatchingConfirmation_data();
    void newPinNeedsMatchingConfirmation();
    void touchPage();
    void errorPage_data();
    void errorPage();
    void buttonsDriveTheRequestOnly();
};

void TestWebAuthDialog::accountPage()
{
    FakeRequest request;
    request.m_state = WebAuthRequest::State::SelectAccount;
    request.m_userNames = {"alice", "bob", "carol"};
    WebAuthDialog dialog(&request);
    dialog.show();
    Page page(dialog);

    // The description ends with a space, and the comparison keeps it.
    QCOMPARE(page.heading->text(), QStringLiteral("Choose a Passkey"));
    QCOMPARE(page.description->text(), QStringLiteral("Which passkey do you want to use for example.test? "));
    QVERIFY(page.pinGroup->isHidden());
    QVERIFY(!page.scroll->isHidden());
    QCOMPARE(page.ok->text(), QStringLiteral("Ok"));
    QVERIFY(!page.ok->isHidden());
    QVERIFY(!page.cancel->isHidden());
    QVERIFY(page.retry->isHidden());

    // One radio button per user name, in the same order, with none checked at first.
    QList<QRadioButton *> radios = page.radios();
    QCOMPARE(radios.size(), 3);
    QStringList names;
    for (QRadioButton *radio : radios) {
        names << radio->text();
        QVERIFY(!radio->isChecked());
    }
    QCOMPARE(names, request.m_userNames);

    // OK with nothing chosen changes nothing.
    QTest::mouseClick(page.ok, Qt::LeftButton);
    QVERIFY(request.calls.isEmpty());

    // On the indicator: the button is as wide as the list, its text is not.
    QTest::mouseClick(radios.at(1), Qt::LeftButton, {}, QPoint(8, radios.at(1)->height() / 2));
    QVERIFY(radios.at(1)->isChecked());
    QTest::mouseClick(page.ok, Qt::LeftButton);
    // The account handed to the request is the checked button's text.
    QCOMPARE(request.calls, QStringList{"account:bob"});

    // Back on the account page after another page: only the current names.
    request.m_state = WebAuthRequest::State::CollectPin;
    dialog.refreshForState();
    // The list is emptied as soon as another page is shown, not only when the account page
    // returns.
    QVERIFY(page.radios().isEmpty());
    request.m_state = WebAuthRequest::State::SelectAccount;
    request.m_userNames = {"dave"};
    dialog.refreshForState();
    QCOMPARE(page.radios().size(), 1);
    QCOMPARE(page.radios().first()->text(), QStringLiteral("dave"));
    // The PIN group shown by the CollectPin page is hidden again on return.
    QVERIFY(page.pinGroup->isHidden());
}

void TestWebAuthDialog::pinPage_data()
{
    // Reason and error are plain ints so that a reason outside the enum (42) can be fed in.
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("confirmShown");
    QTest::addColumn<QString>("errorLine");

    using R = WebAuthRequest::PinEntryReason;
    using E = WebAuthRequest::PinEntryError;
    const QString challengeHeading = QStringLiteral("PIN Required");
    const QString challengeText = QStringLiteral("Enter the PIN for your security key");
    // With NoError the error line is empty whatever the attempt count, here 8.
    QTest::newRow("challenge, no error") << int(R::Challenge) << int(E::NoError) << 8
                                         << challengeHeading << challengeText << false << "";
    QTest::newRow("wrong pin") << int(R::Challenge) << int(E::WrongPin) << 2
                               << challengeHeading << challengeText << false << "Wrong Pin 2 attempts remaining";
    // The two spaces after "Locked" are part of the text the dialog shows.
    QTest::newRow("uv locked") << int(R::Challenge) << int(E::InternalUvLocked) << 3 << challengeHeading
                               << challengeText << false << "Internal User Verification Locked  3 attempts remaining";
    // The error line is the error's text followed by "<n> attempts remaining", e.g. TooShort with
    // 5 gives "Too Short 5 attempts remaining".
    QTest::newRow("too short") << int(R::Set) << int(E::TooShort) << 5 << "New PIN Required"
                               << "Set new PIN for your security key" << true << "Too Short 5 attempts remaining";
    QTest::newRow("invalid characters") << int(R::Set) << int(E::InvalidCharacters) << 1 << "New PIN Required"
                                        << "Set new PIN for your security key" << true
                                        << "Invalid Characters 1 attempts remaining";
    QTest::newRow("same as current") << int(R::Change) << int(E::SameAsCurrentPin) << 4 << "Change PIN Required"
                                     << "Change PIN for your security key" << true
                                     << "Same as current PIN 4 attempts remaining";
    // Any reason that is neither Challenge nor Set gets the change page, confirmation field
    // included.
    QTest::newRow("unknown reason") << 42 << int(E::NoError) << 0 << "Change PIN Required"
                                    << "Change PIN for your security key" << true << "";
}

void TestWebAuthDialog::pinPage()
{
    QFETCH(int, reason);
    QFETCH(int, error);
    QFETCH(int, attempts);

    FakeRequest request;
    request.m_state = WebAuthRequest::State::CollectPin;
    request.m_pin.reason = reason;
    request.m_pin.error = WebAuthRequest::PinEntryError(error);
    request.m_pin.remainingAttempts = attempts;
    WebAuthDialog dialog(&request);
    dialog.show();
    Page page(dialog);

    QTEST(page.heading->text(), "heading");
    QTEST(page.description->text(), "description");
    QVERIFY(!page.pinGroup->isHidden());
    // The confirmation field and its label are shown together, only on the set and change pages.
    QTEST(!page.confirm->isHidden(), "confirmShown");
    QTEST(!page.confirmLabel->isHidden(), "confirmShown");
    QTEST(page.pinError->text(), "errorLine");
    // The same OK button reads "Next" here and "Ok" on the account page.
    QCOMPARE(page.ok->text(), QStringLiteral("Next"));
    QVERIFY(!page.ok->isHidden());
    QVERIFY(!page.cancel->isHidden());
    QVERIFY(page.retry->isHidden());
    QVERIFY(page.scroll->isHidden());

    QTest::keyClicks(page.pin, "1234");
    // The confirmation is filled only when shown, so the set and change rows pass the match check
    // and reach setPin.
    if (!page.confirm->isHidden())
        QTest::keyClicks(page.confirm, "1234");
    QTest::mouseClick(page.ok, Qt::LeftButton);
    // Exactly one setPin call, carrying the PIN field's text.
    QCOMPARE(request.calls, QStringList{"pin:1234"});
    // The fields keep their text for the next attempt.
    QCOMPARE(page.pin->text(), QStringLiteral("1234"));
}

void TestWebAuthDialog::newPinNeedsMatchingConfirmation_data()
{
    QTest::addColumn<int>("reason");
    // Only the two reasons that show a confirmation field are tested.
    QTest::newRow("set") << int(WebAuthRequest::PinEntryReason::Set);
    QTest::newRow("change") << int(WebAuthRequest::PinEntryReason::Change);
}

void TestWebAuthDialog::newPinNeedsMatchingConfirmation()
{
    QFETCH(int, reason);
    FakeRequest request;
    request.m_state = WebAuthRequest::State::CollectPin;
    request.m_pin.reason = reason;
    WebAuthDialog dialog(&request);
    dialog.show();
    Page page(dialog);

    page.pin->setText("123456");
    // Same length but two digits swapped, so only the content differs.
    page.confirm->setText("123465");
    QTest::mouseClick(page.ok, Qt::LeftButton);
    // A mismatch stops the dialog before any call to the request; the message goes to the PIN
    // error label instead.
    QVERIFY(request.calls.isEmpty());
    QCOMPARE(page.pinError->text(), QStringLiteral("PINs do not match"));

    page.confirm->setText("123456");
    QTest::mouseClick(page.ok, Qt::LeftButton);
    // After the fields match, exactly one call is made; the refused attempt left nothing in calls.
    QCOMPARE(request.calls, QStringList{"pin:123456"});
}

void TestWebAuthDialog::touchPage()
{
    FakeRequest request;
    request.m_state = WebAuthRequest::State::FinishTokenCollection;
    WebAuthDialog dialog(&request);
    dialog.show();
    Page page(dialog);

    // The touch page names the relying party in its heading and offers only Cancel.
    QCOMPARE(page.heading->text(), QStringLiteral("Use your security key with example.test"));
    QCOMPARE(page.description->text(), QStringLiteral("Touch your security key again to complete the request."));
    QVERIFY(page.pinGroup->isHidden());
    QVERIFY(page.ok->isHidden());
    QVERIFY(page.retry->isHidden());
    QVERIFY(page.scroll->isHidden());
    QVERIFY(!page.cancel->isHidden());

    QTest::mouseClick(page.cancel, Qt::LeftButton);
    QCOMPARE(request.calls, QStringList{"cancel"});
}

void TestWebAuthDialog::errorPage_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("retry");

    // Reasons are given as the raw ints the request reports. Only 2 and 3 offer Retry. Values
    // outside 0–12, such as 13 and -1, give an empty description and no Retry. Texts are compared
    // exactly as the dialog shows them.
    QTest::newRow("timeout") << 0 << "Request Timeout" << false;
    QTest::newRow("key not registered") << 1 << "Key not registered" << false;
    QTest::newRow("key already registered") << 2 << "You already registered this device.Try again with device" << true;
    QTest::newRow("soft pin block") << 3
        << "The security key is locked because the wrong PIN was entered too many times.To unlock it, remove and reinsert it."
        << true;
    QTest::newRow("hard pin block") << 4
        << "The security key is locked because the wrong PIN was entered too many times. You'll need to reset the security key."
        << false;
    QTest::newRow("removed during pin entry") << 5
        << "Authenticator removed during verification. Please reinsert and try again" << false;
    QTest::newRow("missing resident keys") << 6 << "Authenticator doesn't have resident key support" << false;
    QTest::newRow("missing user verification") << 7 << "Authenticator missing user verification" << false;
    QTest::newRow("missing large blob") << 8 << "Authenticator missing Large Blob support" << false;
    QTest::newRow("no common algorithms") << 9 << "Authenticator doesn't support any of the requested algorithms"
                                          << false;
    QTest::newRow("storage full") << 10 << "Storage Full" << false;
    QTest::newRow("user consent denied") << 11 << "User consent denied" << false;
    QTest::newRow("user cancelled") << 12 << "User Cancelled Request" << false;
    QTest::newRow("unknown") << 13 << "" << false;
    QTest::newRow("negative") << -1 << "" << false;
}

void TestWebAuthDialog::errorPage()
{
    QFETCH(int, reason);
    QFETCH(bool, retry);

    FakeRequest request;
    request.m_state = WebAuthRequest::State::RequestFailed;
    request.m_reason = reason;
    WebAuthDialog dialog(&request);
    dialog.show();
    Page page(dialog);

    // The heading is the same for every reason; only the description varies.
    QCOMPARE(page.heading->text(), QStringLiteral("Something went wrong"));
    QTEST(page.description->text(), "description");
    QVERIFY(page.pinGroup->isHidden());
    QVERIFY(page.ok->isHidden());
    QVERIFY(page.scroll->isHidden());
    QCOMPARE(!page.retry->isHidden(), retry);
    if (retry)
        QCOMPARE(dialog.focusWidget(), page.retry);
    QVERIFY(!page.cancel->isHidden());
    // On this page Cancel reads "Close" but still calls cancel().
    QCOMPARE(page.cancel->text(), QStringLiteral("Close"));

    if (retry) {
        QTest::mouseClick(page.retry, Qt::LeftButton);
        QCOMPARE(request.calls, QStringList{"retry"});
        // Cleared so the cancel check below sees only its own call.
        request.calls.clear();
    }
    QTest::mouseClick(page.cancel, Qt::LeftButton);
    QCOMPARE(request.calls, QStringList{"cancel"});
}

// Cancel and Escape each only tell the request to cancel; the dialog does not close itself. A
// state without a page leaves the current page on screen.
void TestWebAuthDialog::buttonsDriveTheRequestOnly()
{
    FakeRequest request;
    request.m_state = WebAuthRequest::State::CollectPin;
    WebAuthDialog dialog(&request);
    dialog.show();
    // Waits for the window to be exposed so the Escape key below goes to a shown dialog.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Page page(dialog);

    QTest::mouseClick(page.cancel, Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    // Esc answers like Cancel and does not leave the request without a dialog.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    // One cancel per press: the button, then Escape.
    QCOMPARE(request.calls, (QStringList{"cancel", "cancel"}));

    // A state without a page of its own leaves the page as it was.
    request.m_state = WebAuthRequest::State::NotStarted;
    dialog.refreshForState();
    // NotStarted has no page, so the heading from the CollectPin page remains.
    QCOMPARE(page.heading->text(), QStringLiteral("PIN Required"));
}

QTEST_MAIN(TestWebAuthDialog)
#include "tst_webauthdialog.moc"
