// The browser view and page under a real display: new-window requests,
// context menus, certificate errors, the engine's questions and the favicon.
#include "standinprocess.h"
#include "webpage.h"
#include "webview.h"

#include <QAuthenticator>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

namespace {

// Serves fixed pages over plain HTTP on the loopback.
class PageServer : public QTcpServer
{
public:
    // Listening without a port lets the system pick a free one, which url() reads back, so two
    // servers in one test get different ports and so different origins.
    PageServer() { listen(QHostAddress::LocalHost); }
    QString url(const QString &path) const { return QString("http://127.0.0.1:%1%2").arg(serverPort()).arg(path); }
    void setPage(const QString &path, const QByteArray &html) { m_pages.insert(path, html); }
    QStringList requested;

protected:
    // Each readyRead is answered from whatever bytes have arrived, with the request line expected
    // among them, and the socket is closed after answering.
    void incomingConnection(qintptr handle) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            const QByteArray head = socket->readAll();
            // The path is the second space-separated word of the request line, query included:
            // "GET /opened?x=1 HTTP/1.1" gives "/opened?x=1", so pages are registered under path
            // plus query.
            const QByteArray path = head.split(' ').value(1);
            // Every request is logged in arrival order, whether it is served or not.
            requested << QString::fromLatin1(path);
            const bool known = m_pages.contains(QString::fromLatin1(path));
            // Unknown paths get a 404 whose body is the word missing.
            const QByteArray body = known ? m_pages.value(QString::fromLatin1(path)) : QByteArray("missing");
            socket->write((known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n")
                          + QByteArray("Content-Type: text/html; charset=utf-8\r\nContent-Length: ")
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        // The socket is parented to the server, so it goes when the peer disconnects or, at the
        // latest, with the server at the end of the test.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QHash<QString, QByteArray> m_pages;
};

// Exposes the view's handler so that a test can hand it an event.
class ProbeView : public WebView
{
public:
    using WebView::contextMenuEvent;
};

// One view with its page on a private profile; the profile goes last.
struct Browser
{
    // Script is allowed to open windows, so window.open() reaches the view's new-window handling.
    // Blocking is set before the page is attached, and the view is shown at 640 x 480, whose
    // centre clickCentre targets.
    explicit Browser(bool blocked = true)
    {
        profile.settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
        // The page is a child of the view and is destroyed with it.
        page = new WebPage(&profile, &view);
        view.setRightClickBlocked(blocked);
        view.setPage(page);
        view.resize(640, 480);
        view.show();
    }

    // The spy exists before setHtml, so a quick finish is not missed. Returns true only when
    // loadFinished comes within 20 s and its latest report is a success.
    bool load(const QString &html, const QUrl &base)
    {
        QSignalSpy finished(&view, &QWebEngineView::loadFinished);
        page->setHtml(html, base);
        return finished.wait(20000) && finished.last().at(0).toBool();
    }

    // Same contract as load(), for a real address.
    bool open(const QUrl &url)
    {
        QSignalSpy finished(&view, &QWebEngineView::loadFinished);
        page->setUrl(url);
        return finished.wait(20000) && finished.last().at(0).toBool();
    }

    // A real left click in the middle of the page, as a person makes it.
    bool clickCentre()
    {
        // The click must go to the focus proxy, the child widget that takes input for the page,
        // which appears only some time after showing. Returns false when the window is never
        // exposed or no proxy appears within 10 s.
        if (!QTest::qWaitForWindowExposed(&view) || !QTest::qWaitFor([this] { return view.focusProxy(); }, 10000))
            return false;
        QTest::qWait(200);
        // (320, 240) is the centre of the 640 x 480 view, where the test pages put an element
        // covering the whole viewport.
        QTest::mouseClick(view.focusProxy(), Qt::LeftButton, {}, QPoint(320, 240));
        return true;
    }

    // Runs the script in the page and waits up to 10 s for its result. The callback holds a shared
    // copy of the answer, so a result that arrives after the timeout writes into live memory
    // rather than into a finished frame.
    QVariant js(const QString &script)
    {
        // An answer may come after this gave up waiting for it.
        struct Answer
        {
            QVariant value;
            bool done = false;
        };
        const auto answer = std::make_shared<Answer>();
        page->runJavaScript(script, [answer](const QVariant &value) {
            answer->value = value;
            answer->done = true;
        });
        // On timeout the string "<no answer>" is returned. It matches no expected value, so QTRY_
        // loops simply try again.
        if (!QTest::qWaitFor([&] { return answer->done; }, 10000))
            return QStringLiteral("<no answer>");
        return answer->value;
    }

    // Members are destroyed in reverse order: the view, and the page it owns, go before the
    // profile.
    QWebEngineProfile profile;
    ProbeView view;
    WebPage *page = nullptr;
};

// Runs `action` on the next modal dialog that opens (within the timeout).
void onNextModal(std::function<void(QWidget *)> action)
{
    // The timer and counter live on the heap because this returns at once, and the lambda frees
    // both when it stops. Arm it before the call that opens the dialog: a modal dialog runs its
    // own event loop, in which this timer keeps firing.
    auto *timer = new QTimer;
    auto *waited = new int(0);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, action] {
        QWidget *modal = QApplication::activeModalWidget();
        // Polls every 50 ms for at most 200 ticks, about 10 s. If no modal appears by then, the
        // action is never run.
        if (!modal && ++*waited < 200)
            return;
        timer->stop();
        timer->deleteLater();
        delete waited;
        if (modal)
            action(modal);
    });
    timer->start(50);
}

// The resident memory of this process in KiB, 0 when unknown.
qint64 residentKiB()
{
    // Reads Linux's per-process status file; on a system without it the result is 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmRSS:   123456 kB" minus its six-character tag, trimmed, gives "123456 kB", whose
        // first word is the figure in KiB.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Hidden views of new-window requests still alive, whoever holds them.
int liveTemporaryViews(const QWidget *mainView)
{
    // Counts every WebView widget in the application except the main one. A hidden view that the
    // main view has dropped from its list but not yet deleted still counts.
    int count = 0;
    for (QWidget *w : QApplication::allWidgets())
        count += (qobject_cast<WebView *>(w) && w != mainView) ? 1 : 0;
    return count;
}

bool sameIcon(const QIcon &a, const QIcon &b)
{
    // Icons are compared as 16 x 16 images. A null icon never matches anything, another null icon
    // included.
    return !a.isNull() && !b.isNull() && a.pixmap(16, 16).toImage() == b.pixmap(16, 16).toImage();
}

} // namespace

class TestWebView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void newWindowRequest_data();
    void newWindowRequest();
    void silentTemporaryViewReleasedBeforeProfile();
    void addresslessWindowsReleased_data();
    void addresslessWindowsReleased();
    void sitePopupsOpenWhileAForeignFrameFloods_data();
    void sitePopupsOpenWhileAForeignFrameFloods();
    void addressGivenLate_data();
    void addressGivenLate();
    void iframeContextMenuBlocked_data();
    void iframeContextMenuBlocked();
    void noContextMenu_data();
    void noContextMenu();
    void navigationRequested();
    void certificateErrorRejected();
    void authentication_data();
    void authentication();
    void proxyAuthenticationText();
    void featurePermission_data();
    void featurePermission();
    void featurePermissionOfPage_data();
    void featurePermissionOfPage();
    void fileSystemAccessWord_data();
    void fileSystemAccessWord();
    void favIconFallbacks();
    void reloadsAfterRenderProcessDied();

private:
    StandinProcess m_standin;
};

