// The main window's page leaves the site for a page of another origin and
// comes back, in every way the site and the program lead it there, with the
// GUI thread idle or busy as while a video plays. The program lives, the
// other origin's document never hears the channel (also when its first script
// reaches for it at once), the site's page answers as soon as it is back, a
// form's POST reaches the server once, and what arrived for the site while it
// was away reaches it afterwards, in order.
#include "core.h"
#include "dlmtestmain.h"
#include "downloadmanage.h"
#include "globals.h"
#include "mainwindow.h"
#include "pagechannelgate.h"
#include "standinhosts.h"
#include "websocketgate.h"
#include "standinprocess.h"
#include "isolatedhome.h"
#include "programrun.h"

#include <QDesktopServices>
#include <QDir>
#include <QClipboard>
#include <QMessageBox>
#include <QWebSocket>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <time.h>

namespace {

QJsonObject call(const char *object, const char *method, const QJsonArray &args)
{
    return QJsonObject{{"object", object}, {"method", method}, {"args", args}};
}

// Busies the GUI thread 8 to 12 ms of every 16 ms, as rendering a video does.
class BusyThread
{
public:
    void start()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            const qint64 busy = 8 + QRandomGenerator::global()->bounded(5);
            QElapsedTimer spent;
            spent.start();
            while (spent.elapsed() < busy) {
            }
        });
        m_timer.start(16);
    }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
};

// Takes the magnet: addresses the engine hands to the desktop.
class MagnetCatcher : public QObject
{
    Q_OBJECT
public:
    int opened = 0;
public slots:
    void open(const QUrl &) { ++opened; }
};

// The GUI thread's own CPU time, in ms.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The process's resident memory, in MiB.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

QStringList *g_dropLines = nullptr;
QtMessageHandler g_previousHandler = nullptr;
void collectDrops(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (g_dropLines && text.contains(QLatin1String("the oldest dropped")))
        g_dropLines->append(text);
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

} // namespace

class TestPageBoundary : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void leavingAndComingBack_data();
    void leavingAndComingBack();
    void whatArrivesWhileAwayFollows();
    void heldReportSkipsAnotherOriginsIndex();
    void failedReturnIsTriedAgain();
    void leavingWhileStillLoading_data();
    void leavingWhileStillLoading();
    void failureWhileStillLoadingIsTriedAgain();
    void copiedMagnetWaitsForTheSite();
    void navigationThatStays_data();
    void navigationThatStays();
    void forgedEventsAreNotHeard();
    void siteScriptsForgingEventsChangeNothing();
    void webSocketFloodKeepsTheUsersMagnet();
    void clockSetBackBetweenSiteLoads_data();
    void clockSetBackBetweenSiteLoads();

private:
    StandinProcess m_standin;
    std::unique_ptr<MainWindow> m_window;
    int m_mark = 0;

    QString site() const { return site(m_standin); }
    static QString site(const StandinProcess &standin) { return standin.url("/qt170/"); }
    // The same server under another origin.
    QString foreign(const QString &path) const { return foreign(m_standin, path); }
    static QString foreign(const StandinProcess &standin, const QString &path)
    {
        return QStringLiteral("http://localhost:%1%2").arg(standin.port()).arg(path);
    }
    QJsonArray entries(const QString &event) const { return entries(m_standin, event); }
    static QJsonArray entries(const StandinProcess &standin, const QString &event);
    // Queues actions for the site's page and waits until it has run them:
    // the page is up, joined, and its calls are answered.
    bool siteRuns(QJsonArray actions, int timeoutMs = 60000) { return siteRuns(m_standin, actions, timeoutMs); }
    bool siteRuns(const StandinProcess &standin, QJsonArray actions, int timeoutMs = 60000);
    int sitePosts() const;
    int siteLoads() const { return siteLoads(m_standin); }
    static int siteLoads(const StandinProcess &standin);
    // The site sends the page to a fresh document of its own whose load
    // goes on (its picture is held) and waits until that document runs.
    // With leaves, the document goes on at once: nothing to wait for.
    bool siteStillLoading(const QString &query, bool leaves = false);
    void go(const QJsonObject &action) { go(m_standin, action); }
    static void go(const StandinProcess &standin, const QJsonObject &action);
    static QString randomHash();
    bool backAndHeardOnce(const QString &hash);
    int heardTimes(const QString &hash) const { return heardTimes(m_standin, hash); }
    static int heardTimes(const StandinProcess &standin, const QString &hash);
    bool requested(const QString &kind) const;
    PageChannelGate *gate() const { return m_window->findChild<PageChannelGate *>(); }
};

