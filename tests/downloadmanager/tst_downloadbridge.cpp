// The download page's bridge: the list JSON, size texts, the page's task
// requests, the pop-up text, the system browser rule and the thumbnails.

#include "dlmfixture.h"
#include "dlmtestmain.h"

#include "downloadbridge.h"
#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"
#include "tasklistjson.h"
#include "urlrecorder.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

// Each test gets a new manager and bridge from init, plus a uid no earlier test used. Rows left in
// the shared table by other tests therefore never show in its lists.
class TestDownloadBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formatFileSize_data();
    void formatFileSize();
    void loadListFields_data();
    void loadListFields();
    void loadListEmptyAndOrder();
    void listMadeOnceTheUsersListIsIn();
    void pageRequestsByState();
    void deleteRequests();
    void userAndSettingsSlots();
    void alertOne();
    void browserOnlyForWebAddresses_data();
    void browserOnlyForWebAddresses();
    void openDownloadFolderAndPlay();
    void listRefreshOnlyWhileShown();

    void thumbnailScaled_data();
    void thumbnailScaled();
    void thumbnailMissingAnswersAtOnce();
    void thumbnailOneLoadPerFid();
    void thumbnailFailureRetried();
    void thumbnailRefusesPathFids_data();
    void thumbnailRefusesPathFids();

private:
    QString insertRow(const QString &uid, const QString &state, qint64 filesize, qint64 currentSize,
                      const QString &url = QString(), const QString &savefile = QString());
    static QString coverDir();
    static void writeCover(const QString &fid, int w, int h);

    DlmFixture fx;
    DownloadManage *m = nullptr;
    DownloadBridge *bridge = nullptr;
    // insertRow counts row ids up from this base for the whole run, so ids stay distinct across
    // tests and later rows get larger ids.
    qint64 m_nextId = 1720000000000;
    int m_user = 0;
    QString uid;
};

void TestDownloadBridge::initTestCase()
{
    QVERIFY(fx.start());
    global_api_url = fx.standin().url(QStringLiteral("web_api/"));
}

void TestDownloadBridge::init()
{
    // Set before every test, so tasks on slow media files stay downloading once started.
    QVERIFY(fx.stallSlowFiles());
    m = new DownloadManage;
    bridge = new DownloadBridge(m);
    // A new uid per test, e.g. bridge-user-1 and then bridge-user-2.
    uid = "bridge-user-" + QString::number(++m_user);
}

void TestDownloadBridge::cleanup()
{
    // The bridge is built on the manager, so it is deleted first.
    delete bridge;
    delete m;
    bridge = nullptr;
    m = nullptr;
}

// Writes a row straight into the table. The manager only sees it when it next reads the user's
// list, which is why tests call setUserUid after inserting. Without a savefile, the row points
// into the manager's download folder under the row's own name.
QString TestDownloadBridge::insertRow(const QString &rowUid, const QString &state, qint64 filesize,
                                      qint64 currentSize, const QString &url, const QString &savefile)
{
    const QString id = QString::number(++m_nextId);
    QSqlQuery q(QSqlDatabase::database());
    q.prepare("INSERT INTO downdlist (id, fid, uid, phone, filename, savefile, filesize, currentSize, "
              "videourl, is_enc, is_magnet, headers, source, state) VALUES (?, ?, ?, '', ?, ?, ?, ?, ?, 0, 0, '', '', ?)");
    q.addBindValue(id);
    q.addBindValue("fid-" + id);
    q.addBindValue(rowUid);
    q.addBindValue("name-" + id + ".mp4");
    q.addBindValue(savefile.isEmpty() ? m->getDownloadPath() + "/name-" + id + ".mp4" : savefile);
    q.addBindValue(filesize);
    q.addBindValue(currentSize);
    q.addBindValue(url);
    q.addBindValue(state);
    if (!q.exec())
        qWarning() << "insert failed";
    return id;
}

// Units step by 1024, with one decimal from KB up. The below-MB row shows the unit is chosen
// before rounding: 1048575 / 1024 = 1023.999 is shown as 1024.0 KB, not 1.0 MB.
void TestDownloadBridge::formatFileSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 B";
    QTest::newRow("512") << qint64(512) << "512 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    QTest::newRow("below MB") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("1 MB") << qint64(1048576) << "1.0 MB";
    QTest::newRow("2.5 MB") << qint64(2621440) << "2.5 MB";
    QTest::newRow("1 GB") << qint64(1073741824) << "1.0 GB";
    QTest::newRow("1 TB") << qint64(1099511627776) << "1.0 TB";
    QTest::newRow("1.5 TB") << qint64(1649267441664) << "1.5 TB";
}