void TestWebView::initTestCase()
{
    // Every test that loads HTML against m_standin.baseUrl() needs this process running.
    QVERIFY(m_standin.start());
}

void TestWebView::newWindowRequest_data()
{
    QTest::addColumn<QString>("html");
    // Makes the element cover the whole viewport, so the centre click lands on it.
    const QString fill = "style='display:block;position:fixed;left:0;top:0;width:100%;height:100%'";
    QTest::newRow("target=_blank link") << "<a " + fill + " target='_blank' href='/opened?x=1'>open</a>";
    // Opened from a click handler, so the call comes with a user gesture.
    QTest::newRow("window.open") << "<button " + fill + " onclick=\"window.open('/opened?x=1')\">open</button>";
}

void TestWebView::newWindowRequest()
{
    QFETCH(QString, html);

    PageServer server;
    server.setPage("/", "<html><body style='margin:0'>" + html.toUtf8() + "</body></html>");
    server.setPage("/opened?x=1", "<p>opened</p>");
    Browser browser;
    QVERIFY(browser.open(QUrl(server.url("/"))));
    // The view is expected to report the new window's address through this signal instead of
    // showing a window.
    QSignalSpy opened(&browser.view, &WebView::newWindowUrlOpened);
    QVERIFY(browser.clickCentre());
    QVERIFY(opened.wait(20000));
    // The reported address keeps its query string.
    QCOMPARE(opened.first().at(0).toUrl(), QUrl(server.url("/opened?x=1")));
    // The hidden view is gone on a later pass, and nothing else opened.
    QTRY_COMPARE_WITH_TIMEOUT(browser.view.temporaryViewCount(), 0, 10000);
    // The main view stayed on the first page, so the request did not navigate it.
    QCOMPARE(browser.view.url(), QUrl(server.url("/")));
    // Any visible top-level widget other than the view fails the test, naming its class.
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible() || w == &browser.view, qPrintable(w->metaObject()->className()));
}