void TestPageBoundary::initTestCase()
{
    QVERIFY(m_standin.start());
    useStandinHosts(m_standin);

    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(siteRuns({}));
}

void TestPageBoundary::cleanupTestCase()
{
    m_window.reset();
}

QJsonArray TestPageBoundary::entries(const StandinProcess &standin, const QString &event)
{
    QJsonArray found;
    for (const QJsonValue &value : standin.pageLog()) {
        if (value.toObject().value("event").toString().startsWith(event))
            found << value;
    }
    return found;
}

bool TestPageBoundary::siteRuns(const StandinProcess &standin, QJsonArray actions, int timeoutMs)
{
    const QString mark = QStringLiteral("step %1").arg(++m_mark);
    // A call that needs an answer from the program comes last.
    actions.append(call("CoreId", "is_first_login", {}));
    actions.append(QJsonObject{{"mark", mark}});
    int status = 0;
    standin.httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", actions}}).toJson(), &status);
    if (status != 200)
        return false;
    return QTest::qWaitFor([&] {
        for (const QJsonValue &value : entries(standin, "mark")) {
            if (value.toObject().value("name").toString() == mark)
                return true;
        }
        return false;
    }, timeoutMs);
}

int TestPageBoundary::sitePosts() const
{
    int posts = 0;
    for (const QJsonValue &value : m_standin.requests()) {
        const QJsonObject r = value.toObject();
        if (r.value("kind") == "site" && r.value("method") == "POST")
            ++posts;
    }
    return posts;
}

int TestPageBoundary::siteLoads(const StandinProcess &standin)
{
    int loads = 0;
    for (const QJsonValue &value : standin.requests()) {
        const QJsonObject r = value.toObject();
        const QString path = QUrl(r.value("path").toString()).path();
        loads += r.value("kind") == "site" && (path.endsWith("/qt170") || path.endsWith("/qt170/")) ? 1 : 0;
    }
    return loads;
}

void TestPageBoundary::go(const StandinProcess &standin, const QJsonObject &action)
{
    int status = 0;
    standin.httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", QJsonArray{action}}}).toJson(),
                       &status);
    QCOMPARE(status, 200);
}

bool TestPageBoundary::siteStillLoading(const QString &query, bool leaves)
{
    if (!m_standin.setScenario("site_picture", QJsonObject{{"seconds", 15}, {"times", 1}}))
        return false;
    go(QJsonObject{{"go", site() + query}});
    return leaves || QTest::qWaitFor([&] { return m_window->last_web_url.contains(query); }, 60000);
}

void TestPageBoundary::leavingAndComingBack_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("touch");
    QTest::addColumn<bool>("busy");
    const char *ways[] = {"link", "site redirect", "script location", "form POST return", "open_url 204",
                          "open_url attachment"};
    for (const char *way : ways) {
        for (const bool touch : {true, false}) {
            for (const bool busy : {false, true}) {
                QTest::addRow("%s, %s, %s", way, touch ? "transport used at once" : "transport untouched",
                              busy ? "busy" : "idle")
                    << QString::fromLatin1(way) << touch << busy;
            }
        }
    }
}

void TestPageBoundary::leavingAndComingBack()
{
    QFETCH(QString, way);
    QFETCH(bool, touch);
    QFETCH(bool, busy);
    QVERIFY(siteRuns({}));
    int status = 0;
    m_standin.httpPost("/_ctl/page-log/clear", QByteArray(), &status);
    QCOMPARE(status, 200);
    const int postsBefore = sitePosts();
    BusyThread gui;
    if (busy)
        gui.start();

    QString page = foreign("/_ctl/foreign-page?touch=") + (touch ? "1" : "0");
    if (way == "form POST return")
        page += "&post=" + QString::fromLatin1(QUrl::toPercentEncoding(site() + "?paid=1"));
    const bool leaves = !way.startsWith("open_url");
    QJsonObject away;
    if (way == "link")
        away = QJsonObject{{"link", page}};
    else if (way == "site redirect")
        away = QJsonObject{{"go", m_standin.url("/_ctl/site-redirect?to=") + QUrl::toPercentEncoding(page)}};
    else if (way == "script location" || way == "form POST return")
        away = QJsonObject{{"go", page}};
    else if (way == "open_url 204")
        away = call("bridge", "open_url", {foreign("/_ctl/no-content")});
    else
        away = call("bridge", "open_url", {foreign("/_ctl/attachment")});
    m_standin.httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", QJsonArray{away}}}).toJson(),
                       &status);
    QCOMPARE(status, 200);

    if (leaves) {
        QTRY_VERIFY_WITH_TIMEOUT(!entries("foreign-loaded").isEmpty(), 60000);
        // What the program says meanwhile must not reach the other origin.
        MainWindow::sendWebString(QStringLiteral("said while away"));
        QTest::qWait(500);
        if (way != "form POST return")
            m_window->handleBackButton();
    } else {
        const QString kind = way.endsWith("204") ? "no-content" : "attachment";
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QJsonValue &value : m_standin.requests()) {
                    if (value.toObject().value("kind") == kind)
                        return true;
                }
                return false;
            }(),
            60000);
        QTest::qWait(1000);
        QVERIFY(m_window->last_web_url.startsWith(site()));
    }

    // The site's page answers a call once it is back (or at once, when it
    // never left).
    QVERIFY(siteRuns({}));
    gui.stop();
    QTest::qWait(300);
    QCOMPARE(entries("foreign-heard"), QJsonArray());
    QCOMPARE(entries("foreign-transport"), QJsonArray());
    QCOMPARE(entries("foreign-window-message"), QJsonArray());
    if (leaves)
        QVERIFY(!entries("foreign-up").isEmpty());
    QCOMPARE(sitePosts() - postsBefore, way == "form POST return" ? 1 : 0);
    auto *back = m_window->findChild<QPushButton *>();
    QVERIFY(back);
    QTRY_VERIFY(back->isHidden());
}