void TestDownloadBridge::formatFileSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(DownloadBridge::formatFileSize(bytes), text);
}

// Progress is currentSize as a percentage of filesize, capped at 100, and 100 when the size is 0.
// For example, 500 of 1000 gives 50, and 1536 of 1048576 (about 0.15) gives 0. For 3000 of 2048,
// progress is 100 and content shows 2.0 KB/2.0 KB while the currentSize field keeps 3000. A
// finished task has an empty speed; paused ones show 0 B/s.
void TestDownloadBridge::loadListFields_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<qint64>("filesize");
    QTest::addColumn<qint64>("currentSize");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("content");
    QTest::newRow("finished") << State_Finished << qint64(2048) << qint64(2048) << "" << 100 << "2.0 KB/2.0 KB";
    QTest::newRow("partial") << State_Paused << qint64(1048576) << qint64(1536) << "0 B/s" << 0 << "1.5 KB/1.0 MB";
    QTest::newRow("half") << State_Paused << qint64(1000) << qint64(500) << "0 B/s" << 50 << "500 B/1000 B";
    QTest::newRow("beyond size") << State_Paused << qint64(2048) << qint64(3000) << "0 B/s" << 100 << "2.0 KB/2.0 KB";
    QTest::newRow("size unknown") << State_Paused << qint64(0) << qint64(0) << "0 B/s" << 100 << "0 B/0 B";
}

void TestDownloadBridge::loadListFields()
{
    QFETCH(QString, state);
    QFETCH(qint64, filesize);
    QFETCH(qint64, currentSize);
    QFETCH(QString, speed);
    QFETCH(int, progress);
    QFETCH(QString, content);
    const QString id = insertRow(uid, state, filesize, currentSize);
    m->setUserUid(uid);
    const QString text = bridge->load_list();
    QVERIFY(!text.contains("\": ") && !text.contains(", ") && !text.contains('\n'));   // compact form
    const QJsonArray list = QJsonDocument::fromJson(text.toUtf8()).array();
    QCOMPARE(list.size(), 1);
    const QJsonObject o = list.first().toObject();
    // Exactly nine fields per task, so any new field must be counted here.
    QCOMPARE(o.keys().size(), 9);
    QCOMPARE(o.value("task_id").toString(), id);
    QCOMPARE(o.value("filename").toString(), "name-" + id + ".mp4");
    QCOMPARE(o.value("speed").toString(), speed);
    QCOMPARE(o.value("progress").toInt(), progress);
    // progress must be a JSON number, not a string.
    QVERIFY(o.value("progress").isDouble());
    QCOMPARE(o.value("state").toString(), state);
    QCOMPARE(o.value("content").toString(), content);
    // Sizes travel as JSON numbers, read back as doubles and compared after conversion.
    QCOMPARE(qint64(o.value("filesize").toDouble()), filesize);
    QCOMPARE(qint64(o.value("currentSize").toDouble()), currentSize);
    QCOMPARE(o.value("speed_byte").toInt(), 0);
}

void TestDownloadBridge::loadListEmptyAndOrder()
{
    // Before any user is set, the answer is the literal text [].
    QCOMPARE(bridge->load_list(), QString("[]"));
    const QString a = insertRow(uid, State_Paused, 10, 1);
    const QString b = insertRow(uid, State_Finished, 10, 10);
    m->setUserUid(uid);
    const QJsonArray list = QJsonDocument::fromJson(bridge->load_list().toUtf8()).array();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).toObject().value("task_id").toString(), b);   // newest first
    QCOMPARE(list.at(1).toObject().value("task_id").toString(), a);
    // The global thread pool is also expected to be capped at 4 threads by this point.
    QCOMPARE(QThreadPool::globalInstance()->maxThreadCount(), 4);
}

