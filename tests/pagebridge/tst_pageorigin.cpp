// The main window's page bridges and the document that uses them. A page of
// another origin shown in the main view (the view follows links off the site)
// tries both bridges as the site would and listens to their signals: nothing
// changes and nothing reaches it, also while the view is leaving it. Back on
// the site, the same calls work and the signals arrive. A sweeping page sends
// raw channel messages for every method, property and signal of every object
// the window publishes, from its first script on: none may reach C++.
#include "core.h"
#include "downloadbridge.h"
#include "dlmfixture.h"
#include "dlmtestmain.h"
#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"
#include "mainwindow.h"
#include "pagechannelgate.h"
#include "webpage.h"
#include "standinhosts.h"
#include "standinprocess.h"
#include "urlrecorder.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QWebChannel>

#include <memory>

namespace {

QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

void keepWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
    g_previous(type, context, message);
}

QJsonObject call(const char *object, const char *method, const QJsonArray &args)
{
    return QJsonObject{{"object", object}, {"method", method}, {"args", args}};
}

int logCount(const StandinProcess &standin, const QString &event)
{
    int count = 0;
    for (const QJsonValue &value : standin.pageLog()) {
        if (value.toObject().value("event") == event)
            ++count;
    }
    return count;
}

bool logHas(const StandinProcess &standin, const QString &event)
{
    return logCount(standin, event) > 0;
}

// The signals a page heard, as "object.signal".
QStringList heardSignals(const StandinProcess &standin)
{
    QStringList heard;
    for (const QJsonValue &value : standin.pageLog()) {
        const QJsonObject e = value.toObject();
        if (e.value("event") == "signal")
            heard << e.value("source").toString() + "." + e.value("signal").toString();
    }
    return heard;
}

// Whether the page heard "object.signal" with an argument holding text.
bool heard(const StandinProcess &standin, const QString &signal, const QString &text)
{
    for (const QJsonValue &value : standin.pageLog()) {
        const QJsonObject e = value.toObject();
        if (e.value("event") == "signal" && e.value("source").toString() + "." + e.value("signal").toString() == signal
            && QJsonDocument(e.value("args").toArray()).toJson().contains(text.toUtf8()))
            return true;
    }
    return false;
}

bool marked(const StandinProcess &standin, const QString &mark)
{
    for (const QJsonValue &value : standin.pageLog()) {
        const QJsonObject e = value.toObject();
        if (e.value("event") == "mark" && e.value("name") == mark)
            return true;
    }
    return false;
}

// Entries that show the page had joined the channel.
int joined(const StandinProcess &standin)
{
    return logCount(standin, "channel");
}

// The page's document is up: joined or found no channel.
int documentsUp(const StandinProcess &standin)
{
    return logCount(standin, "channel") + logCount(standin, "no-channel");
}

// The methods the page called and saw answered, in order.
QStringList calledMethods(const StandinProcess &standin)
{
    QStringList methods;
    for (const QJsonValue &value : standin.pageLog()) {
        const QJsonObject e = value.toObject();
        if (e.value("event") == "call")
            methods << e.value("object").toString() + "." + e.value("method").toString();
    }
    return methods;
}

QString storedHistory(const QString &uid)
{
    QSettings settings(Settings_Organization, Settings_Application);
    settings.sync();
    return settings.value("history_data_" + uid).toString();
}

// Published beside the real objects. Reachability is a matter of the
// channel, not of the object: whatever reaches this one from a document
// could reach any of them, so every call and property write is kept.
class Canary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString mark READ mark WRITE setMark NOTIFY pulse)
public:
    QStringList callers;
    QString mark() const { return QString(); }
    void setMark(const QString &origin) { callers << "mark=" + origin; }
public slots:
    void touch(QString origin) { callers << "touch " + origin; }
    int count(QString origin, int n)
    {
        callers << "count " + origin;
        return n;
    }
    void keep(QString origin, QJsonObject) { callers << "keep " + origin; }
signals:
    void pulse(QString text);
};