void TestPageBoundary::whatArrivesWhileAwayFollows()
{
    QVERIFY(siteRuns({}));
    auto *manager = m_window->findChild<DownloadManage *>();
    QVERIFY(manager);
    int status = 0;
    m_standin.httpPost("/_ctl/page-log/clear", QByteArray(), &status);
    const QJsonObject away{{"go", foreign("/_ctl/foreign-page?touch=0")}};
    m_standin.httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", QJsonArray{away}}}).toJson(),
                       &status);
    QTRY_VERIFY_WITH_TIMEOUT(!entries("foreign-loaded").isEmpty(), 60000);

    // A second start hands over a magnet; the store has something to say.
    const QString hash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    m_window->inputMessage("magnet:?xt=urn:btih:" + hash);
    emit manager->report_message(QStringLiteral("download_store_unavailable"));
    QTest::qWait(500);

    m_window->handleBackButton();
    QVERIFY(siteRuns({}));
    QStringList heard;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            heard.clear();
            for (const QJsonValue &value : entries("signal")) {
                const QString args = QJsonDocument(value.toObject().value("args").toArray()).toJson();
                if (args.contains(hash))
                    heard << "magnet";
                else if (args.contains("download_store_unavailable"))
                    heard << "store notice";
            }
            return heard.size() >= 2;
        }(),
        30000);
    QCOMPARE(heard, (QStringList{"magnet", "store notice"}));
    QCOMPARE(entries("foreign-heard"), QJsonArray());
}

void TestPageBoundary::heldReportSkipsAnotherOriginsIndex()
{
    QVERIFY(siteRuns({QJsonObject{{"route", "#/login"}}}));
    QTRY_VERIFY(m_window->last_web_url.contains("#/login"));
    int status = 0;
    m_standin.httpPost("/_ctl/page-log/clear", QByteArray(), &status);
    // A report the login route cannot take is held.
    m_window->inputMessage(QStringLiteral("{\"url\":\"held-report\",\"title\":\"t\",\"type\":\"k\"}"));
    QVERIFY(!m_window->input_message.isEmpty());

    // The site sends the page to another origin's address with "/index" in it.
    const QJsonObject away{{"go", foreign("/_ctl/foreign-page/index.html?touch=0")}};
    m_standin.httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", QJsonArray{away}}}).toJson(),
                       &status);
    QTRY_VERIFY_WITH_TIMEOUT(!entries("foreign-loaded").isEmpty(), 60000);
    QTRY_VERIFY(m_window->last_web_url.contains("/index.html"));
    QTest::qWait(500);
    QVERIFY(!m_window->input_message.isEmpty());

    // Back on the site, its index route gets the report.
    m_window->handleBackButton();
    QVERIFY(siteRuns({}));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QJsonValue &value : entries("signal")) {
                const QJsonObject e = value.toObject();
                if (e.value("signal") == "toTarnovelleInfo"
                    && QJsonDocument(e.value("args").toArray()).toJson().contains("held-report"))
                    return true;
            }
            return false;
        }(),
        30000);
    QCOMPARE(entries("foreign-heard"), QJsonArray());
    QCOMPARE(entries("foreign-transport"), QJsonArray());
}