// The bridge makes the page's list as soon as a user's list has been read;
// the page's answers still follow every change after that.
void TestDownloadBridge::listMadeOnceTheUsersListIsIn()
{
    for (int i = 0; i < 3; ++i)
        insertRow(uid, State_Finished, 100 + i, 100 + i);
    const QString other = uid + QStringLiteral("-other");
    const QString single = insertRow(other, State_Paused, 10, 1);
    QSignalSpy loaded(m, &DownloadManage::signal_download_list_loaded);

    m->setUserUid(uid);
    QTRY_COMPARE(loaded.count(), 1);
    QCoreApplication::processEvents(); // the bridge's own use of it
    // Changes a task in memory after the list was read. load_list must show the change, so its
    // answer is built from the current tasks and equals TaskListJson::fullBuild of them.
    m->downloadList().at(1)->m_info.filename = QStringLiteral("renamed.mp4");
    QString text = bridge->load_list();
    QCOMPARE(text, TaskListJson::fullBuild(m->downloadList()));
    QVERIFY(text.contains(QStringLiteral("renamed.mp4")));
    QCOMPARE(loaded.count(), 1); // once per list read, not per use

    // Switching user reads the other user's list: one task, the paused row inserted for that uid.
    m->setUserUid(other);
    QTRY_COMPARE(loaded.count(), 2);
    QCoreApplication::processEvents();
    text = bridge->load_list();
    QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).array().size(), 1);
    QVERIFY(text.contains(single));
}

void TestDownloadBridge::pageRequestsByState()
{
    // The name holds slow, so the stall scenario keeps this task downloading once it starts.
    fx.makeMedia("slow_bridge.bin", 5000);
    const QString paused = insertRow(uid, State_Paused, 5000, 0, fx.mediaUrl("slow_bridge.bin"));
    // No file exists under this name yet, so the first start fails.
    const QString broken = insertRow(uid, State_Paused, 5000, 0, fx.mediaUrl("missing_bridge.bin"));
    m->setUserUid(uid);

    bridge->retry_download(paused);                   // only failed tasks are retried
    QCOMPARE(DlmFixture::stateOf(*m, paused), State_Paused);
    bridge->start_download(paused);
    QCOMPARE(DlmFixture::stateOf(*m, paused), State_Downloading);
    bridge->start_download(paused);                   // running: nothing
    QCOMPARE(DlmFixture::stateOf(*m, paused), State_Downloading);

    bridge->start_download(broken);
    // Allows up to 10 s for the failed fetch to be noticed.
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(*m, broken), State_Failed, 10000);
    bridge->start_download(broken);                   // failed: start does nothing
    QCOMPARE(DlmFixture::stateOf(*m, broken), State_Failed);
    // Once the file exists, retry (not start) brings the failed task to finished.
    fx.makeMedia("missing_bridge.bin", 5000);
    bridge->retry_download(broken);
    QTRY_COMPARE_WITH_TIMEOUT(DlmFixture::stateOf(*m, broken), State_Finished, 10000);

    // Stopping the stalled task returns it to paused at once.
    bridge->stop_download(paused);
    QCOMPARE(DlmFixture::stateOf(*m, paused), State_Paused);
    bridge->start_download("no-such-id");             // ignored
    bridge->stop_download("no-such-id");
}

void TestDownloadBridge::listRefreshOnlyWhileShown()
{
    // The refresh tells the manager's own window: never shown, it has
    // nothing to tell and does not run.
    auto *refresh = bridge->findChild<QTimer *>(QStringLiteral("listRefresh"));
    QVERIFY(refresh);
    QVERIFY(!refresh->isActive());

    QSignalSpy changes(bridge, &DownloadBridge::list_change);
    m->show();
    QVERIFY(refresh->isActive());
    // Expects at least two list_change signals within 10 s while the window is shown.
    QTRY_VERIFY_WITH_TIMEOUT(changes.size() >= 2, 10000);
    m->showMinimized();
    // Minimized still counts as shown; only hide stops the timer.
    QVERIFY(refresh->isActive());
    m->hide();
    QVERIFY(!refresh->isActive());
    changes.clear();
    // 1200 ms without any change signal confirms that a hidden window gets no refresh.
    QTest::qWait(1200);
    QCOMPARE(changes.size(), 0);

    // A bridge made for a window already shown refreshes at once.
    m->show();
    DownloadBridge second(m);
    QVERIFY(second.findChild<QTimer *>(QStringLiteral("listRefresh"))->isActive());
    m->hide();
    QVERIFY(!second.findChild<QTimer *>(QStringLiteral("listRefresh"))->isActive());
}

