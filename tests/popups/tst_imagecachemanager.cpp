#include "imagecachemanager.h"
#include "standinprocess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Reads the middle pixel through a QImage, because a QPixmap has no pixel access; for the 8x8
// images below this is pixel (4,4).
QColor centreColour(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Encodes a solid 8x8 PNG in memory, so a test can plant a disk copy whose colour differs from
// what the server sends.
QByteArray pngBytes(const QColor &colour)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Backdates the file's modification time by ageSecs. A failing QVERIFY here returns only from this
// helper, not from the calling test.
void setAge(const QString &path, qint64 ageSecs)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSecs), QFileDevice::FileModificationTime));
}

} // namespace

class TestImageCacheManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sharesOneDownloadAndKeepsOrder();
    void secondRunReadsDiskCopy();
    void diskCopyAge_data();
    void diskCopyAge();
    void unreadableDiskCopyIsFetchedAgain();
    void failureCallsNothing_data();
    void failureCallsNothing();
    void redirectReachesRequestedUrl();
    void guardedCallbackSkipsDestroyedReceiver();
    void callbackMayAskAgain();
    void clearExpiredCache();

private:
    // GETs the stand-in recorded for paths starting with prefix.
    int gets(const QString &prefix) const;
    // Polls for up to 15 s until the manager has no QNetworkReply children left. This lets a test
    // assert that nothing was called once all downloads have ended.
    static void waitIdle(ImageCacheManager &manager);

    // Started once in initTestCase and shared by every test; its request log is what gets() reads.
    StandinProcess m_standin;
};

void TestImageCacheManager::initTestCase()
{
    QVERIFY(m_standin.start());
}

// Matches on a path prefix, so requests that carry a query string such as ?c=... are still
// counted.
int TestImageCacheManager::gets(const QString &prefix) const
{
    int count = 0;
    for (const QJsonValue &value : m_standin.requests()) {
        const QJsonObject entry = value.toObject();
        if (entry.value("kind").toString() == "image" && entry.value("method").toString() == "GET"
            && entry.value("path").toString().startsWith(prefix))
            ++count;
    }
    return count;
}

// Until every reply of the manager has finished and been released.
void TestImageCacheManager::waitIdle(ImageCacheManager &manager)
{
    QTRY_VERIFY_WITH_TIMEOUT(manager.findChildren<QNetworkReply *>().isEmpty(), 15000);
}

