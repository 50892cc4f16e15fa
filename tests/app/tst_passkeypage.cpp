// The passkey dialog against the real engine: the stand-in's passkey page asks
// for a passkey (navigator.credentials.create) in a browser view with no
// security key attached; the engine's question reaches the dialog, the dialog
// shows the state, and the user's answer reaches the page. The engine asks
// this only from Qt 6.7 on.
//
// With no key the engine raises its first state when the page's time limit
// runs out, and only where it can look for keys at all (a system with udev);
// elsewhere (a container) it raises none and the test is skipped. The
// engine's virtual keys (DevTools WebAuthn domain) would raise the others,
// but Qt 6.8.2's engine crashes on the first operation once they are on.
#include "standinprocess.h"
#include "webpage.h"
#include "webview.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QWebEngineProfile>
#include <QtTest>

#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
#include "webauthdialog.h"
#endif

class TestPasskeyPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    void timedOutAndClosed();
#endif

private:
    StandinProcess m_standin;
};

void TestPasskeyPage::initTestCase()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 7, 0)
    QSKIP("The engine of this Qt asks no passkey questions (Qt 6.7 and later do).");
#else
    QVERIFY(m_standin.start());
#endif
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)

namespace {

// The browser view on the stand-in's passkey page; the profile goes last.
struct PasskeyBrowser
{
    bool open(const StandinProcess &standin, int operationTimeoutMs)
    {
        page = new WebPage(&profile, &view);
        view.setPage(page);
        view.resize(800, 600);
        view.show();
        // A passkey's site must be a host name: "localhost", not the address.
        url = QUrl(QString("http://localhost:%1/qt170/passkey.html?timeout=%2").arg(standin.port()).arg(operationTimeoutMs));
        QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
        page->setUrl(url);
        return loaded.wait(20000) && loaded.last().at(0).toBool();
    }

    // Starts an operation of the page; its outcome comes with outcome().
    void run(const QString &call) { page->runJavaScript("window.passkey." + call + "; true"); }

    QJsonObject outcome()
    {
        QVariant value;
        bool done = false;
        page->runJavaScript("JSON.stringify(window.passkey.last)", [&](const QVariant &v) {
            value = v;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            return {};
        return QJsonDocument::fromJson(value.toString().toUtf8()).object();
    }

    bool settled(const char *expected)
    {
        return QTest::qWaitFor([&] { return outcome().value("outcome") == expected; }, 30000);
    }

    QWebEngineProfile profile;
    WebView view;
    WebPage *page = nullptr;
    QUrl url;
};

WebAuthDialog *shownDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<WebAuthDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

QString label(WebAuthDialog *dialog, const char *name)
{
    return dialog->findChild<QLabel *>(name)->text();
}

QPushButton *button(WebAuthDialog *dialog, QDialogButtonBox::StandardButton which)
{
    return dialog->findChild<QDialogButtonBox *>("buttonBox")->button(which);
}

} // namespace

// No key answers: the engine gives up after the page's time limit (10 s, the
// least it takes), the dialog shows the failure, and its Close reaches the
// page as a refusal.
void TestPasskeyPage::timedOutAndClosed()
{
    PasskeyBrowser browser;
    QVERIFY(browser.open(m_standin, 10000));
    QSignalSpy asked(browser.page, &QWebEnginePage::webAuthUxRequested);
    browser.run("create()");
    if (!asked.wait(40000)) {
        QCOMPARE(browser.outcome().value("outcome").toString(), QString("asked"));
        QSKIP("The engine raised no passkey state: it finds no way to look for security keys here (no udev).");
    }
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog(), 10000);
    QCOMPARE(asked.size(), 1);
    WebAuthDialog *dialog = shownDialog();
    QCOMPARE(dialog->parentWidget(), browser.view.window());
    QVERIFY(!dialog->isModal());
    QCOMPARE(label(dialog, "m_headingLabel"), QString("Something went wrong"));
    QCOMPARE(label(dialog, "m_description"), QString("Request Timeout"));
    QVERIFY(button(dialog, QDialogButtonBox::Cancel)->isVisible());
    QCOMPARE(button(dialog, QDialogButtonBox::Cancel)->text(), QString("Close"));
    QVERIFY(!button(dialog, QDialogButtonBox::Ok)->isVisible());
    QVERIFY(!button(dialog, QDialogButtonBox::Retry)->isVisible());
    // Still waiting for the user: the page has no answer yet.
    QCOMPARE(browser.outcome().value("outcome").toString(), QString("asked"));

    const QPointer<WebAuthDialog> guard(dialog);
    button(dialog, QDialogButtonBox::Cancel)->click();
    QVERIFY(browser.settled("rejected"));
    QCOMPARE(browser.outcome().value("name").toString(), QString("NotAllowedError"));
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
}

#endif

QTEST_MAIN(TestPasskeyPage)
#include "tst_passkeypage.moc"