void TestWebView::silentTemporaryViewReleasedBeforeProfile()
{
    // A window opened without an address may never get one (Qt 6.4's
    // engine reports nothing; 6.8's reports "about:blank", which is no
    // address either). A silent one's hidden view would hold a page on the
    // profile until the program ends.
    QTest::failOnWarning(QRegularExpression("Release of profile requested but WebEnginePage still not deleted"));
    {
        // The block ends the Browser, and with it the profile, while the test is still running.
        // The warning that a page outlived the profile therefore turns into a failure here.
        PageServer server;
        server.setPage("/", "<button style='position:fixed;left:0;top:0;width:100%;height:100%' "
                            "onclick=\"window.open('')\">open</button>");
        Browser browser;
        QVERIFY(browser.open(QUrl(server.url("/"))));
        QSignalSpy opened(&browser.view, &WebView::newWindowUrlOpened);
        QVERIFY(browser.clickCentre());
        // Either outcome counts: a hidden view waiting for an address, or an address already
        // reported.
        QTRY_VERIFY_WITH_TIMEOUT(browser.view.temporaryViewCount() == 1 || !opened.isEmpty(), 10000);
        // Gives a late report 300 ms to arrive before the branch is chosen.
        QTest::qWait(300);
        if (opened.isEmpty()) {
            QCOMPARE(browser.view.temporaryViewCount(), 1);
            // Releasing by hand must leave no hidden view.
            browser.view.releaseTemporaryViews();
        } else {
            QCOMPARE(opened.first().at(0).toUrl(), QUrl("about:blank"));
        }
        // Either branch must leave no hidden view before the profile is destroyed at the closing
        // brace.
        QCOMPARE(browser.view.temporaryViewCount(), 0);
    }
    // Lets deferred deletions run, and any warning they raise appear, while the test can still
    // fail.
    QTest::qWait(200);
}

void TestWebView::addresslessWindowsReleased_data()
{
    // Each PageServer has its own port and therefore its own origin. In the frame row the opener
    // runs in that origin, embedded in the site.
    QTest::addColumn<bool>("fromFrame");
    QTest::addColumn<int>("count");
    QTest::newRow("foreign main page") << false << 50;
    QTest::newRow("frame of another origin inside the site") << true << 50;
    // Far more windows than the cap on hidden views, all from one script.
    QTest::newRow("400 in a row") << false << 400;
}

// Any page may open windows without an address, no gesture needed: each
// would hold a hidden view and its page for good. They are closed, a page
// gets only a few at a time, and the memory they held is given back.
void TestWebView::addresslessWindowsReleased()
{
    QFETCH(bool, fromFrame);
    QFETCH(int, count);
    // The script counts the window.open() calls that returned a window and posts the total to its
    // parent. A top-level page is its own parent, so the message reaches the site's listener
    // either way.
    const QByteArray opener = "<script>var opened = 0;"
                              "for (var i = 0; i < " + QByteArray::number(count) + "; ++i) { if (window.open()) ++opened; }"
                              "parent.postMessage('opened ' + opened, '*');</script>";
    PageServer site;
    PageServer foreign;
    // The listener keeps the message in window.done, which the test polls. For 50 windows it must
    // read "opened 50", so every call must have returned a window.
    site.setPage("/", "<script>window.addEventListener('message', function (e) { window.done = e.data; });</script>"
                      + (fromFrame ? "<iframe src='" + foreign.url("/opener").toUtf8() + "'></iframe>" : opener));
    foreign.setPage("/opener", opener);
    Browser browser;
    // How long a window waits for its address is not what this is about.
    browser.view.setAddresslessLifetime(5000);
    // The most hidden views seen at once.
    int most = 0;
    // Sampling every 20 ms records the peak number of hidden views; a peak shorter than one tick
    // can be missed.
    QTimer sample;
    connect(&sample, &QTimer::timeout, this, [&] { most = qMax(most, browser.view.temporaryViewCount()); });
    sample.start(20);
    // Taken before the page opens, so the difference covers the whole flood.
    const qint64 before = residentKiB();
    QVERIFY(browser.open(QUrl(site.url("/"))));

    QTRY_COMPARE_WITH_TIMEOUT(browser.js("window.done").toString(), QStringLiteral("opened %1").arg(count), 60000);
    // At least one hidden view was seen, so the windows did reach the view.
    QTRY_VERIFY_WITH_TIMEOUT(most > 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(browser.view.temporaryViewCount(), 0, 60000);
    // Beyond the view's own count, no WebView widget other than the main one survives anywhere.
    QTRY_COMPARE_WITH_TIMEOUT(liveTemporaryViews(&browser.view), 0, 10000);
    sample.stop();
    // The one closed to make room for a new one goes on the next pass.
    QVERIFY2(most <= WebView::MaxTemporaryViews + 1, qPrintable(QString::number(most)));
    // The page itself still works, and nothing was shown.
    QCOMPARE(browser.js("1 + 1").toInt(), 2);
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible() || w == &browser.view, qPrintable(w->metaObject()->className()));
    // Loosely: fifty kept windows held well over 150 MiB. The address
    // sanitizer holds freed memory back, so there the figure says nothing.
    const qint64 grown = residentKiB() - before;
    // Printed in every build, including the ones where the check below is skipped.
    qInfo() << "resident memory grew by" << grown / 1024 << "MiB";
#if !defined(__SANITIZE_ADDRESS__)
    // 80 * 1024 KiB is 80 MiB.
    QVERIFY2(grown < 80 * 1024, qPrintable(QString::number(grown / 1024) + " MiB"));
#endif
}