void TestImageCacheManager::sharesOneDownloadAndKeepsOrder()
{
    ImageCacheManager manager;
    const QString url = m_standin.url("/img/shared.png?c=00ff00");
    QStringList order;
    QList<qint64> keys;
    // All three requests are made before any reply arrives, so they join one pending download.
    for (const char *name : {"a", "b", "c"}) {
        manager.loadImage(url, [&order, &keys, name](const QPixmap &pixmap) {
            order << QString::fromLatin1(name);
            keys << pixmap.cacheKey();
        });
    }
    // Callbacks for a pending download are never run inside loadImage.
    QVERIFY(order.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 15000);
    QCOMPARE(order, QStringList({"a", "b", "c"}));
    // Equal cache keys show that every caller got the same decoded pixmap.
    QCOMPARE(keys.at(0), keys.at(1));
    QCOMPARE(keys.at(1), keys.at(2));
    QCOMPARE(gets("/img/shared.png"), 1);

    // The stand-in saw the desktop browser's agent text.
    for (const QJsonValue &value : m_standin.requests()) {
        const QJsonObject entry = value.toObject();
        if (entry.value("path").toString().startsWith("/img/shared.png"))
            QCOMPARE(StandinProcess::header(entry, u"User-Agent"),
                     QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"));
    }

    // Loaded once: answered inside the call.
    bool called = false;
    // Once the image is in memory, the callback runs before loadImage returns and no new GET is
    // made.
    manager.loadImage(url, [&called](const QPixmap &pixmap) { called = !pixmap.isNull(); });
    QVERIFY(called);
    QCOMPARE(gets("/img/shared.png"), 1);
}

void TestImageCacheManager::secondRunReadsDiskCopy()
{
    const QString url = m_standin.url("/img/disk.png?c=0000ff");
    {
        ImageCacheManager first;
        bool done = false;
        first.loadImage(url, [&done](const QPixmap &) { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        QVERIFY(QFile::exists(first.cacheFilePath(url)));
    }
    // The name is the hex MD5 of the full URL in UTF-8, query included, followed by ".cache".
    const QString expectedName =
        QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex()) + ".cache";
    QCOMPARE(ImageCacheManager::cacheFileName(url), expectedName);

    // The second manager is answered synchronously from the file written by the first, so the
    // count of GETs stays at 1.
    ImageCacheManager second; // a new process: empty memory
    QColor colour;
    second.loadImage(url, [&colour](const QPixmap &pixmap) { colour = centreColour(pixmap); });
    QCOMPARE(colour, QColor(0, 0, 255));
    QCOMPARE(gets("/img/disk.png"), 1);
}

void TestImageCacheManager::diskCopyAge_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("ageSecs");
    QTest::addColumn<bool>("fetched");
    QTest::newRow("a day") << "age-day.png" << qint64(86400) << false;
    // These rows sit 60 s either side of MaxCacheAgeSecs to pin down the boundary.
    QTest::newRow("just under a week") << "age-under.png" << ImageCacheManager::MaxCacheAgeSecs - 60 << false;
    QTest::newRow("just over a week") << "age-over.png" << ImageCacheManager::MaxCacheAgeSecs + 60 << true;
}

void TestImageCacheManager::diskCopyAge()
{
    QFETCH(QString, name);
    QFETCH(qint64, ageSecs);
    QFETCH(bool, fetched);

    ImageCacheManager manager;
    const QString url = m_standin.url("/img/" + name + "?c=ff0000");
    // The disk copy is green, the server's image red: the colour tells which one arrived.
    const QString path = manager.cacheFilePath(url);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pngBytes(Qt::green));
    }
    setAge(path, ageSecs);

    QColor colour;
    manager.loadImage(url, [&colour](const QPixmap &pixmap) { colour = centreColour(pixmap); });
    // A fresh disk copy is answered inside the call with green and no GET.
    if (!fetched) {
        QCOMPARE(colour, QColor(Qt::green));
        QCOMPARE(gets("/img/" + name), 0);
        return;
    }
    // A stale copy gets no synchronous answer; the callback waits for the download and then sees
    // red.
    QVERIFY(!colour.isValid());
    QTRY_VERIFY_WITH_TIMEOUT(colour.isValid(), 15000);
    QCOMPARE(colour, QColor(255, 0, 0));
    QCOMPARE(gets("/img/" + name), 1);
    // The stale copy was replaced by the fresh bytes.
    QVERIFY(QFileInfo(path).lastModified().secsTo(QDateTime::currentDateTime()) < 3600);
    QPixmap onDisk;
    QVERIFY(onDisk.load(path));
    QCOMPARE(centreColour(onDisk), QColor(255, 0, 0));
}

void TestImageCacheManager::unreadableDiskCopyIsFetchedAgain()
{
    ImageCacheManager manager;
    const QString url = m_standin.url("/img/garbled.png");
    {
        QFile file(manager.cacheFilePath(url));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not an image");
    }
    bool done = false;
    manager.loadImage(url, [&done](const QPixmap &) { done = true; });
    // Bytes that cannot be decoded give no synchronous answer, so the URL is downloaded.
    QVERIFY(!done);
    QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
    QCOMPARE(gets("/img/garbled.png"), 1);
}

void TestImageCacheManager::failureCallsNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("scenario");
    QTest::newRow("404") << "/img/missing.png" << QJsonObject{{"status", 404}, {"match", "/img/missing.png"}};
    QTest::newRow("500") << "/img/servererror.png" << QJsonObject{{"status", 500}, {"match", "/img/servererror.png"}};
    // Given up once the body passes the image bound, not read to the end.
    QTest::newRow("endless body") << "/img/endless.png" << QJsonObject{{"endless", true}, {"match", "/img/endless.png"}};
    QTest::newRow("bytes that are no image") << "/img-broken/broken.png" << QJsonObject();
}