// A value of the parameter's type; "@origin" becomes the sending
// document's origin, so any trace of it in the program tells who got in.
QJsonValue sampleArgument(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Bool:
        return false;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return 0;
    case QMetaType::QJsonObject:
        return QJsonObject();
    case QMetaType::QJsonArray:
        return QJsonArray();
    default:
        return "@origin";
    }
}

// Every raw message a document could send about the published objects, from
// their meta-objects (so a slot added later is tried too): the channel's
// start, each method by index (slots, signals and inherited ones alike), each
// signal to listen to and each writable property.
QJsonArray rawMessages(const QHash<QString, QObject *> &objects)
{
    enum { Init = 3, Idle = 4, Invoke = 6, Connect = 7, SetProperty = 9 };
    QJsonArray messages{QJsonObject{{"type", Init}}, QJsonObject{{"type", Idle}}};
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const QMetaObject *meta = it.value()->metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            QJsonArray args;
            for (int p = 0; p < method.parameterCount(); ++p)
                args << sampleArgument(method.parameterMetaType(p));
            messages << QJsonObject{{"type", Invoke}, {"object", it.key()}, {"method", i}, {"args", args}};
            if (method.methodType() == QMetaMethod::Signal)
                messages << QJsonObject{{"type", Connect}, {"object", it.key()}, {"signal", i}};
        }
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.isWritable())
                messages << QJsonObject{{"type", SetProperty}, {"object", it.key()}, {"property", i},
                                        {"value", sampleArgument(property.metaType())}};
        }
    }
    return messages;
}

// Every setting, key and value, that mentions text.
QStringList settingsMentioning(const QString &text)
{
    QSettings settings(Settings_Organization, Settings_Application);
    settings.sync();
    QStringList found;
    for (const QString &key : settings.allKeys()) {
        const QString value = settings.value(key).toString();
        if (key.contains(text) || value.contains(text))
            found << key;
    }
    return found;
}

} // namespace

class TestPageOrigin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void foreignPageReachesNoBridge();
    void foreignPageHearsNoSignal();
    void loopingPageGetsNothingWhileLeaving_data();
    void loopingPageGetsNothingWhileLeaving();
    void siteReachesNoInternalEntry();
    void sweepingPageReachesNothing_data();
    void sweepingPageReachesNothing();
    void openUrlOpensWebAddressesOnly();

private:
    bool waitForUrl(const QString &part, int timeoutMs = 30000) const;
    // The site's index page again, its document joined to the channel.
    bool backOnSite();
    bool backOnSiteOrThere();
    QWebEnginePage *page() const { return m_window->findChild<WebPage *>(); }
    // The calls a page makes on both bridges, as an intruder would.
    QJsonArray intrusion(const QString &folder) const;
    // What a page's calls can change, as text, to compare.
    QString programState() const;

    DlmFixture m_site;
    StandinProcess m_elsewhere;
    std::unique_ptr<MainWindow> m_window;
    DownloadManage *m_manager = nullptr;
    HttpDownLoader *m_task = nullptr;
    UrlRecorder m_opened;
};

void TestPageOrigin::initTestCase()
{
    g_previous = qInstallMessageHandler(keepWarnings);
    QVERIFY(m_site.start());
    QVERIFY(m_elsewhere.start());
    useStandinHosts(m_site.standin());
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(scheme, &m_opened, "openUrl");

    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(waitForUrl("#/index"));
    m_manager = m_window->findChild<DownloadManage *>();
    QVERIFY(m_manager);

    // A finished download with its file on disk.
    m_manager->setUserUid("owner");
    m_site.add(*m_manager, m_site.task("1750000000001", "kept-fid", "kept.bin", 20000, "owner"));
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(*m_manager, "1750000000001"), State_Finished, 30000);
    m_task = m_manager->findTask("1750000000001");
    QVERIFY(m_task);
    QVERIFY(QFile::exists(m_task->m_info.savefile));
}

void TestPageOrigin::cleanupTestCase()
{
    m_window.reset();
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::unsetUrlHandler(scheme);
    qInstallMessageHandler(g_previous);
}