void TestWebView::sitePopupsOpenWhileAForeignFrameFloods_data()
{
    // -1 opens the pop-up with its address. A positive value opens an empty window and sets its
    // location that many milliseconds later.
    QTest::addColumn<int>("addressAfterMs");
    QTest::newRow("opened with its address") << -1;
    QTest::newRow("address given 2 s after window.open('')") << 2000;
}

// A frame of another origin inside the site opens an empty window every
// 100 ms for as long as it is there; the site's own pop-ups still open,
// every one of them.
void TestWebView::sitePopupsOpenWhileAForeignFrameFloods()
{
    QFETCH(int, addressAfterMs);
    PageServer site;
    PageServer foreign;
    // popup(n, later) opens /popup?n=<n> directly when later is negative. Otherwise it opens an
    // empty window and navigates it after later ms.
    site.setPage("/", "<iframe src='" + foreign.url("/flood").toUtf8() + "'></iframe>"
                      "<script>function popup(n, later) {"
                      "  var url = '/popup?n=' + n;"
                      "  if (later < 0) { window.open(url); return; }"
                      "  var w = window.open('');"
                      "  setTimeout(function () { w.location = url; }, later);"
                      "}</script>");
    // Opens one empty window every 100 ms, endlessly, from the foreign origin.
    foreign.setPage("/flood", "<script>window.flooded = 0;"
                              "setInterval(function () { window.open(''); ++window.flooded; }, 100);</script>");
    Browser browser;
    QSignalSpy opened(&browser.view, &WebView::newWindowUrlOpened);
    QVERIFY(browser.open(QUrl(site.url("/"))));
    const QString frameOrigin = QUrl(foreign.url("/")).adjusted(QUrl::RemovePath).toString();
    // The frame holds every window it may have.
    QTRY_COMPARE_WITH_TIMEOUT(browser.view.temporaryViewCount(frameOrigin), WebView::MaxAddresslessPerOpener, 20000);

    QStringList expected;
    // Five pop-ups 500 ms apart. With the 2 s delay, several of the site's own empty windows wait
    // for their addresses at the same time.
    for (int n = 1; n <= 5; ++n) {
        browser.js(QStringLiteral("popup(%1, %2)").arg(n).arg(addressAfterMs));
        expected << site.url(QStringLiteral("/popup?n=%1").arg(n));
        QTest::qWait(500);
    }
    // Collects the reported addresses in the order they were emitted.
    const auto seen = [&opened] {
        QStringList urls;
        for (const QList<QVariant> &signal : opened)
            urls << signal.at(0).toUrl().toString();
        return urls;
    };
    // The whole list must match, so order counts and no pop-up may be reported twice or dropped.
    QTRY_COMPARE_WITH_TIMEOUT(seen(), expected, 30000);
    // The frame was still at it all along, and never held more.
    QVERIFY(browser.view.temporaryViewCount(frameOrigin) <= WebView::MaxAddresslessPerOpener);
    QVERIFY(browser.view.temporaryViewCount() <= WebView::MaxTemporaryViews);
}

void TestWebView::addressGivenLate_data()
{
    QTest::addColumn<int>("lifetimeMs");
    QTest::addColumn<int>("addressAfterMs");
    // opens says whether setting the address late must still be reported as a new window.
    QTest::addColumn<bool>("opens");
    // The program's own bound, on the real clock.
    QTest::newRow("20 s after window.open('')") << 0 << 20000 << true;
    // With 1.5 s to live, the window is gone by the time its address comes at 3 s, so nothing is
    // reported.
    QTest::newRow("past the bound (shortened)") << 1500 << 3000 << false;
}