void TestImageCacheManager::failureCallsNothing()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, scenario);
    // Rows with a scenario make the server fail; the empty row uses a path that returns bytes
    // which are not an image.
    const bool status = !scenario.isEmpty();
    if (status)
        QVERIFY(m_standin.setScenario("images", scenario));

    ImageCacheManager manager;
    const QString url = m_standin.url(path);
    if (status)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Image download failed: \".*" + QRegularExpression::escape(path)));
    int calls = 0;
    manager.loadImage(url, [&calls](const QPixmap &) { ++calls; });
    // Two callers of a failing URL share one GET, and neither callback is called.
    manager.loadImage(url, [&calls](const QPixmap &) { ++calls; });
    waitIdle(manager);
    QCOMPARE(calls, 0);
    QCOMPARE(gets(path), 1);
    // A failed download leaves no disk copy.
    QVERIFY(!QFile::exists(manager.cacheFilePath(url)));

    // Nothing stays pending: the next request is a new download.
    if (status) {
        QVERIFY(m_standin.clearScenario("images"));
        manager.loadImage(url, [&calls](const QPixmap &) { ++calls; });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 15000);
    } else {
        manager.loadImage(url, [&calls](const QPixmap &) { ++calls; });
        waitIdle(manager);
        QCOMPARE(calls, 0);
    }
    QCOMPARE(gets(path), 2);
}

void TestImageCacheManager::redirectReachesRequestedUrl()
{
    ImageCacheManager manager;
    // Both callers share one GET through the redirect and get the same yellow image.
    const QString url = m_standin.url("/img-redirect/moved.png?c=ffff00");
    QColor first, second;
    manager.loadImage(url, [&first](const QPixmap &pixmap) { first = centreColour(pixmap); });
    manager.loadImage(url, [&second](const QPixmap &pixmap) { second = centreColour(pixmap); });
    QTRY_VERIFY_WITH_TIMEOUT(second.isValid(), 15000);
    QCOMPARE(first, QColor(255, 255, 0));
    QCOMPARE(second, first);
    QCOMPARE(gets("/img-redirect/moved.png"), 1);
    QVERIFY(QFile::exists(manager.cacheFilePath(url)));

    // Kept under the asked-for URL: answered at once, no new request.
    bool called = false;
    manager.loadImage(url, [&called](const QPixmap &) { called = true; });
    QVERIFY(called);
    QCOMPARE(gets("/img-redirect/moved.png"), 1);
}

void TestImageCacheManager::guardedCallbackSkipsDestroyedReceiver()
{
    ImageCacheManager manager;
    const QString url = m_standin.url("/img/guarded.png");
    auto *receiver = new QObject;
    auto *survivor = new QObject;
    int receiverCalls = 0;
    int survivorCalls = 0;
    // The receiver is deleted before the reply arrives, so its callback is skipped while the
    // survivor's still runs once.
    manager.loadImage(url, receiver, [&receiverCalls](const QPixmap &) { ++receiverCalls; });
    manager.loadImage(url, survivor, [&survivorCalls](const QPixmap &) { ++survivorCalls; });
    delete receiver;
    QTRY_COMPARE_WITH_TIMEOUT(survivorCalls, 1, 15000);
    QCOMPARE(receiverCalls, 0);
    delete survivor;
}

void TestImageCacheManager::callbackMayAskAgain()
{
    // A callback that asks for the same URL again is answered from memory,
    // not queued behind a download that has already finished.
    ImageCacheManager manager;
    const QString url = m_standin.url("/img/again.png");
    bool inner = false;
    // The inner loadImage runs while the outer callback is being called; it must see the finished
    // image, or inner would never become true.
    manager.loadImage(url, [&manager, &inner, url](const QPixmap &) {
        manager.loadImage(url, [&inner](const QPixmap &) { inner = true; });
    });
    QTRY_VERIFY_WITH_TIMEOUT(inner, 15000);
    QCOMPARE(gets("/img/again.png"), 1);
}

void TestImageCacheManager::clearExpiredCache()
{
    ImageCacheManager manager;
    // Empty files with any ".cache" name in cacheDir are enough, since only their age is checked.
    const QString oldFile = manager.cacheDir() + "/old.cache";
    const QString newFile = manager.cacheDir() + "/new.cache";
    for (const QString &path : {oldFile, newFile}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The argument counts days: 3 days plus 60 s is removed and 3 days minus 60 s is kept.
    setAge(oldFile, 3 * 86400 + 60);
    setAge(newFile, 3 * 86400 - 60);
    manager.clearExpiredCache(3);
    QVERIFY(!QFile::exists(oldFile));
    QVERIFY(QFile::exists(newFile));
}

QTEST_MAIN(TestImageCacheManager)
#include "tst_imagecachemanager.moc"
