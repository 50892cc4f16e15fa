// Runs the real program against the stand-in: the site configuration comes
// first, then the site's page loads and talks to "CoreId", and quitting sends
// exactly one shut-down report.
#include "programrun.h"
#include "standinprocess.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

namespace {

const QString kProgram = ProgramRun::defaultProgram();

QJsonObject firstEntry(const QJsonArray &log, const QString &event)
{
    for (const QJsonValue &entry : log) {
        if (entry.toObject().value("event").toString() == event)
            return entry.toObject();
    }
    return {};
}

// The browser profile folders below the isolated data home, by name. Only
// there: the engine keeps a cache folder of the same name below the cache
// home, and that one is no profile.
QMap<QString, QString> profileFolders()
{
    QMap<QString, QString> out;
    QDirIterator it(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), {"simplebrowser.*"},
                    QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QFileInfo(path).fileName(), path);
    }
    return out;
}

// Every file below `root` with a digest of its bytes.
QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        out.insert(QDir(root).relativeFilePath(f.fileName()),
                   f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : "?");
    }
    return out;
}

// Whether the site's page told the client of a signed-in user `uid`.
bool siteAnnounced(const StandinProcess &standin, const QString &uid)
{
    for (const QJsonValue &entry : standin.pageLog()) {
        const QJsonObject e = entry.toObject();
        if (e.value("method") != "on_toQtString")
            continue;
        const QJsonObject message = QJsonDocument::fromJson(e.value("args").toArray().at(0).toString().toUtf8()).object();
        if (message.value("type") == "user_status" && message.value("uid") == uid)
            return true;
    }
    return false;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pageTalksToCoreAndQuitReports();
    void siteBase_data();
    void siteBase();
    void engineStartsWhileConfigurationIsAwaited();
    void quitWhileConfigurationCannotGoOut();
    void staysSignedInAfterEngineUpgrade();
};

void TestMainWindow::initTestCase()
{
    QVERIFY(QFile::exists(kProgram));
    QVERIFY(QFile::exists(QFileInfo(kProgram).absolutePath() + "/web2/webClient.html"));
}

void TestMainWindow::pageTalksToCoreAndQuitReports()
{
    StandinProcess standin;
    QVERIFY(standin.start());
    const QString message = QString::fromUtf8("{\"type\":\"hello\",\"text\":\"页面\"}");
    const QJsonArray actions{
        QJsonObject{{"object", "CoreId"}, {"method", "on_toQtString"}, {"args", QJsonArray{message}}},
        QJsonObject{{"object", "CoreId"}, {"method", "addHistoryItem"},
                    {"args", QJsonArray{"u7", "Title", "http://site/#/index", "i.png", 1}}},
        QJsonObject{{"object", "CoreId"}, {"method", "getHistory"}, {"args", QJsonArray{"u7"}}},
    };
    QVERIFY(standin.setScenario("site_autorun", QJsonObject{{"actions", actions}}));

    ProgramRun program(standin);
    program.start();
    QVERIFY2(program.waitForOutput(ProgramRun::debugLine("MainWindow::on_toQtString value=", message)),
             qPrintable(program.output().right(3000)));
    QVERIFY(program.output().contains("WebSocket server listening on port"));

    // The site configuration is asked before the page is requested.
    const QJsonArray requests = standin.requests();
    QVERIFY(!requests.isEmpty());
    const QJsonObject first = requests.at(0).toObject();
    QCOMPARE(first.value("kind").toString(), QString("api"));
    QCOMPARE(first.value("body").toObject().value("request_type").toString(), QString("global/get_pc_web"));
    const QString deviceId = first.value("body").toObject().value("device_id").toString();
    int firstSite = -1;
    for (int i = 0; i < requests.size(); ++i) {
        if (requests.at(i).toObject().value("kind").toString() == "site") {
            firstSite = i;
            break;
        }
    }
    QVERIFY(firstSite > 0);
    QVERIFY(requests.at(firstSite).toObject().value("path").toString().startsWith("/qt170"));

    // What the page read from "CoreId".
    QTRY_VERIFY_WITH_TIMEOUT(!firstEntry(standin.pageLog(), "autorun-done").isEmpty(), 30000);
    const QJsonArray log = standin.pageLog();
    QCOMPARE(firstEntry(log, "channel").value("objects").toArray().contains("CoreId"), true);
    const QJsonObject values = firstEntry(log, "properties").value("values").toObject();
    QCOMPARE(values.value("versioncode"), QJsonValue(1092));
    QCOMPARE(values.value("value"), QJsonValue(192));
    QCOMPARE(values.value("device_id").toString().size(), 36);
    QCOMPARE(values.value("device_id").toString(), deviceId);
    // The history slots answer the page through the channel.
    QJsonArray history;
    for (const QJsonValue &entry : log) {
        if (entry.toObject().value("method").toString() == "getHistory")
            history = entry.toObject().value("result").toArray();
    }
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.at(0).toObject().value("url").toString(), QString("http://site/#/index"));
    // The page hears Core's signals, each once.
    QTRY_VERIFY_WITH_TIMEOUT(!firstEntry(standin.pageLog(), "signal").isEmpty(), 10000);
    int heard = 0;
    for (const QJsonValue &entry : standin.pageLog()) {
        const QJsonObject e = entry.toObject();
        if (e.value("event") == "signal" && e.value("signal") == "toQtString")
            heard += e.value("args").toArray() == QJsonArray{message} ? 1 : 100;
    }
    QCOMPARE(heard, 1);

    QCOMPARE(program.quit(), 0);
    int reports = 0;
    for (const QJsonValue &request : standin.requests()) {
        const QJsonObject body = request.toObject().value("body").toObject();
        if (request.toObject().value("kind").toString() == "stats") {
            QCOMPARE(body.value("data_type").toString(), QString("crash"));
            QCOMPARE(body.value("status").toString(), QString("crush_success"));
            ++reports;
        }
    }
    QCOMPARE(reports, 1);
    // The report is answered before the web objects go.
    const QString out = program.output();
    QVERIFY(out.indexOf("crush_report false Response Data:") >= 0);
    QVERIFY(out.indexOf("crush_report false Response Data:") < out.indexOf("delete webPage"));
    QVERIFY(out.indexOf("delete webPage") < out.indexOf("delete channel"));
    QVERIFY(out.indexOf("delete channel") < out.indexOf("delete m_requset"));
    QVERIFY2(!out.contains("Release of profile requested but WebEnginePage still not deleted"), qPrintable(out.right(2000)));
}