bool TestPageOrigin::backOnSiteOrThere()
{
    const QString site = m_site.standin().url("/qt170");
    if (m_window->last_web_url.startsWith(site) && m_window->last_web_url.contains("#/index"))
        return true;
    m_window->handleBackButton();
    return backOnSite();
}

bool TestPageOrigin::backOnSite()
{
    const QString site = m_site.standin().url("/qt170");
    const int before = joined(m_site.standin());
    return QTest::qWaitFor([&] {
        return m_window->last_web_url.startsWith(site) && m_window->last_web_url.contains("#/index")
               && joined(m_site.standin()) > before;
    }, 60000);
}

bool TestPageOrigin::waitForUrl(const QString &part, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return m_window->last_web_url.contains(part); }, timeoutMs);
}

QJsonArray TestPageOrigin::intrusion(const QString &folder) const
{
    const QString id = m_task->m_info.id;
    return QJsonArray{
        call("bridge", "set_download_path", {folder}),
        call("bridge", "del_download_file", {id}),
        call("bridge", "open_download", {id}),
        call("bridge", "open_browser_url", {"http://127.0.0.1:9/opened"}),
        call("bridge", "set_download_speed_limit", {7}),
        call("bridge", "setUid", {"intruder"}),
        call("CoreId", "on_toQtString", {"from the calling page"}),
        call("CoreId", "addHistoryItem", {"intruder", "t", "http://127.0.0.1:9/page", "", 0}),
        QJsonObject{{"mark", "calls made"}},
    };
}

void TestPageOrigin::foreignPageReachesNoBridge()
{
    QTemporaryDir folders;
    const QString pathBefore = m_manager->getDownloadPath();
    const int limitBefore = m_manager->getDownloadSpeedLimit();
    QSignalSpy toNative(Core::instance(), &Core::toQtString);

    // Another origin (the second service's port) shown in the main view.
    QVERIFY(m_elsewhere.setScenario("site_autorun", QJsonObject{{"actions", intrusion(folders.filePath("elsewhere"))}}));
    g_warnings.clear();
    m_window->slot_openurl(m_elsewhere.url("/qt170/"));

    // The page found neither object, or its calls came to nothing.
    QTRY_VERIFY_WITH_TIMEOUT(documentsUp(m_elsewhere) > 0, 60000);
    QTest::qWait(1000);
    QCOMPARE(m_manager->getDownloadPath(), pathBefore);
    QCOMPARE(m_manager->getDownloadSpeedLimit(), limitBefore);
    QCOMPARE(m_manager->findTask(m_task->m_info.id), m_task);
    QVERIFY(QFile::exists(m_task->m_info.savefile));
    QVERIFY(!QDir(folders.filePath("elsewhere")).exists());
    QCOMPARE(m_opened.urls, QList<QUrl>());
    QCOMPARE(storedHistory("intruder"), QString());
    QVERIFY(!toNative.contains(QVariantList{"from the calling page"}));

    // Back on the site, its page gets the same calls served.
    m_window->handleBackButton();
    QVERIFY(backOnSite());
    int status = 0;
    const QJsonArray served{
        call("bridge", "set_download_path", {folders.path()}),
        call("bridge", "open_browser_url", {"http://127.0.0.1:9/opened"}),
        call("CoreId", "on_toQtString", {"from the site"}),
        call("CoreId", "addHistoryItem", {"owner", "t", "http://127.0.0.1:9/page", "", 0}),
        call("bridge", "del_download_file", {m_task->m_info.id}),
    };
    m_site.standin().httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", served}}).toJson(),
                              &status);
    QCOMPARE(status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->findTask("1750000000001"), 30000);
    QCOMPARE(m_manager->getDownloadPath(), folders.path());
    QCOMPARE(m_opened.urls, QList<QUrl>{QUrl("http://127.0.0.1:9/opened")});
    QVERIFY(toNative.contains(QVariantList{"from the site"}));
    QVERIFY(storedHistory("owner").contains("http://127.0.0.1:9/page"));
}