// A page opened past a pop-up blocker: the window first, its address once a
// server has answered.
void TestWebView::addressGivenLate()
{
    QFETCH(int, lifetimeMs);
    QFETCH(int, addressAfterMs);
    QFETCH(bool, opens);
    PageServer site;
    site.setPage("/", "<p>site</p>");
    site.setPage("/pay", "<p>pay</p>");
    Browser browser;
    // 0 leaves the view's own lifetime in place; the first row then expects that lifetime to
    // exceed 20 s.
    if (lifetimeMs > 0)
        browser.view.setAddresslessLifetime(lifetimeMs);
    QSignalSpy opened(&browser.view, &WebView::newWindowUrlOpened);
    QVERIFY(browser.open(QUrl(site.url("/"))));
    // The window is kept in window.w for the later navigation. !!window.w is true only when
    // window.open returned a window.
    QVERIFY(browser.js("window.w = window.open(''); !!window.w").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(browser.view.temporaryViewCount(), 1, 10000);
    // Up to 20 s of real time in the first row.
    QTest::qWait(addressAfterMs);
    // An addressless window is not reported while it waits.
    QCOMPARE(opened.size(), 0);
    browser.js("window.w.location = '/pay'");
    if (opens) {
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
        QCOMPARE(opened.first().at(0).toUrl(), QUrl(site.url("/pay")));
    } else {
        // Leaves 2 s for a report that must not come.
        QTest::qWait(2000);
        QCOMPARE(opened.size(), 0);
    }
    // Whether it was reported or expired, the hidden view ends up released.
    QTRY_COMPARE_WITH_TIMEOUT(browser.view.temporaryViewCount(), 0, 10000);
}

void TestWebView::iframeContextMenuBlocked_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::newRow("blocking on") << true;
    QTest::newRow("blocking off") << false;
}

void TestWebView::iframeContextMenuBlocked()
{
    QFETCH(bool, blocked);
    Browser browser(blocked);
    QVERIFY(browser.load("<div id='wrap'><iframe id='browser_iframe' srcdoc='<p>inner</p>'></iframe></div>",
                         QUrl(m_standin.baseUrl())));
    // The script runs after the load; give its answer a moment.
    const QString probe = "(function(){var e=new MouseEvent('contextmenu',{bubbles:true,cancelable:true});"
                          "document.getElementById('browser_iframe').dispatchEvent(e);return e.defaultPrevented;})()";
    // Dispatching a cancelable contextmenu event on the iframe and reading defaultPrevented shows
    // whether a page handler cancelled it. The blocked row polls; the other expects false on the
    // first try.
    if (blocked)
        QTRY_COMPARE_WITH_TIMEOUT(browser.js(probe).toBool(), true, 10000);
    else
        QCOMPARE(browser.js(probe).toBool(), false);
}

void TestWebView::noContextMenu_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::newRow("blocking on") << true;
    QTest::newRow("blocking off") << false;
}