// del_download drops the task and its row but leaves the file; del_download_file also deletes the
// file.
void TestDownloadBridge::deleteRequests()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("kept.bin");
    // An empty file is enough for the existence checks.
    QFile(file).open(QIODevice::WriteOnly);
    const QString keep = insertRow(uid, State_Finished, 10, 10, QString(), file);
    const QString gone = insertRow(uid, State_Finished, 10, 10, QString(), dir.filePath("gone.bin"));
    QFile(dir.filePath("gone.bin")).open(QIODevice::WriteOnly);
    m->setUserUid(uid);
    bridge->del_download(keep);
    QVERIFY(QFile::exists(file));
    bridge->del_download_file(gone);
    QVERIFY(!QFile::exists(dir.filePath("gone.bin")));
    // Both tasks are gone from the manager and from the table.
    QVERIFY(m->downloadList().isEmpty());
    QVERIFY(DlmFixture::rows(uid).isEmpty());
}

void TestDownloadBridge::userAndSettingsSlots()
{
    QSignalSpy userInfo(m, &DownloadManage::signal_update_user_info);
    QSignalSpy web(m, &DownloadManage::signal_web_message);
    QSignalSpy open(m, &DownloadManage::signal_openurl);
    QSignalSpy logout(bridge, &DownloadBridge::sig_msg_logout);
    QSignalSpy login(bridge, &DownloadBridge::sig_log_status);
    QSignalSpy path(bridge, &DownloadBridge::downloadPathReceived);
    QSignalSpy limits(bridge, &DownloadBridge::speedLimitsReceived);
    QSignalSpy listChange(bridge, &DownloadBridge::list_change);

    // The argument is ignored; the answer is the manager's m_usertang, which is free until set.
    QCOMPARE(bridge->get_user_status("ignored"), QString("free"));
    m->m_usertang = "member";
    QCOMPARE(bridge->get_user_status(""), QString("member"));

    // setUid hands the uid to the manager and emits signal_update_user_info with an empty first
    // argument and the uid second.
    bridge->setUid(uid);
    QCOMPARE(m->userUid(), uid);
    QCOMPARE(userInfo.count(), 1);
    QCOMPARE(userInfo.first().at(0).toString(), QString());
    QCOMPARE(userInfo.first().at(1).toString(), uid);

    bridge->send_web_message("showweb");
    QCOMPARE(web.first().at(0).toString(), QString("showweb"));
    bridge->open_url("http://127.0.0.1/x");
    QCOMPARE(open.first().at(0).toString(), QString("http://127.0.0.1/x"));
    bridge->msg_logout();
    QCOMPARE(logout.count(), 1);
    bridge->log_status(false);
    QCOMPARE(login.first().at(0).toBool(), false);

    bridge->get_download_path();
    QCOMPARE(path.first().at(0).toString(), m->getDownloadPath());
    bridge->set_download_speed_limit(77);
    bridge->set_upload_speed_limit(0);                // refused
    bridge->get_speed_limits();
    // The refused upload limit stays at -1, the value an unset limit reports, as the other user
    // shows below.
    QCOMPARE(limits.last().at(0).toInt(), 77);
    QCOMPARE(limits.last().at(1).toInt(), -1);

    bridge->start_batch_operation();
    // Batch mode follows the start and end calls.
    QVERIFY(m->isBatchMode());
    bridge->end_batch_operation();
    QVERIFY(!m->isBatchMode());

    // The manager is never shown, so the timer announces nothing.
    QTest::qWait(700);
    QCOMPARE(listChange.count(), 0);

    // A change of user tells the page that user's limits without being asked.
    limits.clear();
    bridge->setUid(uid + "-other");
    bridge->setUid(uid);
    // Limits are kept per uid. The fresh uid reports -1, -1, and switching back reports the 77 set
    // earlier.
    QCOMPARE(limits.size(), 2);
    QCOMPARE(limits.at(0), (QList<QVariant>{-1, -1}));
    QCOMPARE(limits.at(1), (QList<QVariant>{77, -1}));
}

void TestDownloadBridge::alertOne()
{
    const QString id = insertRow(uid, State_Paused, 10, 1);
    m->setUserUid(uid);
    QCOMPARE(bridge->alert_one(id), QString());        // nothing stored yet
    m->setPopupData(R"({"popup":{"popup_type":"pc183"},"uid":"old"})", DownloadPopup);
    m->setPopupData(R"({"other":true})", DownloadSecondPopup);   // not kept
    // The stored popup comes back with its uid replaced by the current user's, and with home_url
    // added from global_url_trans.
    const QJsonObject o = QJsonDocument::fromJson(bridge->alert_one(id).toUtf8()).object();
    QCOMPARE(o.value("uid").toString(), uid);
    QCOMPARE(o.value("home_url").toString(), global_url_trans);
    QCOMPARE(o.value("popup").toObject().value("popup_type").toString(), QString("pc183"));
    // Unknown ids, text that is not JSON and a JSON array all give an empty answer.
    QCOMPARE(bridge->alert_one("no-such-id"), QString());
    m->setPopupData("not json", DownloadPopup);
    QCOMPARE(bridge->alert_one(id), QString());
    m->setPopupData("[1,2]", DownloadPopup);
    QCOMPARE(bridge->alert_one(id), QString());
}

