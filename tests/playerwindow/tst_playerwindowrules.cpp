/*
 * Table-driven checks of the PlayerWindowRules free functions. Each *_data method fills rows of
 * inputs and expected outputs, and the matching slot fetches one row per run and compares a single
 * call against it. The rows cover first window placement from a screen and its free area,
 * resolution labels, title shortening, cover-file ids and paths, clock text, stored volume and
 * stream-address detection. No state is shared between rows, and the test runs without a GUI.
 */
#include "playerwindowrules.h"

#include <QtTest>

using namespace PlayerWindowRules;

class TestPlayerWindowRules : public QObject
{
    Q_OBJECT

private slots:
    void geometry_data();
    void geometry();
    void resolution_data();
    void resolution();
    void title_data();
    void title();
    void fid_data();
    void fid();
    void clock_data();
    void clock();
    void volume_data();
    void volume();
    void streamAddress_data();
    void streamAddress();
};

void TestPlayerWindowRules::geometry_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");
    // Each row gives the whole screen, the area left free by panels, and the rectangle
    // initialGeometry must return for them.
    const auto row = [](const char *name, QRect screen, QRect available, QRect expected) {
        QTest::newRow(name) << screen << available << expected;
    };
    // The size is 80 % of the screen, centred across and 20 px from the top: 1280*0.8 = 1024,
    // 720*0.8 = 576, x = (1280-1024)/2 = 128.
    row("1280x720", QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 720), QRect(128, 20, 1024, 576));
    row("1920x1080", QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), QRect(192, 20, 1536, 864));
    // Fractions are dropped: 1366*0.8 = 1092.8 gives 1092, 768*0.8 = 614.4 gives 614, and x =
    // (1366-1092)/2 = 137.
    row("1366x768 truncates", QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 768), QRect(137, 20, 1092, 614));
    row("1280x1024", QRect(0, 0, 1280, 1024), QRect(0, 0, 1280, 1024), QRect(128, 20, 1024, 819));
    // 80 % would be 360x256, which is under the 400x300 floor, so the floor is used and centred: x
    // = (450-400)/2 = 25.
    row("small screen keeps the minimum", QRect(0, 0, 450, 320), QRect(0, 0, 450, 320), QRect(25, 20, 400, 300));
    // A top panel of 32 px: the title bar goes below it.
    row("top panel", QRect(0, 0, 1366, 768), QRect(0, 32, 1366, 736), QRect(137, 32, 1092, 614));
    row("bottom panel leaves the top alone", QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 720),
        QRect(137, 20, 1092, 614));
    // Panels above and below leave less than 80 % of the height.
    row("panels above and below", QRect(0, 0, 800, 600), QRect(0, 32, 800, 468), QRect(80, 32, 640, 468));
    // The free area is narrower than 1024, so the width shrinks to 980 and x starts at the area's
    // left edge of 300, while the height still follows the screen.
    row("dock on the left", QRect(0, 0, 1280, 720), QRect(300, 0, 980, 720), QRect(300, 20, 980, 576));
    row("dock on the right", QRect(0, 0, 1280, 720), QRect(0, 0, 980, 720), QRect(0, 20, 980, 576));
    // Coordinates are offset by the screen's origin: x = 1920 + 128 = 2048, and y takes the free
    // area's top of 27 instead of 20.
    row("screen right of another", QRect(1920, 0, 1280, 720), QRect(1920, 27, 1280, 693),
        QRect(2048, 27, 1024, 576));
    // Nothing fits the minimum: it keeps the area's top-left corner.
    row("area below the minimum", QRect(0, 0, 450, 320), QRect(0, 40, 450, 250), QRect(25, 40, 400, 300));
}

void TestPlayerWindowRules::geometry()
{
    QFETCH(QRect, screen);
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(initialGeometry(screen, available), expected);
}

void TestPlayerWindowRules::resolution_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("text");
    // The label is the smallest tier that both width and height fit: 640x361 goes over 360 in
    // height alone and moves to 480P. Bounds are inclusive, and 0x0 falls in the lowest tier.
    QTest::newRow("0x0") << 0 << 0 << "360P";
    QTest::newRow("640x360 bound") << 640 << 360 << "360P";
    QTest::newRow("640x361") << 640 << 361 << "480P";
    QTest::newRow("854x480 bound") << 854 << 480 << "480P";
    QTest::newRow("854x481") << 854 << 481 << "720P";
    QTest::newRow("1280x720 bound") << 1280 << 720 << "720P";
    QTest::newRow("1280x721") << 1280 << 721 << "1080P";
    QTest::newRow("1920x1080 bound") << 1920 << 1080 << "1080P";
    QTest::newRow("1920x1081") << 1920 << 1081 << "2K";
    QTest::newRow("2560x1440 bound") << 2560 << 1440 << "2K";
    // Anything beyond 2560x1440 is labelled 4K.
    QTest::newRow("3840x2160") << 3840 << 2160 << "4K";
}