void TestWebView::noContextMenu()
{
    QFETCH(bool, blocked);
    // The div fills most of the view, so (100, 100) lands on its text.
    const QString html = "<body style='margin:0'><div style='width:600px;height:400px'>text to click</div></body>";

    // A plain view opens its menu on this click, so the click does arrive.
    {
        // A plain engine view on its own profile, declared first so the view is destroyed before
        // the profile.
        QWebEngineProfile profile;
        QWebEngineView plain;
        auto *page = new QWebEnginePage(&profile, &plain);
        plain.setPage(page);
        plain.resize(640, 480);
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QSignalSpy finished(&plain, &QWebEngineView::loadFinished);
        page->setHtml(html, QUrl(m_standin.baseUrl()));
        QVERIFY(finished.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(plain.focusProxy(), 10000);
        QTest::qWait(200);
        QTest::mouseClick(plain.focusProxy(), Qt::RightButton, {}, QPoint(100, 100));
        // The plain view shows its menu as the active popup widget, which is what the blocked run
        // must not produce.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget(), 10000);
        // Closed so it cannot be taken for the second view's menu.
        QApplication::activePopupWidget()->close();
    }

    Browser browser(blocked);
    QVERIFY(QTest::qWaitForWindowExposed(&browser.view));
    QVERIFY(browser.load(html, QUrl(m_standin.baseUrl())));
    QTRY_VERIFY_WITH_TIMEOUT(browser.view.focusProxy(), 10000);
    QTest::qWait(200);
    QTest::mouseClick(browser.view.focusProxy(), Qt::RightButton, {}, QPoint(100, 100));
    // A menu that never appears cannot be polled for, so one second is given for it to show.
    QTest::qWait(1000);
    QVERIFY(!QApplication::activePopupWidget());

    // The handler the engine calls: ignores the event while blocking, leaves
    // it accepted otherwise, and never opens a menu.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), browser.view.mapToGlobal(QPoint(10, 10)));
    // Pre-accepted, so only an ignore() in the handler changes the outcome.
    event.setAccepted(true);
    // Called directly through ProbeView's using-declaration, not by the engine.
    browser.view.contextMenuEvent(&event);
    QCOMPARE(event.isAccepted(), !blocked);
    QVERIFY(!QApplication::activePopupWidget());
}

void TestWebView::navigationRequested()
{
    PageServer server;
    server.setPage("/", "<a style='position:fixed;left:0;top:0;width:100%;height:100%' href='/next'>link</a>");
    server.setPage("/next", "<p>next</p>");
    Browser browser;
    QVERIFY(browser.open(QUrl(server.url("/"))));
    // The spies are attached after the first page has loaded, so they see only the click's
    // navigation.
    QSignalSpy requested(browser.page, &WebPage::navigationRequested);
    QSignalSpy linkClicked(browser.page, &WebPage::urlChanged);
    QSignalSpy viewUrl(&browser.view, &WebView::signalUrlChanged);
    QVERIFY(browser.clickCentre());
    QVERIFY(requested.wait(20000));
    const QUrl target(server.url("/next"));
    QCOMPARE(requested.first().at(0).toUrl(), target);
    QCOMPARE(requested.first().at(1).value<QWebEnginePage::NavigationType>(), QWebEnginePage::NavigationTypeLinkClicked);
    // The third argument must be true for this link, which sits in the top-level document.
    QCOMPARE(requested.first().at(2).toBool(), true);
    // urlChanged fires exactly once for the click.
    QCOMPARE(linkClicked.size(), 1);
    QCOMPARE(linkClicked.first().at(0).toUrl(), target);
    // The view's own signal may come later; its latest report must be the new address.
    QTRY_VERIFY_WITH_TIMEOUT(!viewUrl.isEmpty() && viewUrl.last().at(0).toUrl() == target, 10000);
}

void TestWebView::certificateErrorRejected()
{
    // A self-signed certificate, made for this run.
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-keyout", dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    QFile keyFile(dir.filePath("key.pem"));
    QFile certFile(dir.filePath("cert.pem"));
    QVERIFY(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certFile.readAll()));
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    QSslServer server;
    server.setSslConfiguration(config);
    QByteArray received;
    // Any request that got through would be recorded and answered with "hello".
    connect(&server, &QSslServer::pendingConnectionAvailable, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] {
                received += socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
            });
        }
    });
    QVERIFY(server.listen(QHostAddress::LocalHost));

    Browser browser;
    QSignalSpy certificate(browser.page, &WebPage::createCertificateErrorDialog);
    QSignalSpy finished(&browser.view, &QWebEngineView::loadFinished);
    // The spy created just before this call sees the failed finish.
    browser.page->setUrl(QUrl(QString("https://127.0.0.1:%1/secret").arg(server.serverPort())));
    QVERIFY(finished.wait(30000));
    // The load must fail.
    QCOMPARE(finished.last().at(0).toBool(), false);
    // The certificate error was raised at least once.
    QVERIFY(certificate.size() >= 1);
    // No HTTP request reached the server.
    QVERIFY(received.isEmpty());
    // No dialog about the error remains open.
    QVERIFY(!QApplication::activeModalWidget());
}

void TestWebView::authentication_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("user");
    // ok must hand over the typed user and password; cancel and escape must leave the
    // authenticator null.
    QTest::newRow("ok") << "ok" << "alice";
    QTest::newRow("cancel") << "cancel" << QString();
    QTest::newRow("escape") << "escape" << QString();
}