void TestPageBoundary::failedReturnIsTriedAgain()
{
    QVERIFY(siteRuns({}));
    int status = 0;
    m_standin.httpPost("/_ctl/page-log/clear", QByteArray(), &status);
    const QJsonObject away{{"go", foreign("/_ctl/foreign-page?touch=0")}};
    m_standin.httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", QJsonArray{away}}}).toJson(),
                       &status);
    QTRY_VERIFY_WITH_TIMEOUT(!entries("foreign-loaded").isEmpty(), 60000);
    auto *back = m_window->findChild<QPushButton *>();
    QVERIFY(back);
    QTRY_VERIFY(!back->isHidden());

    // The site answers the way back with errors twice, then recovers.
    QVERIFY(m_standin.setScenario("site_status", QJsonObject{{"status", 500}, {"times", 2}}));
    const int before = siteLoads();
    m_window->handleBackButton();
    // Meanwhile the user has a way back.
    QTRY_VERIFY_WITH_TIMEOUT(siteLoads() > before, 30000);
    QTest::qWait(500);
    QVERIFY(!back->isHidden());
    // Nobody presses anything: the page comes back by itself and joins.
    QVERIFY(siteRuns({}, 120000));
    QCOMPARE(siteLoads() - before, 3);
    QTRY_VERIFY(back->isHidden());
    QVERIFY(m_standin.clearScenario("site_status"));
}

void TestPageBoundary::leavingWhileStillLoading_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("link") << "link";
    QTest::newRow("script location") << "script location";
    QTest::newRow("from the channel's start") << "init callback";
}

// The engine announces no navigation that begins while a load is still
// running: the site leaves with its picture still loading. A magnet that
// arrives while the other origin's page is shown waits, and reaches the site
// once it is back, once.
void TestPageBoundary::leavingWhileStillLoading()
{
    QFETCH(QString, way);
    QVERIFY(siteRuns({}));
    int status = 0;
    m_standin.httpPost("/_ctl/page-log/clear", QByteArray(), &status);
    const QString page = foreign("/_ctl/foreign-page?touch=0");
    if (way == "init callback") {
        QVERIFY(siteStillLoading("?leave=" + QString::fromLatin1(QUrl::toPercentEncoding(page)), true));
    } else {
        QVERIFY(siteStillLoading("?slow=1"));
        QVERIFY(siteRuns({}));
        go(way == "link" ? QJsonObject{{"link", page}} : QJsonObject{{"go", page}});
    }
    QTRY_VERIFY_WITH_TIMEOUT(!entries("foreign-loaded").isEmpty(), 60000);
    if (way == "init callback")
        QCOMPARE(entries("leaving-from-init").size(), 1);

    const QString hash = randomHash();
    m_window->inputMessage("magnet:?xt=urn:btih:" + hash);
    QTest::qWait(500);
    QVERIFY(backAndHeardOnce(hash));
    QVERIFY(m_standin.clearScenario("site_picture"));
}

// A magnet copied while another origin's page is shown waits for the site
// as one from any other road does.
void TestPageBoundary::copiedMagnetWaitsForTheSite()
{
    QVERIFY(siteRuns({}));
    m_window->setClipboard();
    int status = 0;
    m_standin.httpPost("/_ctl/page-log/clear", QByteArray(), &status);
    go(QJsonObject{{"go", foreign("/_ctl/foreign-page?touch=0")}});
    QTRY_VERIFY_WITH_TIMEOUT(!entries("foreign-loaded").isEmpty(), 60000);
    const QString hash = randomHash();
    QGuiApplication::clipboard()->setText("magnet:?xt=urn:btih:" + hash);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->input_message.isEmpty(), 20000);
    QVERIFY(backAndHeardOnce(hash));
}

QString TestPageBoundary::randomHash()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0').repeated(3).left(40);
}

// Goes back to the site: the magnet with this hash reaches it once, and the
// other origin's page never heard anything.
bool TestPageBoundary::backAndHeardOnce(const QString &hash)
{
    m_window->handleBackButton();
    if (!siteRuns({}))
        return false;
    const auto heard = [&] {
        int times = 0;
        for (const QJsonValue &value : entries("signal"))
            times += QJsonDocument(value.toObject().value("args").toArray()).toJson().contains(hash.toLatin1()) ? 1 : 0;
        return times;
    };
    bool ok = QTest::qWaitFor([&] { return heard() > 0; }, 20000);
    QTest::qWait(500);
    ok = ok && heard() == 1;
    ok = ok && QTest::qWaitFor([&] { return m_window->input_message.unconfirmed() == 0; }, 5000);
    if (!ok)
        qWarning() << "the site heard the magnet" << heard() << "times";
    return ok && entries("foreign-heard").isEmpty() && entries("foreign-transport").isEmpty()
           && m_window->input_message.isEmpty();
}