void TestMainWindow::siteBase_data()
{
    QTest::addColumn<bool>("clientUrl");
    // With a client URL the official address is not used at all: point it nowhere.
    QTest::newRow("client url from the service") << true;
    QTest::newRow("official address without one") << false;
}

void TestMainWindow::siteBase()
{
    QFETCH(bool, clientUrl);
    // Every run here is a first run after installation.
    QSettings("morvast", "quenlora_pc").remove("isfirstinstall");
    StandinProcess standin;
    QVERIFY(standin.start());
    QString official = standin.baseUrl();
    if (clientUrl) {
        official = "http://127.0.0.1:1/";
    } else {
        QVERIFY(standin.setScenario("global/get_pc_web",
                                    QJsonObject{{"reply", QJsonObject{{"code", "SUCCESS"}, {"features", QJsonObject{}}}}}));
    }

    ProgramRun::Options options;
    options.officialUrl = official;
    ProgramRun program(standin, options);
    program.start();
    QVERIFY2(program.waitForOutput(ProgramRun::debugLine("MainWindow  Quenlora_url=", standin.baseUrl() + "qt170")),
             qPrintable(program.output().right(3000)));
    QVERIFY(program.output().contains(ProgramRun::debugLine("MainWindow  client_url=", clientUrl ? standin.baseUrl() : QString())));
    // The page comes from the site base; on a first run with the website query.
    QTRY_VERIFY_WITH_TIMEOUT(!firstEntry(standin.pageLog(), "channel").isEmpty(), 60000);
    bool websitePage = false;
    for (const QJsonValue &request : standin.requests()) {
        if (request.toObject().value("path").toString().startsWith("/qt170/?website=248&item=1705395688&client=pc&t=20251024"))
            websitePage = true;
    }
    QVERIFY(websitePage);
    QCOMPARE(program.quit(), 0);
}