void TestWebView::authentication()
{
    QFETCH(QString, answer);
    QFETCH(QString, user);

    Browser browser;
    QString info;
    QWidget *dialogParent = nullptr;
    // The dialog's widgets are found by object name. Both fields are filled in every row, so the
    // cancel and escape rows check that typed text does not leak.
    onNextModal([&](QWidget *modal) {
        dialogParent = modal->parentWidget();
        info = modal->findChild<QLabel *>("m_infoLabel")->text();
        modal->findChild<QLineEdit *>("m_userNameLineEdit")->setText("alice");
        modal->findChild<QLineEdit *>("m_passwordLineEdit")->setText("secret");
        auto *buttons = modal->findChild<QDialogButtonBox *>("buttonBox");
        if (answer == "ok")
            buttons->button(QDialogButtonBox::Ok)->click();
        else if (answer == "cancel")
            buttons->button(QDialogButtonBox::Cancel)->click();
        else
            QTest::keyClick(modal, Qt::Key_Escape);
    });
    QAuthenticator auth;
    // A set user makes the authenticator non-null, so isNull() afterwards shows that the handler
    // cleared it.
    auth.setUser("before");
    // Emitted by hand, so no server is contacted. The checks below rely on this returning only
    // after the dialog has been answered.
    emit browser.page->authenticationRequired(QUrl("http://127.0.0.1:1/a?b=1&c=2"), &auth);

    // The dialog belongs to the view's window.
    QCOMPARE(dialogParent, browser.view.window());
    QVERIFY2(info.startsWith("Enter username and password for \""), qPrintable(info));
    // The address is HTML-escaped in the label, so & reads &amp;.
    QVERIFY2(info.endsWith(" at http://127.0.0.1:1/a?b=1&amp;c=2"), qPrintable(info));
    if (user.isEmpty()) {
        QVERIFY(auth.isNull());
    } else {
        QCOMPARE(auth.user(), user);
        QCOMPARE(auth.password(), QString("secret"));
    }
}

void TestWebView::proxyAuthenticationText()
{
    Browser browser;
    QString info;
    QString title;
    onNextModal([&](QWidget *modal) {
        title = modal->windowTitle();
        info = modal->findChild<QLabel *>("m_infoLabel")->text();
        modal->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    });
    QAuthenticator auth;
    // A proxy name with angle brackets checks the escaping: < and > must show as &lt; and &gt;.
    emit browser.page->proxyAuthenticationRequired(QUrl("http://x/"), &auth, "proxy<1>");
    QCOMPARE(title, QString("Authentication Required"));
    QCOMPARE(info, QString("Connect to proxy \"proxy&lt;1&gt;\" using:"));
    // Cancel leaves the authenticator null.
    QVERIFY(auth.isNull());
}

void TestWebView::featurePermission_data()
{
    using Feature = WebView::Feature;
    // Each row pairs a feature with its question for host 127.0.0.1. An empty question means the
    // feature is denied without asking.
    QTest::addColumn<Feature>("feature");
    QTest::addColumn<QString>("question");
    QTest::newRow("notifications") << Feature::Notifications << "Allow 127.0.0.1 to show notification on your desktop?";
    QTest::newRow("geolocation") << Feature::Geolocation << "Allow 127.0.0.1 to access your location information?";
    QTest::newRow("microphone") << Feature::MediaAudioCapture << "Allow 127.0.0.1 to access your microphone?";
    QTest::newRow("webcam") << Feature::MediaVideoCapture << "Allow 127.0.0.1 to access your webcam?";
    QTest::newRow("microphone and webcam")
        << Feature::MediaAudioVideoCapture << "Allow 127.0.0.1 to access your microphone and webcam?";
    QTest::newRow("mouse lock") << Feature::MouseLock << "Allow 127.0.0.1 to lock your mouse cursor?";
    QTest::newRow("desktop video") << Feature::DesktopVideoCapture
                                   << "Allow 127.0.0.1 to capture video of your desktop?";
    QTest::newRow("desktop audio and video")
        << Feature::DesktopAudioVideoCapture << "Allow 127.0.0.1 to capture audio and video of your desktop?";
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Kinds outside the table are denied without a question.
    QTest::newRow("clipboard") << Feature::ClipboardReadWrite << QString();
    QTest::newRow("local fonts") << Feature::LocalFontsAccess << QString();
    QTest::newRow("unsupported") << Feature::Unsupported << QString();
#endif
}

void TestWebView::featurePermission()
{
    QFETCH(WebView::Feature, feature);
    QFETCH(QString, question);
    // A pure text check: no page or dialog is involved.
    QCOMPARE(WebView::featureQuestion(feature, "127.0.0.1"), question);
}

void TestWebView::featurePermissionOfPage_data()
{
    QTest::addColumn<QString>("script"); // sets window.answer once the page knows
    QTest::addColumn<QString>("question");
    // yes picks the button clicked on the question box.
    QTest::addColumn<bool>("yes");
    // answer is what the page sees: "granted", "denied" or the geolocation error code.
    QTest::addColumn<QString>("answer");
    const QString notify = "Notification.requestPermission().then(r => window.answer = r)";
    const QString locate =
        "navigator.geolocation.getCurrentPosition(p => window.answer = 'position', e => window.answer = 'error ' + e.code)";
    QTest::newRow("notifications, yes") << notify << "Allow 127.0.0.1 to show notification on your desktop?" << true
                                        << "granted";
    QTest::newRow("notifications, no") << notify << "Allow 127.0.0.1 to show notification on your desktop?" << false
                                       << "denied";
    // 1: PERMISSION_DENIED.
    QTest::newRow("location, no") << locate << "Allow 127.0.0.1 to access your location information?" << false
                                  << "error 1";
}