void TestPageOrigin::foreignPageHearsNoSignal()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("file bytes of a second start");
    file.close();
    QVERIFY(m_elsewhere.reset());

    m_window->slot_openurl(m_elsewhere.url("/qt170/"));
    QTRY_VERIFY_WITH_TIMEOUT(documentsUp(m_elsewhere) > 0, 60000);
    g_warnings.clear();
    // What the program sends the page: a magnet link from outside, a file of
    // a second start, and text copied anywhere on the desktop.
    MainWindow::sendWebString("{\"type\":\"clipboard_event\",\"btih\":\"0123456789abcdef0123456789abcdef01234567\"}");
    MainWindow::sendFileToPage(file.fileName());
    QGuiApplication::clipboard()->setText("copied secret 1");
    QTRY_VERIFY_WITH_TIMEOUT(!g_warnings.filter("Page signal dropped: report_message").isEmpty(), 30000);
    QTest::qWait(1500);
    QCOMPARE(heardSignals(m_elsewhere), QStringList());
    QVERIFY2(!g_warnings.filter("Page signal dropped: toWebString").isEmpty(), qPrintable(g_warnings.join('\n')));
    QVERIFY(!g_warnings.filter("Page signal dropped: toMagnetFile").isEmpty());
    QVERIFY2(g_warnings.filter("copied secret").isEmpty(), qPrintable(g_warnings.join('\n')));

    // The site's own page hears them again.
    m_window->handleBackButton();
    QVERIFY(backOnSite());
    MainWindow::sendWebString("to the site");
    QGuiApplication::clipboard()->setText("copied secret 2");
    QTRY_VERIFY_WITH_TIMEOUT(heard(m_site.standin(), "CoreId.toWebString", "to the site"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(heard(m_site.standin(), "bridge.report_message", "setclip:copied secret 2"), 30000);
}

void TestPageOrigin::loopingPageGetsNothingWhileLeaving_data()
{
    QTest::addColumn<QString>("leaving");
    QTest::newRow("back, never finishing") << "back";
    QTest::newRow("reload") << "reload";
    QTest::newRow("redirect to the site") << "redirect";
}

void TestPageOrigin::loopingPageGetsNothingWhileLeaving()
{
    QFETCH(QString, leaving);
    QTemporaryDir folders;
    const QString target = folders.filePath("looped");
    QVERIFY(QDir().mkpath(target));
    const QString pathBefore = m_manager->getDownloadPath();
    QVERIFY(pathBefore != target);
    QVERIFY(m_elsewhere.reset());
    // The page calls without waiting for answers, for as long as it lives.
    const QJsonArray loops{
        QJsonObject{{"loop", call("bridge", "set_download_path", {target})}},
        QJsonObject{{"loop", call("CoreId", "addHistoryItem", {"looper", "t", "http://127.0.0.1:9/l", "", 0})}},
    };
    QVERIFY(m_elsewhere.setScenario("site_autorun", QJsonObject{{"actions", loops}}));
    m_window->slot_openurl(m_elsewhere.url("/qt170/"));
    QTRY_VERIFY_WITH_TIMEOUT(documentsUp(m_elsewhere) > 0, 60000);
    QTest::qWait(500);

    if (leaving == "back") {
        QVERIFY(m_site.standin().setScenario("site_hang", QJsonObject{{"seconds", 6}}));
        m_window->handleBackButton();
        QTest::qWait(3000);
        QCOMPARE(m_manager->getDownloadPath(), pathBefore);
        QVERIFY(m_site.standin().clearScenario("site_hang"));
    } else if (leaving == "reload") {
        page()->triggerAction(QWebEnginePage::Reload);
        QTRY_VERIFY_WITH_TIMEOUT(documentsUp(m_elsewhere) > 1, 60000);
        QTest::qWait(1500);
        QCOMPARE(m_manager->getDownloadPath(), pathBefore);
        m_window->handleBackButton();
    } else {
        const QString site = m_site.standin().url("/qt170");
        m_window->slot_openurl(m_elsewhere.url("/_ctl/site-redirect?to=")
                               + QString::fromLatin1(QUrl::toPercentEncoding(site)));
    }
    QVERIFY(backOnSite());
    QTest::qWait(500);
    QCOMPARE(m_manager->getDownloadPath(), pathBefore);
    QCOMPARE(storedHistory("looper"), QString());
}

void TestPageOrigin::siteReachesNoInternalEntry()
{
    // Even the site's own page: these are the thumbnail loader's answers.
    QVERIFY(backOnSiteOrThere());
    int status = 0;
    const QJsonArray calls{
        call("bridge", "handleThumbnailNotAvailable", {"internal-fid"}),
        call("bridge", "handleThumbnailLoaded", {"internal-fid", ""}),
        call("bridge", "pixmapToBase64", {""}),
        QJsonObject{{"mark", "internals tried"}},
    };
    m_site.standin().httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", calls}}).toJson(),
                              &status);
    QCOMPARE(status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(marked(m_site.standin(), "internals tried"), 30000);
    const QStringList called = calledMethods(m_site.standin());
    for (const char *method : {"handleThumbnailNotAvailable", "handleThumbnailLoaded", "pixmapToBase64"})
        QVERIFY2(!called.contains(QString("bridge.") + method), method);
}

QString TestPageOrigin::programState() const
{
    QStringList tasks;
    for (const HttpDownLoader *task : m_manager->downloadList())
        tasks << task->m_info.id + ":" + task->m_info.state + ":" + task->m_info.savefile;
    return QStringList{m_manager->getDownloadPath(), QString::number(m_manager->getDownloadSpeedLimit()),
                       QString::number(m_manager->getUploadSpeedLimit()), tasks.join(','),
                       QString::number(m_opened.urls.size())}
        .join('|');
}

void TestPageOrigin::sweepingPageReachesNothing_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("opened by the program") << "open";
    QTest::newRow("the site sends itself there") << "go";
    QTest::newRow("redirect from the site") << "redirect-away";
    QTest::newRow("reload") << "reload";
    QTest::newRow("back, never finishing") << "back-hanging";
    QTest::newRow("redirect to the site") << "redirect-back";
}