int TestPageBoundary::heardTimes(const StandinProcess &standin, const QString &hash)
{
    int times = 0;
    for (const QJsonValue &value : entries(standin, "signal"))
        times += QJsonDocument(value.toObject().value("args").toArray()).toJson().contains(hash.toLatin1()) ? 1 : 0;
    return times;
}

bool TestPageBoundary::requested(const QString &kind) const
{
    for (const QJsonValue &value : m_standin.requests()) {
        if (value.toObject().value("kind") == kind)
            return true;
    }
    return false;
}

void TestPageBoundary::navigationThatStays_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("stays");
    for (const char *way : {"302 to 204", "302 to attachment", "302 to magnet", "204 without redirect",
                            "cancelled by the page", "stay in the leave dialog", "Navigation API route"})
        QTest::newRow(way) << QString::fromLatin1(way) << true;
    QTest::newRow("another origin's page") << "another origin's page" << false;
}

// The site's document begins a navigation that never replaces it: it hears
// again once the navigation has come to nothing, without a new load. One
// that does leave holds what comes until the site is back.
void TestPageBoundary::navigationThatStays()
{
    QFETCH(QString, way);
    QFETCH(bool, stays);
    QVERIFY(siteRuns({}));
    int status = 0;
    m_standin.httpPost("/_ctl/page-log/clear", QByteArray(), &status);
    const int loadsBefore = siteLoads();
    MagnetCatcher desktop;
    QDesktopServices::setUrlHandler(QStringLiteral("magnet"), &desktop, "open");
    const std::shared_ptr<void> unsetHandler(nullptr, [](void *) {
        QDesktopServices::unsetUrlHandler(QStringLiteral("magnet"));
    });
    const auto redirect = [&](const QString &to) {
        return m_standin.url("/_ctl/site-redirect?to=") + QString::fromLatin1(QUrl::toPercentEncoding(to));
    };
    const QString otherMagnet = "magnet:?xt=urn:btih:" + randomHash();
    std::function<bool()> attempted;
    QJsonArray actions;
    if (way == "302 to 204") {
        actions << QJsonObject{{"link", redirect(foreign("/_ctl/no-content"))}};
        attempted = [&] { return requested("no-content"); };
    } else if (way == "302 to attachment") {
        actions << QJsonObject{{"link", redirect(foreign("/_ctl/attachment"))}};
        attempted = [&] { return requested("attachment"); };
    } else if (way == "302 to magnet") {
        actions << QJsonObject{{"link", redirect(otherMagnet)}};
        attempted = [&] { return requested("site-redirect"); };
    } else if (way == "204 without redirect") {
        actions << QJsonObject{{"link", foreign("/_ctl/no-content")}};
        attempted = [&] { return requested("no-content"); };
    } else if (way == "cancelled by the page") {
        actions << QJsonObject{{"trap", "cancel-navigation"}} << QJsonObject{{"link", foreign("/_ctl/foreign-page?touch=0")}};
        attempted = [&] { return !entries("navigation-cancelled").isEmpty(); };
    } else if (way == "stay in the leave dialog") {
        // The leave dialog needs the user to have touched the page.
        QWidget *surface = nullptr;
        for (QWebEngineView *view : m_window->findChildren<QWebEngineView *>()) {
            if (view->isVisible() && view->focusProxy())
                surface = view->focusProxy();
        }
        QVERIFY(surface);
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(surface->width() / 2, surface->height() - 5));
        actions << QJsonObject{{"trap", "leave-dialog"}} << QJsonObject{{"link", foreign("/_ctl/foreign-page?touch=0")}};
        auto dialogs = std::make_shared<int>(0);
        auto *watch = new QTimer(this);
        connect(watch, &QTimer::timeout, this, [watch, dialogs] {
            // The engine asks through the page's confirm hook: the user stays.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                ++*dialogs;
                qInfo() << "leave dialog" << *dialogs << box->text();
                box->reject();
            }
        });
        watch->start(50);
        QTimer::singleShot(20000, watch, &QObject::deleteLater);
        attempted = [dialogs] { return *dialogs > 0; };
    } else if (way == "Navigation API route") {
        go(QJsonObject{{"trap", "route"}});
        QTRY_VERIFY_WITH_TIMEOUT(!entries("route-ready").isEmpty() || !entries("no-route-api").isEmpty(), 30000);
        if (!entries("no-route-api").isEmpty())
            QSKIP("This engine has no Navigation API routes (NavigateEvent.intercept)");
        actions << QJsonObject{{"link", site() + "route/episode-1"}};
        attempted = [&] { return !entries("routed").isEmpty(); };
    } else {
        actions << QJsonObject{{"link", foreign("/_ctl/foreign-page?touch=0")}};
        attempted = [&] { return !entries("foreign-loaded").isEmpty(); };
    }
    m_standin.httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", actions}}).toJson(), &status);
    QCOMPARE(status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(attempted(), 60000);

    QTest::qWait(3000);
    const QString hash = randomHash();
    QElapsedTimer since;
    since.start();
    m_window->inputMessage("magnet:?xt=urn:btih:" + hash);
    if (stays) {
        const bool heard = QTest::qWaitFor([&] { return heardTimes(hash) > 0; }, 20000);
        qInfo().noquote() << way << ": the magnet reached the site's page after" << since.elapsed() << "ms";
        QVERIFY(heard);
        QTest::qWait(500);
        QCOMPARE(heardTimes(hash), 1);
        // Its page confirmed it: it is not said again when the document goes.
        QTRY_COMPARE(m_window->input_message.unconfirmed(), 0);
        // The same document heard it: the site was not loaded again.
        QCOMPARE(siteLoads(), loadsBefore);
        QVERIFY(m_window->input_message.isEmpty());
    } else {
        QTest::qWait(2000);
        QCOMPARE(heardTimes(hash), 0);
        QVERIFY(!m_window->input_message.isEmpty());
        QVERIFY(backAndHeardOnce(hash));
    }
    QCOMPARE(entries("foreign-heard"), QJsonArray());
    if (way == "Navigation API route") {
        m_window->handleBackButton();
        QVERIFY(siteRuns({}));
    }
}