void TestDownloadBridge::browserOnlyForWebAddresses_data()
{
    // Only http, https and a bare host name reach the browser. A bare host is opened with an http
    // or https scheme, as the check in the test below requires.
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://example.invalid/pay" << true;
    QTest::newRow("http") << "http://example.invalid/" << true;
    QTest::newRow("bare host") << "www.example.invalid" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("local path") << "/etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("ftp") << "ftp://example.invalid/x" << false;
    QTest::newRow("empty") << "" << false;
}

void TestDownloadBridge::browserOnlyForWebAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, opened);
    UrlRecorder catcher;
    // Handlers for every scheme in the table catch whatever the bridge would open, so nothing
    // reaches the desktop. They are removed afterwards so later tests are unaffected.
    const QStringList schemes{"http", "https", "file", "javascript", "ftp"};
    for (const QString &s : schemes)
        QDesktopServices::setUrlHandler(s, &catcher, "openUrl");
    bridge->open_browser_url(url);
    for (const QString &s : schemes)
        QDesktopServices::unsetUrlHandler(s);
    QCOMPARE(catcher.urls.size(), opened ? 1 : 0);
    if (opened)
        QVERIFY(catcher.urls.first().scheme().startsWith("http"));
}

void TestDownloadBridge::openDownloadFolderAndPlay()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("movie.mp4");
    QFile(file).open(QIODevice::WriteOnly);
    const QString id = insertRow(uid, State_Finished, 10, 10, QString(), file);
    m->setUserUid(uid);
    UrlRecorder catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "openUrl");
    // open_download opens the folder holding the saved file, not the file itself.
    bridge->open_download(id);
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls.first().toLocalFile(), QFileInfo(file).absolutePath());

    QSignalSpy play(m, &DownloadManage::signal_open_download_url);
    // play_download emits the saved path as the video address, with true as the second argument.
    bridge->play_download(id);
    QCOMPARE(play.count(), 1);
    QCOMPARE(play.first().at(0).value<SimpleVideo>().videourl, file);
    QCOMPARE(play.first().at(1).toBool(), true);
}

// ---------------------------------------------------------------- thumbnails

QString TestDownloadBridge::coverDir()
{
    // Covers live as <fid>.png in videocut_cache under the cache location; the bridge finds the
    // covers that writeCover puts there.
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/videocut_cache";
}

void TestDownloadBridge::writeCover(const QString &fid, int w, int h)
{
    QDir().mkpath(coverDir());
    // A solid-colour picture of the given size; only its size matters to the tests.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(200, 40, 90));
    QVERIFY(img.save(coverDir() + "/" + fid + ".png", "PNG"));
}

static QImage decodeThumbnail(const QString &base64)
{
    QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    // Anything other than JPEG gives a null image, so a wrong format fails the size comparison.
    if (reader.format() != "jpeg")
        return QImage();
    return reader.read();
}

// Covers are scaled to fit within 48 by 48, keeping the aspect ratio, and never enlarged. 320x180
// scales by 48/320 = 0.15 to 48x27, 90x180 scales by 48/180 to 24x48, and 40x30 stays as it is.
void TestDownloadBridge::thumbnailScaled_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QSize>("size");
    QTest::newRow("wide cover") << 320 << 180 << QSize(48, 27);
    QTest::newRow("tall cover") << 90 << 180 << QSize(24, 48);
    QTest::newRow("small cover") << 40 << 30 << QSize(40, 30);
}