void TestMainWindow::engineStartsWhileConfigurationIsAwaited()
{
    // The configuration is held back well past the test's checks.
    StandinProcess standin;
    QVERIFY(standin.start());
    QVERIFY(standin.setScenario("global/get_pc_web", QJsonObject{{"hang", 60}}));
    ProgramRun program(standin);
    program.start();
    QVERIFY2(program.waitForOutput("get_pc_web jsonSendString:"), qPrintable(program.lastLines()));

    // The browser profile is made (its folder appears) before the answer.
    const QDir engine(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/quenlora/QtWebEngine"));
    QTRY_VERIFY_WITH_TIMEOUT(!engine.entryList({QStringLiteral("simplebrowser.*")}, QDir::Dirs).isEmpty(), 30000);
    QVERIFY2(!program.output().contains("MainWindow  client_url="), qPrintable(program.lastLines()));
    // The page has loaded nothing: its address waits for the configuration.
    for (const QJsonValue &request : standin.requests())
        QVERIFY(request.toObject().value("kind").toString() != QStringLiteral("site"));

    // A quit during the wait still ends cleanly with the engine built.
    const int status = program.quit();
    QVERIFY(standin.clearScenario("global/get_pc_web"));
    QCOMPARE(status, 0);
    const QString out = program.output();
    QVERIFY2(out.contains("MainWindow start-up ended: quit requested"), qPrintable(out.right(2000)));
    QVERIFY2(!out.contains("Release of profile requested but WebEnginePage still not deleted"),
             qPrintable(out.right(2000)));
}

void TestMainWindow::quitWhileConfigurationCannotGoOut()
{
    // The service takes the connection and never answers its TLS greeting:
    // the configuration's request never goes out, until its time-out (15 s).
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    StandinProcess standin;
    QVERIFY(standin.start());
    ProgramRun::Options options;
    options.environment << QStringLiteral("QUENLORA_API_URL=https://127.0.0.1:%1/web_api/").arg(silent.serverPort());
    ProgramRun program(standin, options);
    program.start();
    QVERIFY2(program.waitForOutput("get_pc_web jsonSendString:"), qPrintable(program.lastLines()));

    // A quit then ends the program at once, not after the time-out.
    QElapsedTimer quitting;
    quitting.start();
    const int status = program.quit(8000);
    QVERIFY2(status == 0, qPrintable(QStringLiteral("status %1 after %2 ms\n").arg(status).arg(quitting.elapsed())
                                     + program.lastLines()));
    QVERIFY2(program.output().contains("MainWindow start-up ended: quit requested"), qPrintable(program.lastLines()));
}

// The browser profile is named after the engine's version. A user whose
// engine was upgraded (a new distribution release) stays signed in on the
// site: the earlier engine's profile is carried over, and kept as it was.
void TestMainWindow::staysSignedInAfterEngineUpgrade()
{
    StandinProcess standin;
    QVERIFY(standin.start());
    QVERIFY(standin.setScenario("site_autorun",
                                QJsonObject{{"actions", QJsonArray{QJsonObject{
                                                            {"hook", "signIn"},
                                                            {"args", QJsonArray{"u31", "tok-31", "13800000000"}}}}}}));
    {
        ProgramRun program(standin);
        program.start();
        QTRY_VERIFY_WITH_TIMEOUT(!firstEntry(standin.pageLog(), "autorun-done").isEmpty(), 60000);
        QVERIFY(siteAnnounced(standin, "u31"));
        QCOMPARE(program.quit(), 0);
    }
    // The profile this engine left, as if an earlier engine had left it.
    const QMap<QString, QString> made = profileFolders();
    QCOMPARE(made.size(), 1);
    const QString current = made.firstKey();
    const QString earlier = QFileInfo(made.first()).absolutePath() + "/simplebrowser.1.0";
    QVERIFY(QDir().rename(made.first(), earlier));
    const QMap<QString, QByteArray> before = tree(earlier);
    QVERIFY(!before.isEmpty());

    QVERIFY(standin.clearScenario("site_autorun"));
    standin.httpPost("/_ctl/page-log/clear", QByteArray());
    QVERIFY(standin.pageLog().isEmpty());
    ProgramRun program(standin);
    program.start();
    QTRY_VERIFY_WITH_TIMEOUT(!firstEntry(standin.pageLog(), "autorun-done").isEmpty(), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(siteAnnounced(standin, "u31"), qPrintable(program.lastLines()), 15000);
    QCOMPARE(program.quit(), 0);
    // The log says what was carried over and how long it took.
    static const QRegularExpression carried(
        QStringLiteral("ProfileCarryOver: simplebrowser\\.1\\.0 carried over to %1 - \\d+ files in \\d+ folders, "
                       "[0-9.]+ MB in \\d+ ms - left out: 0")
            .arg(QRegularExpression::escape(current)));
    QVERIFY2(program.output().contains(carried), qPrintable(program.output().right(3000)));

    QStringList expected{current, "simplebrowser.1.0"};
    expected.sort();
    QCOMPARE(profileFolders().keys(), expected);
    QCOMPARE(tree(earlier), before);
}

QTEST_GUILESS_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