// A page of another origin dispatches events that look like the engine's
// about navigations, 200 every 100 ms for 20 s: the program hears no more
// than its bound of reports, and the site joins and hears input once back.
void TestPageBoundary::forgedEventsAreNotHeard()
{
    QVERIFY(siteRuns({}));
    int status = 0;
    const auto visit = [&](const QString &forge, double *cpuMs, double *grewMiB, quint64 *reports) {
        m_standin.httpPost("/_ctl/page-log/clear", QByteArray(), &status);
        go(QJsonObject{{"go", foreign("/_ctl/foreign-page?touch=0" + forge)}});
        QTRY_VERIFY_WITH_TIMEOUT(!entries("foreign-loaded").isEmpty(), 60000);
        const quint64 reportsBefore = gate()->reportsHeard();
        const double cpuBefore = threadCpuMs();
        const double memoryBefore = residentMiB();
        QTest::qWait(20000);
        *cpuMs = threadCpuMs() - cpuBefore;
        *grewMiB = residentMiB() - memoryBefore;
        *reports = gate()->reportsHeard() - reportsBefore;
        const QString hash = randomHash();
        m_window->inputMessage("magnet:?xt=urn:btih:" + hash);
        QVERIFY(backAndHeardOnce(hash));
    };
    double controlCpu = 0, controlGrew = 0, forgedCpu = 0, forgedGrew = 0;
    quint64 controlReports = 0, forgedReports = 0;
    visit(QString(), &controlCpu, &controlGrew, &controlReports);
    visit("&forge=20", &forgedCpu, &forgedGrew, &forgedReports);
    QVERIFY(!entries("foreign-forged").isEmpty() || !entries("foreign-up").isEmpty());
    qInfo().noquote() << QStringLiteral("20 s on the page, GUI thread CPU: control %1 ms, forging %2 ms (ratio %3); "
                                        "memory grew: control %4 MiB, forging %5 MiB; reports: control %6, forging %7")
                             .arg(controlCpu, 0, 'f', 0).arg(forgedCpu, 0, 'f', 0)
                             .arg(controlCpu > 0 ? forgedCpu / controlCpu : 0, 0, 'f', 2)
                             .arg(controlGrew, 0, 'f', 1).arg(forgedGrew, 0, 'f', 1)
                             .arg(controlReports).arg(forgedReports);
    // Forged events are none of the engine's: they are not reported at all.
    QVERIFY(forgedReports <= controlReports + 2);
}