void TestWebView::featurePermissionOfPage()
{
    // A real page's question, as this Qt hands it over: asked with a Yes/No
    // box on the view's window, and the page hears the answer.
    QFETCH(QString, script);
    QFETCH(QString, question);
    QFETCH(bool, yes);
    QFETCH(QString, answer);
    PageServer server;
    server.setPage("/", "<p>asks</p>");
    Browser browser;
    QVERIFY(browser.open(QUrl(server.url("/"))));
    QString asked;
    QString title;
    // Armed before the script runs. The modal that comes up must be a QMessageBox.
    onNextModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        title = box->windowTitle();
        asked = box->text();
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    // window.answer starts as null. The trailing true makes the script's result a plain value
    // rather than whatever the request call returns.
    browser.js("window.answer = null; " + script + "; true");
    // Polls until the page has heard the answer.
    QTRY_COMPARE_WITH_TIMEOUT(browser.js("window.answer").toString(), answer, 20000);
    QCOMPARE(asked, question);
    QCOMPARE(title, QString("Permission Request"));
}

void TestWebView::fileSystemAccessWord_data()
{
    // The flags travel through the data table as int and are cast back in the test.
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("word");
    QTest::newRow("read") << int(QWebEngineFileSystemAccessRequest::Read) << "read";
    QTest::newRow("write") << int(QWebEngineFileSystemAccessRequest::Write) << "write";
    QTest::newRow("both") << int(QWebEngineFileSystemAccessRequest::Read | QWebEngineFileSystemAccessRequest::Write)
                          << "read and write";
    // No flags at all are worded as read.
    QTest::newRow("none") << 0 << "read";
}

void TestWebView::fileSystemAccessWord()
{
    QFETCH(int, flags);
    QFETCH(QString, word);
    QCOMPARE(WebView::fileSystemAccessWord(QWebEngineFileSystemAccessRequest::AccessFlags(flags)), word);
}

void TestWebView::favIconFallbacks()
{
    // Colon paths are Qt resources. All three must exist, or the comparisons below would fail for
    // the wrong reason.
    const QIcon error(":dialog-error.png");
    const QIcon loading(":view-refresh.png");
    const QIcon page(":text-html.png");
    QVERIFY(!error.isNull() && !loading.isNull() && !page.isNull());

    Browser browser;
    // A fresh view shows the page icon before anything loads.
    QVERIFY(sameIcon(browser.view.favIcon(), page));

    QSignalSpy icons(&browser.view, &WebView::favIconChanged);
    QSignalSpy finished(&browser.view, &QWebEngineView::loadFinished);
    // Port 1 on the loopback: nothing listens, the load fails.
    browser.page->setUrl(QUrl("http://127.0.0.1:1/"));
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.last().at(0).toBool(), false);
    // At least two changes: the loading icon first, the error icon last.
    QVERIFY(icons.size() >= 2);
    QVERIFY(sameIcon(icons.first().at(0).value<QIcon>(), loading));
    QVERIFY(sameIcon(icons.last().at(0).value<QIcon>(), error));
    QVERIFY(sameIcon(browser.view.favIcon(), error));
}

void TestWebView::reloadsAfterRenderProcessDied()
{
    Browser browser;
    QVERIFY(browser.load("<p id='p'>alive</p>", QUrl(m_standin.baseUrl())));
    // The page reports the pid of its render process; the SIGKILL below ends it with no chance to
    // clean up.
    const qint64 pid = browser.page->renderProcessPid();
    QVERIFY(pid > 0);
    QSignalSpy terminated(&browser.view, &QWebEngineView::renderProcessTerminated);
    // Created before the kill, so the reload's finish is caught.
    QSignalSpy finished(&browser.view, &QWebEngineView::loadFinished);
    ::kill(pid_t(pid), SIGKILL);
    QVERIFY(terminated.wait(20000));
    // The view reloads by itself, in a new render process.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && finished.last().at(0).toBool(), 30000);
    // The new render process has a different pid.
    QTRY_VERIFY_WITH_TIMEOUT(browser.page->renderProcessPid() > 0 && browser.page->renderProcessPid() != pid, 10000);
}

QTEST_MAIN(TestWebView)
#include "tst_webview.moc"