void TestPlayerWindowRules::resolution()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, text);
    QCOMPARE(resolutionText(width, height), text);
}

void TestPlayerWindowRules::title_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    const QString fifty(50, QLatin1Char('a'));
    // This is 51 characters, one over the limit, so the last four are replaced.
    const QString fiftyOne = QString(47, QLatin1Char('b')) + QStringLiteral("cdef");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("50 whole") << fifty << fifty;
    // The cut text keeps 47 characters and adds three dots, 50 in all.
    QTest::newRow("51 cut") << fiftyOne << QString(47, QLatin1Char('b')) + QStringLiteral("...");
    // Length counts QChar units, so CJK characters are cut at the same count as Latin ones.
    const QString cjk = QString(60, QChar(0x4E2D));
    QTest::newRow("60 CJK") << cjk << QString(47, QChar(0x4E2D)) + QStringLiteral("...");
}

void TestPlayerWindowRules::title()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(titleText(name), shown);
}

void TestPlayerWindowRules::fid_data()
{
    QTest::addColumn<QString>("fid");
    QTest::addColumn<bool>("usable");
    QTest::newRow("digits") << "1234567" << true;
    QTest::newRow("with dot") << "abc.def" << true;
    // Empty ids are rejected, and so is any id with a slash, a backslash or a parent-directory
    // reference.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("parent") << ".." << false;
    QTest::newRow("parent prefix") << "../x" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
}

void TestPlayerWindowRules::fid()
{
    QFETCH(QString, fid);
    QFETCH(bool, usable);
    QCOMPARE(isUsableFid(fid), usable);
    // coverFilePath must agree with isUsableFid. A usable id gives the directory, a slash, the id
    // and .png. Any other id gives an empty string.
    const QString path = coverFilePath(QStringLiteral("/cache/videocut_cache"), fid);
    if (usable)
        QCOMPARE(path, QStringLiteral("/cache/videocut_cache/") + fid + QStringLiteral(".png"));
    else
        QVERIFY(path.isEmpty());
}

void TestPlayerWindowRules::clock_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    // Milliseconds are dropped, not rounded: 61500 gives 61 s, shown as 00:01:01.
    QTest::newRow("999 ms") << qint64(999) << "00:00:00";
    QTest::newRow("61.5 s") << qint64(61500) << "00:01:01";
    QTest::newRow("hours") << qint64(3723000) << "01:02:03";
    // Hours wrap at 24, so 86405000 ms shows only the 5 s past the full day. Negative times show
    // zero.
    QTest::newRow("24 h wraps") << qint64(86400000 + 5000) << "00:00:05";
    QTest::newRow("negative") << qint64(-5) << "00:00:00";
}

void TestPlayerWindowRules::clock()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(clockText(ms), text);
}

void TestPlayerWindowRules::volume_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("volume");
    // A missing value gives 50. Text is parsed as a number, text that can't be parsed gives 0, and
    // results are clamped to 0..100.
    QTest::newRow("missing") << QVariant() << 50;
    QTest::newRow("stored int") << QVariant(37) << 37;
    QTest::newRow("stored text") << QVariant(QStringLiteral("80")) << 80;
    QTest::newRow("not a number") << QVariant(QStringLiteral("loud")) << 0;
    QTest::newRow("too high") << QVariant(250) << 100;
    QTest::newRow("negative") << QVariant(-3) << 0;
}

void TestPlayerWindowRules::volume()
{
    QFETCH(QVariant, stored);
    QFETCH(int, volume);
    QCOMPARE(volumeFromSetting(stored), volume);
}

void TestPlayerWindowRules::streamAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("stream");
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:8080/media/a.mp4") << true;
    // Only http and https count as streams, in any letter case and only with a non-empty host.
    // Local paths, file addresses, other schemes and empty input do not count.
    QTest::newRow("https, upper-case scheme") << QStringLiteral("HTTPS://cdn.example/a.mp4?t=1") << true;
    QTest::newRow("local path") << QStringLiteral("/home/u/Videos/a.mp4") << false;
    QTest::newRow("file address") << QStringLiteral("file:///home/u/a.mp4") << false;
    QTest::newRow("other scheme") << QStringLiteral("rtmp://127.0.0.1/live") << false;
    QTest::newRow("no host") << QStringLiteral("http:///a.mp4") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestPlayerWindowRules::streamAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, stream);
    QCOMPARE(isStreamAddress(address), stream);
}

// Runs under a core application with no widgets, so no display is needed.
QTEST_GUILESS_MAIN(TestPlayerWindowRules)
#include "tst_playerwindowrules.moc"