// Scripts of the site's own page (its analytics, say) dispatch the same
// events: the joined document keeps hearing, and the program hears no more
// reports than the bound lets through.
void TestPageBoundary::siteScriptsForgingEventsChangeNothing()
{
    QVERIFY(siteRuns({}));
    int status = 0;
    m_standin.httpPost("/_ctl/page-log/clear", QByteArray(), &status);
    const quint64 reportsBefore = gate()->reportsHeard();
    const int loadsBefore = siteLoads();
    go(QJsonObject{{"trap", "forge"}, {"seconds", 5}});
    int deaf = 0;
    QElapsedTimer spent;
    spent.start();
    while (entries("forged").isEmpty() && spent.elapsed() < 30000) {
        QTest::qWait(100);
        deaf += gate()->ownDocumentJoined() ? 0 : 1;
    }
    QVERIFY(!entries("forged").isEmpty());
    QCOMPARE(deaf, 0);
    QVERIFY(gate()->reportsHeard() - reportsBefore <= quint64(PageChannelGate::ReportsPerSecond) * 7);
    const QString hash = randomHash();
    m_window->inputMessage("magnet:?xt=urn:btih:" + hash);
    QVERIFY(QTest::qWaitFor([&] { return heardTimes(hash) > 0; }, 20000));
    QTest::qWait(500);
    QCOMPARE(heardTimes(hash), 1);
    QCOMPARE(siteLoads(), loadsBefore);
}

// While the site is away, 40 WebSocket messages come from some web page:
// the user's second-start magnet is not pushed out, and every dropped item
// has its log line.
void TestPageBoundary::webSocketFloodKeepsTheUsersMagnet()
{
    QVERIFY(siteRuns({}));
    auto *server = m_window->findChild<WebSocketGate *>();
    QVERIFY(server && server->serverPort() > 0);
    int status = 0;
    m_standin.httpPost("/_ctl/page-log/clear", QByteArray(), &status);
    go(QJsonObject{{"go", foreign("/_ctl/foreign-page?touch=0")}});
    QTRY_VERIFY_WITH_TIMEOUT(!entries("foreign-loaded").isEmpty(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!gate()->ownDocumentJoined(), 10000);

    const QString hash = randomHash();
    m_window->inputMessage("magnet:?xt=urn:btih:" + hash);
    QStringList dropLines;
    g_dropLines = &dropLines;
    g_previousHandler = qInstallMessageHandler(collectDrops);
    QWebSocket socket;
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server->serverPort())));
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::ConnectedState, 10000);
    int answers = 0;
    connect(&socket, &QWebSocket::textMessageReceived, this, [&answers] { ++answers; });
    for (int i = 0; i < 40; ++i)
        socket.sendTextMessage(QStringLiteral("magnet:?xt=urn:btih:%1").arg(i, 40, 16, QLatin1Char('a')));
    QTRY_COMPARE_WITH_TIMEOUT(answers, 40, 20000);
    QTest::qWait(1500);
    qInstallMessageHandler(g_previousHandler);
    g_dropLines = nullptr;
    // 40 from the WebSocket, 32 kept: 8 dropped, each counted in a line.
    int dropped = 0;
    for (const QString &line : std::as_const(dropLines)) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(\\d+) magnet from the WebSocket")).match(line);
        dropped += m.hasMatch() ? m.captured(1).toInt() : 0;
        QVERIFY2(!line.contains(QLatin1String("second start")), qPrintable(line));
    }
    QCOMPARE(dropped, 40 - HeldInput::MaxHeld);
    QVERIFY(backAndHeardOnce(hash));
}

void TestPageBoundary::clockSetBackBetweenSiteLoads_data()
{
    QTest::addColumn<bool>("byAnotherOrigin");
    QTest::newRow("the site loaded again") << false;
    QTest::newRow("a payment's return from another origin") << true;
}