void TestDownloadBridge::thumbnailScaled()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QSize, size);
    const QString fid = QString("cover-%1x%2").arg(w).arg(h);
    writeCover(fid, w, h);
    QVERIFY(bridge->hasThumbnail(fid));
    QSignalSpy ready(bridge, &DownloadBridge::thumbnailReady);
    bridge->requestThumbnail(fid);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 10000);
    QCOMPARE(ready.first().at(0).toString(), fid);
    const QString text = ready.first().at(1).toString();
    // The base64 text must carry no line breaks.
    QVERIFY(!text.contains('\n'));
    const QImage thumb = decodeThumbnail(text);
    QCOMPARE(thumb.size(), size);

    // Served from the cache afterwards, without the file.
    QVERIFY(QFile::remove(coverDir() + "/" + fid + ".png"));
    bridge->requestThumbnail(fid);
    // The cached answer arrives synchronously, with no wait, and carries the same text.
    QCOMPARE(ready.count(), 2);
    QCOMPARE(ready.last().at(1).toString(), text);
}

void TestDownloadBridge::thumbnailMissingAnswersAtOnce()
{
    QSignalSpy none(bridge, &DownloadBridge::thumbnailNotAvailable);
    bridge->requestThumbnail("no-cover");
    // A fid without a cover is answered as not available synchronously.
    QCOMPARE(none.count(), 1);
    QCOMPARE(none.first().at(0).toString(), QString("no-cover"));
    // Not stuck as pending: the next request answers again.
    bridge->requestThumbnail("no-cover");
    QCOMPARE(none.count(), 2);
}

void TestDownloadBridge::thumbnailOneLoadPerFid()
{
    writeCover("busy-fid", 200, 100);
    QSignalSpy ready(bridge, &DownloadBridge::thumbnailReady);
    // All six requests are made before the event loop runs, so they share one load and one ready
    // signal. The 200 ms wait shows no late duplicate arrives.
    for (int i = 0; i < 6; ++i)
        bridge->requestThumbnail("busy-fid");
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 10000);
    QTest::qWait(200);
    QCOMPARE(ready.count(), 1);
}

void TestDownloadBridge::thumbnailFailureRetried()
{
    QDir().mkpath(coverDir());
    QFile bad(coverDir() + "/late-fid.png");
    // A cover file exists but holds no picture, so the load starts and then fails.
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    QSignalSpy ready(bridge, &DownloadBridge::thumbnailReady);
    QSignalSpy none(bridge, &DownloadBridge::thumbnailNotAvailable);
    bridge->requestThumbnail("late-fid");
    QTRY_COMPARE_WITH_TIMEOUT(none.count(), 1, 10000);
    writeCover("late-fid", 64, 64);
    // The failure is not remembered. After a valid cover is written, the next request loads it,
    // and 64x64 scales to 48x48.
    bridge->requestThumbnail("late-fid");
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 10000);
    QCOMPARE(decodeThumbnail(ready.first().at(1).toString()).size(), QSize(48, 48));

    // A bridge destroyed while a load runs waits for it.
    writeCover("parting-fid", 300, 300);
    auto *other = new DownloadBridge(m);
    other->requestThumbnail("parting-fid");
    delete other;
    // Gives any work left by the deleted bridge time to finish; the test fails only if that
    // crashes.
    QTest::qWait(100);
}

void TestDownloadBridge::thumbnailRefusesPathFids_data()
{
    QTest::addColumn<QString>("fid");
    // Fids that could lead out of the cover folder or name no file at all: parent references,
    // either kind of slash and the empty text.
    QTest::newRow("parent") << "../outside";
    QTest::newRow("dots") << "..";
    QTest::newRow("slash") << "a/b";
    QTest::newRow("backslash") << "a\\b";
    QTest::newRow("empty") << "";
}

void TestDownloadBridge::thumbnailRefusesPathFids()
{
    QFETCH(QString, fid);
    // A real picture where "../outside" would lead.
    QDir().mkpath(coverDir());
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(Qt::red);
    // Makes ../outside resolve to a real file, so only the fid check, not a missing file, can
    // explain the refusal.
    img.save(QFileInfo(coverDir() + "/../outside.png").absoluteFilePath(), "PNG");
    // A refused fid gets no path, no thumbnail and a synchronous not-available answer.
    QCOMPARE(bridge->getThumbnailPath(fid), QString());
    QVERIFY(!bridge->hasThumbnail(fid));
    QSignalSpy none(bridge, &DownloadBridge::thumbnailNotAvailable);
    bridge->requestThumbnail(fid);
    QCOMPARE(none.count(), 1);
}

// DLM_TEST_MAIN sets the shared GL context flag before the application object exists and registers
// the record types before the tests run.
DLM_TEST_MAIN(TestDownloadBridge)
#include "tst_downloadbridge.moc"
