// The main road end to end: the real program against the stand-in, driven
// through the site's page. Sign in, play a scrambled cloud file through the
// stream protocol and close the player; download one, play it again from
// disk; the status poll and its pop-up; a directly named file.
#include "programrun.h"
#include "sitepage.h"
#include "standinprocess.h"

#include <QtSql>
#include <QtTest>

namespace {

const QString kProgram = ProgramRun::defaultProgram();
const QString kUid = QStringLiteral("10001");
const QString kToken = QStringLiteral("tok-10001");
const QString kPhone = QStringLiteral("13800000000");

QJsonArray signInSteps()
{
    // The next page message must come at least 500 ms after the user's.
    return QJsonArray{hook("signIn", {kUid, kToken, kPhone}), QJsonObject{{"wait", 700}}};
}

QJsonArray statsOf(const StandinProcess &standin, const QString &status)
{
    QJsonArray found;
    for (const QJsonValue &request : standin.requests()) {
        const QJsonObject r = request.toObject();
        if (r.value("kind").toString() == "stats" && r.value("body").toObject().value("status").toString() == status)
            found.append(r.value("body"));
    }
    return found;
}

QJsonArray videoUrlRequests(const StandinProcess &standin, const QString &action)
{
    QJsonArray found;
    for (const QJsonValue &request : standin.apiRequests("cloud/get_video_url")) {
        const QJsonObject body = request.toObject().value("body").toObject();
        if (body.value("action").toString() == action)
            found.append(body);
    }
    return found;
}

int mediaRequests(const StandinProcess &standin, const QString &path)
{
    int count = 0;
    for (const QJsonValue &request : standin.requests()) {
        const QJsonObject r = request.toObject();
        if (r.value("kind").toString() == "media" && r.value("path").toString() == path)
            ++count;
    }
    return count;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The position the player stored for a file, or -1.
qint64 storedPosition(const QString &fid, const QString &uid)
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Quenlora/pool.db";
    qint64 position = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "mainroad-check");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare("SELECT lastPlayTime FROM videoplaylast WHERE fid = :fid AND uid = :uid");
            query.bindValue(":fid", fid);
            query.bindValue(":uid", uid);
            if (query.exec() && query.next())
                position = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase("mainroad-check");
    return position;
}

// What the page last heard of a bridge signal; empty when nothing.
QJsonArray lastSignal(const StandinProcess &standin, const QString &signal)
{
    QJsonArray args;
    for (const QJsonValue &entry : standin.pageLog()) {
        const QJsonObject e = entry.toObject();
        if (e.value("event") == "signal" && e.value("signal") == signal)
            args = e.value("args").toArray();
    }
    return args;
}

// The answer to the page's last call of that method.
QJsonValue lastResult(const StandinProcess &standin, const QString &method)
{
    QJsonValue result;
    for (const QJsonValue &entry : standin.pageLog()) {
        const QJsonObject e = entry.toObject();
        if (e.value("event") == "call" && e.value("method") == method)
            result = e.value("result");
    }
    return result;
}

} // namespace

class TestMainRoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void playScrambledCloudFile();
    void quitWithPlayerOpen();
    void closingWindowsLeavesItInTheTray();
    void downloadThenPlayFromDisk();
    void statusPollAndPopup();
    void directlyNamedFile();
    void limitsAfterRestart();
    void firstVisitStaysInHistory();

private:
    bool startProgram(StandinProcess &standin, ProgramRun &program);

    QTemporaryDir m_media;
    QByteArray m_sample;
};

void TestMainRoad::initTestCase()
{
    QVERIFY(QFile::exists(kProgram));
    QVERIFY(m_media.isValid());
    // Long enough that playback does not loop before the player is closed.
    const int rc = QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                                "sine=frequency=440", "-t", "20", "-c:v", "libx264", "-pix_fmt",
                                                "yuv420p", "-c:a", "aac", "-shortest",
                                                m_media.filePath("sample.mp4")});
    QCOMPARE(rc, 0);
    m_sample = fileBytes(m_media.filePath("sample.mp4"));
    QVERIFY(!m_sample.isEmpty());
}