// The wall clock steps back 10 minutes (as NTP sets it) between two loads of
// the site, for the whole program and its browser processes alike: the
// second site document joins and hears a second start's magnet, once.
void TestPageBoundary::clockSetBackBetweenSiteLoads()
{
    QFETCH(bool, byAnotherOrigin);
    // Found where this system keeps its libraries (Qt's own live there too).
    const QString faketime =
        QLibraryInfo::path(QLibraryInfo::LibrariesPath) + QStringLiteral("/faketime/libfaketime.so.1");
    if (!QFileInfo::exists(faketime))
        QSKIP(qPrintable("Needs libfaketime to move the program's clock; not found at " + faketime));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString clockFile = dir.filePath(QStringLiteral("faketime"));
    // Read again at every clock call (FAKETIME_NO_CACHE); replaced whole, so
    // a reader never sees it half written.
    const auto setClock = [&](const QByteArray &offset) {
        QSaveFile file(clockFile);
        return file.open(QIODevice::WriteOnly) && file.write(offset + '\n') > 0 && file.commit();
    };
    QVERIFY(setClock("+0"));

    // A program of its own, on a stand-in of its own: the window of this
    // process keeps its site page on the shared one.
    StandinProcess standin;
    QVERIFY(standin.start());
    IsolatedHome home;
    ProgramRun::Options options;
    options.spinEventLoop = true;
    // In front of what is preloaded already (the sanitizer run's GL driver).
    const QString preload = (faketime + ' ' + qEnvironmentVariable("LD_PRELOAD")).trimmed();
    // The monotonic clock goes on: a step moves the wall clock only.
    options.environment = home.environment()
                          << "LD_PRELOAD=" + preload << "FAKETIME_TIMESTAMP_FILE=" + clockFile
                          << QStringLiteral("FAKETIME_NO_CACHE=1") << QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC=1");
    ProgramRun program(standin, options);
    program.start();
    // Generous: a sanitizer build on a busy machine starts slowly.
    if (!siteRuns(standin, {}, 150000))
        QFAIL(qPrintable("the site never joined at first: " + program.exitReport(program.finish(0))));

    // How far the clock of the site's page is behind this process's, by the
    // time its last mark carries.
    const auto pageClockBehindMs = [&] {
        const QJsonArray marks = entries(standin, "mark");
        return QDateTime::currentMSecsSinceEpoch() - qint64(marks.last().toObject().value("time").toDouble());
    };
    const qint64 before = pageClockBehindMs();
    QVERIFY2(qAbs(before) < 60000, qPrintable(QStringLiteral("the page's clock is %1 ms behind").arg(before)));

    QVERIFY(setClock("-10m"));
    const int loadsBefore = siteLoads(standin);
    int status = 0;
    standin.httpPost("/_ctl/page-log/clear", QByteArray(), &status);
    QCOMPARE(status, 200);
    if (byAnotherOrigin) {
        // Away to another origin, which sends a form back to the site.
        const QString back = QString::fromLatin1(QUrl::toPercentEncoding(site(standin) + "?paid=1"));
        go(standin, QJsonObject{{"go", foreign(standin, "/_ctl/foreign-page?touch=0&post=" + back)}});
        QTRY_VERIFY_WITH_TIMEOUT(!entries(standin, "foreign-loaded").isEmpty(), 60000);
    } else {
        go(standin, QJsonObject{{"go", site(standin) + "?again=1"}});
    }
    QTRY_VERIFY_WITH_TIMEOUT(siteLoads(standin) > loadsBefore, 60000);

    // The new document's channel comes up (the log was cleared after the
    // old one's), and its calls are answered.
    QTRY_VERIFY_WITH_TIMEOUT(!entries(standin, "channel").isEmpty(), 60000);
    QVERIFY2(siteRuns(standin, {}, 60000), "the site's document loaded after the clock went back never joined");
    // It runs on the clock set back: the engine's processes see the step.
    const qint64 after = pageClockBehindMs();
    qInfo() << "the reloaded page's clock is" << after << "ms behind this process's";
    QVERIFY2(after > 9 * 60000 && after < 11 * 60000,
             qPrintable(QStringLiteral("the page's clock is %1 ms behind, not 10 minutes").arg(after)));

    // A second start, on the same clock set back, hands over a magnet.
    const QString hash = randomHash();
    QProcess second;
    second.setProcessEnvironment(program.environment());
    second.setWorkingDirectory(QFileInfo(ProgramRun::defaultProgram()).absolutePath());
    second.start(ProgramRun::defaultProgram(), {"magnet:?xt=urn:btih:" + hash});
    QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
    // A second start that hands over ends with 1.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    QElapsedTimer since;
    since.start();
    const bool heard = QTest::qWaitFor([&] { return heardTimes(standin, hash) > 0; }, 5000);
    QVERIFY2(heard, "the magnet did not reach the site's page within 5 s");
    qInfo() << "the magnet reached the site's page after" << since.elapsed() << "ms";
    QTest::qWait(500);
    QCOMPARE(heardTimes(standin, hash), 1);
    program.quit(30000);
}

// The site's own document, its load still running, goes to its address and
// gets an error answer: the page is loaded again by itself.
void TestPageBoundary::failureWhileStillLoadingIsTriedAgain()
{
    QVERIFY(siteRuns({}));
    QVERIFY(siteStillLoading("?slow=2"));
    QVERIFY(siteRuns({}));
    QVERIFY(m_standin.setScenario("site_status", QJsonObject{{"status", 500}, {"times", 1}}));
    const int before = siteLoads();
    go(QJsonObject{{"go", site()}});
    QTRY_VERIFY_WITH_TIMEOUT(siteLoads() > before, 30000);
    QVERIFY(siteRuns({}, 120000));
    QCOMPARE(siteLoads() - before, 2);
    QVERIFY(m_standin.clearScenario("site_status"));
    QVERIFY(m_standin.clearScenario("site_picture"));
}

DLM_TEST_MAIN(TestPageBoundary)
#include "tst_pageboundary.moc"