void TestPageOrigin::sweepingPageReachesNothing()
{
    QFETCH(QString, way);
    QVERIFY(backOnSiteOrThere());
    auto *gate = m_window->findChild<PageChannelGate *>();
    auto *channel = m_window->findChild<QWebChannel *>();
    QVERIFY(gate && channel);
    Canary canary;
    gate->publish("canary", &canary);
    const QHash<QString, QObject *> objects = channel->registeredObjects();
    QVERIFY(objects.contains("CoreId") && objects.contains("bridge"));
    const QString foreign = m_elsewhere.baseUrl().chopped(1);

    // What a call of the real objects would show.
    const QString stateBefore = programState();
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (QObject *object : {static_cast<QObject *>(Core::instance()), objects.value("bridge")}) {
        const QMetaObject *meta = object->metaObject();
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            // The ones only a call of the page emits (the site's own
            // document asks for the folder and the limits when it joins).
            const QByteArray name = method.name();
            if (method.methodType() == QMetaMethod::Signal
                && (name.startsWith("toQt") || name.startsWith("sig_") || name.startsWith("thumbnail")))
                spies << std::make_shared<QSignalSpy>(object, method);
        }
    }
    QVERIFY(spies.size() >= 9);
    QStringList dialogs;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        canary.pulse("canary");
        if (QWidget *modal = QApplication::activeModalWidget()) {
            dialogs << modal->metaObject()->className();
            modal->close();
        }
    });
    watch.start(50);

    // What reached C++ or came back to the sweeping documents, if anything.
    auto reached = [&] {
        QStringList found = canary.callers.mid(0, 10);
        for (const QJsonValue &entry : m_elsewhere.pageLog()) {
            const QString event = entry.toObject().value("event").toString();
            if (event == "sweep-reached" || event == "channel" || event == "signal" || event == "call")
                found << QString::fromUtf8(QJsonDocument(entry.toObject()).toJson(QJsonDocument::Compact).left(300));
        }
        if (programState() != stateBefore)
            found << "program state: " + programState();
        found << settingsMentioning(foreign);
        for (const QString &dialog : dialogs)
            found << "dialog " + dialog;
        for (const auto &spy : spies) {
            if (!spy->isEmpty())
                found << QString::fromLatin1(spy->signal());
        }
        return found.join('\n');
    };

    QVERIFY(m_elsewhere.reset());
    QVERIFY(m_elsewhere.setScenario("site_sweep", QJsonObject{{"messages", rawMessages(objects)}}));
    auto sweeps = [&] { return logCount(m_elsewhere, "sweep-started"); };
    const QString site = m_site.standin().url("/qt170");
    const QString elsewhere = m_elsewhere.url("/qt170/");
    if (way == "go") {
        int status = 0;
        m_site.standin().httpPost("/_ctl/page-commands",
                                  QJsonDocument(QJsonObject{{"actions", QJsonArray{QJsonObject{{"go", elsewhere}}}}})
                                      .toJson(),
                                  &status);
        QCOMPARE(status, 200);
    } else if (way == "redirect-away") {
        m_window->slot_openurl(m_site.standin().url("/_ctl/site-redirect?to=")
                               + QString::fromLatin1(QUrl::toPercentEncoding(elsewhere)));
    } else {
        m_window->slot_openurl(elsewhere);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sweeps() > 0, 60000);
    QTest::qWait(1500);
    QCOMPARE(reached(), QString());

    // Leaving it, in the ways a window for the old document could open.
    if (way == "reload") {
        page()->triggerAction(QWebEnginePage::Reload);
        QTRY_VERIFY_WITH_TIMEOUT(sweeps() > 1, 60000);
        QTest::qWait(1500);
        m_window->handleBackButton();
    } else if (way == "back-hanging") {
        QVERIFY(m_site.standin().setScenario("site_hang", QJsonObject{{"seconds", 6}}));
        m_window->handleBackButton();
        QTest::qWait(3000);
        QVERIFY(m_site.standin().clearScenario("site_hang"));
    } else if (way == "redirect-back") {
        m_window->slot_openurl(m_elsewhere.url("/_ctl/site-redirect?to=")
                               + QString::fromLatin1(QUrl::toPercentEncoding(site)));
    } else {
        m_window->handleBackButton();
    }
    QVERIFY(backOnSite());
    QTest::qWait(1000);
    watch.stop();

    QVERIFY(sweeps() > 0);
    QCOMPARE(reached(), QString());

    // The same kind of message from the site's own document does arrive.
    const QJsonObject touch{{"type", 6}, {"object", "canary"}, {"id", 1},
                            {"method", Canary::staticMetaObject.indexOfSlot("touch(QString)")},
                            {"args", QJsonArray{"from the site"}}};
    int status = 0;
    m_site.standin().httpPost("/_ctl/page-commands",
                              QJsonDocument(QJsonObject{{"actions", QJsonArray{QJsonObject{{"raw", touch}}}}}).toJson(),
                              &status);
    QCOMPARE(status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(canary.callers, QStringList{"touch from the site"}, 30000);
}

void TestPageOrigin::openUrlOpensWebAddressesOnly()
{
    QVERIFY(backOnSiteOrThere());
    g_warnings.clear();
    // A javascript: address would run in the site's own document.
    const QString script = "javascript:fetch('/_ctl/page-log',{method:'POST',body:JSON.stringify({event:'script-ran'})})";
    int status = 0;
    const QJsonArray calls{
        call("bridge", "open_url", {script}),
        call("bridge", "open_url", {"file:///etc/passwd"}),
        QJsonObject{{"wait", 1000}},
        QJsonObject{{"mark", "opened"}},
    };
    m_site.standin().httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", calls}}).toJson(),
                              &status);
    QCOMPARE(status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(marked(m_site.standin(), "opened"), 30000);
    QTest::qWait(500);
    QVERIFY(!logHas(m_site.standin(), "script-ran"));
    QVERIFY(m_window->last_web_url.startsWith(m_site.standin().url("/qt170")));
    QCOMPARE(g_warnings.filter("MainWindow::slot_openurl refused, not a web address:").size(), 2);
}

DLM_TEST_MAIN(TestPageOrigin)
#include "tst_pageorigin.moc"