bool TestMainRoad::startProgram(StandinProcess &standin, ProgramRun &program)
{
    program.start();
    QDeadlineTimer deadline(90000);
    while (!pageSaw(standin, "channel")) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(200);
    }
    return true;
}

void TestMainRoad::playScrambledCloudFile()
{
    StandinProcess standin;
    QVERIFY(standin.start(m_media.path()));
    ProgramRun program(standin);
    QVERIFY2(startProgram(standin, program), qPrintable(program.output().right(3000)));

    const QString fid = "enc-play-1";
    const QJsonObject file{{"fid", fid}, {"name", "Ocean Drift+1.mp4"}, {"size", m_sample.size()},
                           {"btih", "ABCDEF0123"}};
    QJsonArray steps = signInSteps();
    steps.append(hook("play", {file}));
    QVERIFY(pageDo(standin, steps, "played"));

    // The page's user and file reach the service.
    QTRY_COMPARE_WITH_TIMEOUT(videoUrlRequests(standin, "playvideo").size(), 1, 30000);
    const QJsonObject request = videoUrlRequests(standin, "playvideo").at(0).toObject();
    QCOMPARE(request.value("token").toString(), kToken);
    QCOMPARE(request.value("fid").toString(), fid);
    QCOMPARE(request.value("uid").toString(), kUid);
    QCOMPARE(request.value("phone").toString(), kPhone);
    QVERIFY(videoUrlRequests(standin, "download").isEmpty());

    // Played through the stream protocol, from the scrambled address.
    const QString url = standin.url("/media-x/sample.mp4");
    QTRY_VERIFY_WITH_TIMEOUT(statsOf(standin, "play_success").size() == 1, 60000);
    const QRegularExpression opened(QStringLiteral("loadIntoMpv url= \"success\\d+://") + QRegularExpression::escape(url));
    QVERIFY2(program.output().contains(opened), qPrintable(program.output().right(3000)));
    QVERIFY(mediaRequests(standin, "/media-x/sample.mp4") > 0);
    QCOMPARE(mediaRequests(standin, "/media/sample.mp4"), 0);

    // One play, one identifier: time, lower-case info-hash and size.
    const QJsonArray click = statsOf(standin, "play_click_analyze");
    const QJsonArray enter = statsOf(standin, "play_enter_player");
    QCOMPARE(click.size(), 1);
    QCOMPARE(enter.size(), 1);
    const QString uniqueId = click.at(0).toObject().value("unique_id").toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{10}abcdef0123%1$").arg(m_sample.size())).match(uniqueId).hasMatch(),
             qPrintable(uniqueId));
    QCOMPARE(enter.at(0).toObject().value("unique_id").toString(), uniqueId);
    QCOMPARE(statsOf(standin, "play_success").at(0).toObject().value("unique_id").toString(), uniqueId);
    QCOMPARE(click.at(0).toObject().value("token").toString(), kToken);
    QCOMPARE(enter.at(0).toObject().value("video_url").toString(), url);

    // Let it play a little, then close the player window as a person would;
    // the position is stored as the window goes.
    QTest::qWait(3000);
    QCOMPARE(xwindows(program, {"close", "--min-size", "400x300"}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(storedPosition(fid, kUid) > 0, 30000);
    QCOMPARE(xwindows(program, {"list-viewable", "--min-size", "400x300"}), 1);
    // Closed by hand well after loading: no further report of that play.
    QVERIFY(statsOf(standin, "play_time_out_finish").isEmpty());
    QVERIFY(statsOf(standin, "play_error").isEmpty());
    // A closed player leaves the quit signals alone: the shut-down still
    // runs in order and sends its one report.
    QCOMPARE(program.quit(), 0);
    QCOMPARE(statsOf(standin, "crush_success").size(), 1);
}

void TestMainRoad::quitWithPlayerOpen()
{
    StandinProcess standin;
    QVERIFY(standin.start(m_media.path()));
    ProgramRun program(standin);
    QVERIFY2(startProgram(standin, program), qPrintable(program.output().right(3000)));

    const QString fid = "enc-quit-1";
    const QJsonObject file{{"fid", fid}, {"name", "Quit While Playing.mp4"}, {"size", m_sample.size()},
                           {"btih", "ABCDEF0124"}};
    QJsonArray steps = signInSteps();
    steps.append(hook("play", {file}));
    QVERIFY(pageDo(standin, steps, "played"));
    QTRY_VERIFY_WITH_TIMEOUT(statsOf(standin, "play_success").size() == 1, 60000);
    QTest::qWait(3000);
    QCOMPARE(xwindows(program, {"list-viewable", "--min-size", "400x300"}), 0);

    // Quit (as the tray's quit does) with the player still open: the player
    // goes as when it closes, storing its position, before the browser
    // profiles; the shut-down report is still sent once.
    QCOMPARE(program.quit(), 0);
    QVERIFY(storedPosition(fid, kUid) > 0);
    const QString out = program.output();
    QVERIFY(out.indexOf("closetest Widget::~Widget!") > out.indexOf("MainWindow::~MainWindow()"));
    QVERIFY(out.indexOf("closetest Widget::~Widget!") < out.indexOf("delete webPage"));
    QVERIFY2(!out.contains("Release of profile requested"), qPrintable(out.right(3000)));
    QCOMPARE(statsOf(standin, "crush_success").size(), 1);
}

void TestMainRoad::closingWindowsLeavesItInTheTray()
{
    StandinProcess standin;
    QVERIFY(standin.start());
    // A newer version: the update dialog opens at start.
    QVERIFY(standin.setScenario("global/at_start_client",
                                QJsonObject{{"reply", QJsonObject{{"code", "SUCCESS"},
                                                                  {"last_version", QJsonObject{{"version_code", 1093}}},
                                                                  {"features", QJsonObject{{"download_url", "http://127.0.0.1:1/"}}}}}}));
    ProgramRun program(standin);
    QVERIFY2(startProgram(standin, program), qPrintable(program.output().right(3000)));
    const QString mainTitle = QStringLiteral("奎诺拉");
    QTRY_COMPARE_WITH_TIMEOUT(xwindows(program, {"list-viewable", "--min-size", "400x300"}), 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(xwindows(program, {"list-viewable", "--title", mainTitle}), 0, 30000);

    // As a person would: the main window's close button, then the dialog's.
    QCOMPARE(xwindows(program, {"close", "--title", mainTitle}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(xwindows(program, {"list-viewable", "--title", mainTitle}), 1, 30000);
    QCOMPARE(xwindows(program, {"close", "--min-size", "400x300"}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(xwindows(program, {"list-viewable", "--min-size", "400x300"}), 1, 30000);

    // Still running with no window shown (the wait ends without the program).
    QCOMPARE(program.finish(3000), -1);
    QVERIFY(!program.output().contains("MainWindow::~MainWindow()"));
    QCOMPARE(program.quit(), 0);
    QVERIFY(program.output().contains("MainWindow::~MainWindow()"));
}

void TestMainRoad::downloadThenPlayFromDisk()
{
    StandinProcess standin;
    QVERIFY(standin.start(m_media.path()));
    ProgramRun program(standin);
    QVERIFY2(startProgram(standin, program), qPrintable(program.output().right(3000)));

    const QString fid = "enc-down-1";
    const QString name = QString::fromUtf8("山水 第1集+.mp4");
    // Listed as the site lists its files: the size the service shows is not
    // what the file's server holds, and the server's bytes are the file.
    const QJsonObject file{{"fid", fid}, {"name", name}, {"size", qint64(734003200)}, {"btih", "B2C3"}};
    QJsonArray steps = signInSteps();
    steps.append(hook("download", {file}));
    QVERIFY(pageDo(standin, steps, "downloaded"));

    QTRY_COMPARE_WITH_TIMEOUT(videoUrlRequests(standin, "download").size(), 1, 30000);
    const QJsonObject request = videoUrlRequests(standin, "download").at(0).toObject();
    QCOMPARE(request.value("token").toString(), kToken);
    QCOMPARE(request.value("fid").toString(), fid);
    QCOMPARE(request.value("uid").toString(), kUid);
    QCOMPARE(request.value("phone").toString(), kPhone);

    // The save dialog offers the download folder and the file's name: accept it.
    bool accepted = false;
    for (QDeadlineTimer deadline(30000); !accepted && !deadline.hasExpired(); QTest::qWait(200))
        accepted = xwindows(program, {"key", "--title", QString::fromUtf8("保存文件"), "--key", "Return"}) == 0;
    QVERIFY2(accepted, qPrintable(program.output().right(4000)));
    QTRY_VERIFY_WITH_TIMEOUT(!standin.apiRequests("cloud/download_complete_client").isEmpty(), 60000);
    const QJsonObject complete =
        standin.apiRequests("cloud/download_complete_client").at(0).toObject().value("body").toObject();
    QCOMPARE(complete.value("fid").toString(), fid);
    QCOMPARE(complete.value("uid").toString(), kUid);

    const QRegularExpression savedAt(QStringLiteral("DownloadManage Selected Full Path:\\s+\"([^\"]+)\""));
    const QRegularExpressionMatch saved = savedAt.match(program.output());
    QVERIFY2(saved.hasMatch(), qPrintable(program.output().right(3000)));
    const QString path = saved.captured(1);
    QCOMPARE(QFileInfo(path).fileName(), name);
    const int downloadRequests = mediaRequests(standin, "/media-x/sample.mp4");
    QVERIFY(downloadRequests > 0);
    // Written descrambled.
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(path) == m_sample, 10000);

    // The page's download list shows the task.
    QVERIFY(pageDo(standin, {QJsonObject{{"route", "#/trans"}}}, "list"));
    auto listed = [&standin, &name]() {
        for (const QJsonValue &entry : standin.pageLog()) {
            const QJsonObject e = entry.toObject();
            if (e.value("event").toString() != "downloads")
                continue;
            for (const QJsonValue &task : e.value("tasks").toArray()) {
                if (task.toObject().value("filename").toString() == name
                    && task.toObject().value("state").toString() == QString::fromUtf8("已完成"))
                    return true;
            }
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(listed(), 30000);

    // Playing it now plays the file on disk; the service is not asked.
    // (The download may have finished within 500 ms of its own message.)
    QVERIFY(pageDo(standin, {QJsonObject{{"wait", 600}}, hook("play", {file})}, "replayed"));
    // (Checked before libmpv's status line starts to mix into the output.)
    QTRY_VERIFY_WITH_TIMEOUT(program.output().contains(ProgramRun::debugLine("getSimpleVideoReq data.videourl=", path)), 30000);
    QVERIFY(program.output().contains(ProgramRun::debugLine("MainWindow::parseWebString check_download_video true fid=", fid)));
    // It really plays: closed after a while, the window stores a position.
    QTest::qWait(3000);
    QCOMPARE(xwindows(program, {"close", "--min-size", "400x300"}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(storedPosition(fid, kUid) > 0, 30000);
    QVERIFY(videoUrlRequests(standin, "playvideo").isEmpty());
    QVERIFY(statsOf(standin, "play_click_analyze").isEmpty());
    QCOMPARE(mediaRequests(standin, "/media-x/sample.mp4"), downloadRequests);
}

void TestMainRoad::statusPollAndPopup()
{
    StandinProcess standin;
    QVERIFY(standin.start(m_media.path()));
    // No pop-up to give at first.
    QVERIFY(standin.setScenario("global/get_popups_client", QJsonObject{{"code", "FAIL"}}));
    ProgramRun program(standin);
    QVERIFY2(startProgram(standin, program), qPrintable(program.output().right(3000)));
    QVERIFY(standin.apiRequests("user/get_user_status_client").isEmpty());

    // Reports without a user id leave the user unknown; they must not start
    // more poll threads.
    const QString noUser = QStringLiteral(R"({"type":"user_status","uid":"","token":""})");
    QJsonArray steps = signInSteps();
    for (int i = 0; i < 2; ++i) {
        steps.append(hook("send", {noUser}));
        steps.append(QJsonObject{{"wait", 700}});
    }
    QVERIFY(pageDo(standin, steps, "signed-in"));

    // The first poll asks for the user's status and the download page's pop-up.
    QTRY_VERIFY_WITH_TIMEOUT(!standin.apiRequests("user/get_user_status_client").isEmpty(), 30000);
    const QJsonObject status =
        standin.apiRequests("user/get_user_status_client").at(0).toObject().value("body").toObject();
    QCOMPARE(status.value("uid").toString(), kUid);
    QCOMPARE(status.value("token").toString(), kToken);
    // Asked again at the next tick while none has come.
    QTRY_VERIFY_WITH_TIMEOUT(standin.apiRequests("global/get_popups_client").size() >= 2, 30000);
    for (const QJsonValue &request : standin.apiRequests("global/get_popups_client"))
        QCOMPARE(request.toObject().value("body").toObject().value("popup_tag").toString(), QString("MOUI05_55"));
    QTRY_VERIFY_WITH_TIMEOUT(pageSaw(standin, "mark", "signed-in"), 30000);

    QVERIFY(standin.clearScenario("global/get_popups_client"));
    QTRY_VERIFY_WITH_TIMEOUT(program.output().contains("slot_get_popups_client popdata="), 30000);
    const int asked = standin.apiRequests("global/get_popups_client").size();
    // Two more ticks: no more pop-up requests.
    const QString tick = QStringLiteral("MainWindow::slot_ThreadOperation elapsed=");
    const int ticks = program.output().count(tick);
    QTRY_VERIFY_WITH_TIMEOUT(program.output().count(tick) >= ticks + 2, 30000);
    QCOMPARE(standin.apiRequests("global/get_popups_client").size(), asked);
    QCOMPARE(program.output().count("MainWindow::startStatusThread"), 1);
    // The status answer is kept and given to the download page.
    QVERIFY(program.output().contains(ProgramRun::debugLine("MainWindow::slot_getUserStatus usertag=", "member")));

    QVERIFY2(program.quit() == 0, qPrintable(program.output().right(4000)));
}

void TestMainRoad::directlyNamedFile()
{
    StandinProcess standin;
    QVERIFY(standin.start(m_media.path()));
    ProgramRun program(standin);
    QVERIFY2(startProgram(standin, program), qPrintable(program.output().right(3000)));

    const QString url = standin.url("/media/sample.mp4");
    QJsonArray steps = signInSteps();
    steps.append(hook("playDirect", {url, true, 4242, m_sample.size()}));
    QVERIFY(pageDo(standin, steps, "direct"));

    QTRY_VERIFY_WITH_TIMEOUT(program.output().contains(ProgramRun::debugLine("getSimpleVideoReq data.videourl=", url)), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(mediaRequests(standin, "/media/sample.mp4") > 0, 30000);
    // Named directly: no service request for its address and no play reports.
    QVERIFY(standin.apiRequests("cloud/get_video_url").isEmpty());
    QVERIFY(statsOf(standin, "play_click_analyze").isEmpty());
    // The episode lists are asked for the fid the page gave.
    QTRY_VERIFY_WITH_TIMEOUT(!standin.apiRequests("cloud/files_recom_h5").isEmpty(), 30000);
    QCOMPARE(standin.apiRequests("cloud/files_recom_h5").at(0).toObject().value("body").toObject().value("fid").toString(),
             QString("4242"));

    QVERIFY2(program.quit() == 0, qPrintable(program.output().right(4000)));
}

// A download limit set on the download page, then a restart: the download
// page opens before the user signs in (it hears -1, no user yet) and is told
// the limit that applies once the user is known.
void TestMainRoad::limitsAfterRestart()
{
    {
        StandinProcess standin;
        QVERIFY(standin.start(m_media.path()));
        ProgramRun program(standin);
        QVERIFY2(startProgram(standin, program), qPrintable(program.output().right(3000)));
        QJsonArray steps = signInSteps();
        steps.append(QJsonObject{{"route", "#/trans"}});
        steps.append(QJsonObject{{"wait", 1000}});
        steps.append(QJsonObject{{"object", "bridge"}, {"method", "set_download_speed_limit"}, {"args", QJsonArray{300}}});
        steps.append(hook("signOut", {}));
        QVERIFY(pageDo(standin, steps, "limit set"));
        QTRY_VERIFY_WITH_TIMEOUT(pageSaw(standin, "mark", "limit set"), 60000);
        QVERIFY(program.output().contains("DownloadManage::setDownloadSpeedLimit set \"10001_down_limit\" to 300 KB/s"));
        QCOMPARE(program.quit(), 0);
    }

    StandinProcess standin;
    QVERIFY(standin.start(m_media.path()));
    ProgramRun program(standin);
    QVERIFY2(startProgram(standin, program), qPrintable(program.output().right(3000)));
    QJsonArray steps{QJsonObject{{"route", "#/trans"}}, QJsonObject{{"wait", 1000}}};
    for (const QJsonValue &step : signInSteps())
        steps.append(step);
    QVERIFY(pageDo(standin, steps, "signed in"));
    QTRY_VERIFY_WITH_TIMEOUT(pageSaw(standin, "mark", "signed in"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(program.output().contains("DownloadManage::setUserUid apply speed limits - download: 300"),
                             30000);
    QTRY_COMPARE_WITH_TIMEOUT(lastSignal(standin, "speedLimitsReceived"), (QJsonArray{300, -1}), 10000);
    QCOMPARE(program.quit(), 0);
}

// The first sign-in: the page asks whether the user's history is there and
// records the visit of the index page meanwhile; that visit stays.
void TestMainRoad::firstVisitStaysInHistory()
{
    StandinProcess standin;
    QVERIFY(standin.start(m_media.path()));
    ProgramRun program(standin);
    QVERIFY2(startProgram(standin, program), qPrintable(program.output().right(3000)));
    const QString uid = "first-visit-7";
    QJsonArray steps{QJsonObject{{"route", "#/login"}}, QJsonObject{{"wait", 500}},
                     hook("signIn", {uid, "tok-first", ""}), QJsonObject{{"wait", 1500}},
                     QJsonObject{{"object", "CoreId"}, {"method", "getHistory"}, {"args", QJsonArray{uid}}}};
    QVERIFY(pageDo(standin, steps, "history read"));
    QTRY_VERIFY_WITH_TIMEOUT(pageSaw(standin, "mark", "history read"), 60000);
    QVERIFY2(program.output().contains("Core::initializeHistory 被调用"), qPrintable(program.output().right(3000)));
    const QJsonArray history = lastResult(standin, "getHistory").toArray();
    QCOMPARE(history.size(), 1);
    QVERIFY2(history.at(0).toObject().value("url").toString().endsWith("#/index"),
             QJsonDocument(history).toJson().constData());
    QCOMPARE(program.quit(), 0);
}

QTEST_GUILESS_MAIN(TestMainRoad)
#include "tst_mainroad.moc"
