// The main window's helpers for files handed in from outside, and the
// right-click filter; none of them needs a window.
#include "core.h"
#include "heldinput.h"
#include "mainwindow.h"
#include "rightclickfilter.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Counts the mouse presses that reach it.
class PressCounter : public QObject
{
public:
    int presses = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease)
            ++presses;
        return QObject::event(e);
    }
};

} // namespace

class TestMainWindowHelpers : public QObject
{
    Q_OBJECT
private slots:
    void isWindowsFilePath_data();
    void isWindowsFilePath();
    void fileToPage();
    void rightClickFilter_data();
    void rightClickFilter();
    void heldInputKeepsTheNewestInOrder();
    void heldInputIsNamedByKind();
};

void TestMainWindowHelpers::isWindowsFilePath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("drive path") << "D:\\Videos\\a.torrent" << true;
    QTest::newRow("lower-case drive") << "c:\\x" << true;
    QTest::newRow("drive root") << "E:\\" << true;
    QTest::newRow("forward slashes") << "D:/Videos/a.torrent" << false;
    QTest::newRow("no backslash after colon") << "D:Videos\\a" << false;
    QTest::newRow("digit drive") << "1:\\x" << false;
    QTest::newRow("non-Latin letter") << QString::fromUtf8("é:\\x") << false;
    QTest::newRow("too short") << "D:" << false;
    QTest::newRow("magnet") << "magnet:?xt=urn:btih:ABC" << false;
    QTest::newRow("scheme url") << "quenlorapc://report/?data=x" << false;
    QTest::newRow("json") << "{\"url\":\"u\"}" << false;
    QTest::newRow("empty") << "" << false;
#ifndef Q_OS_WIN
    QTest::newRow("absolute Linux path") << "/home/user/a.torrent" << true;
    QTest::newRow("network-style double slash") << "//host/share" << false;
    QTest::newRow("relative Linux path") << "home/a.torrent" << false;
#endif
}

void TestMainWindowHelpers::isWindowsFilePath()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(MainWindow::isWindowsFilePath(text), expected);
}

void TestMainWindowHelpers::fileToPage()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.torrent");
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes.append(char(i * 7));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    const QString encoded = MainWindow::readFileToBase64(path);
    QCOMPARE(QByteArray::fromBase64(encoded.toLatin1()), bytes);
    QVERIFY(!encoded.contains('\n'));
    QCOMPARE(MainWindow::readFileToBase64(dir.filePath("missing")), QString());

    QSignalSpy toPage(Core::instance(), &Core::toMagnetFile);
    MainWindow::sendFileToPage(path);
    MainWindow::sendFileToPage(dir.filePath("missing"));
    QCOMPARE(toPage.size(), 2);
    QCOMPARE(toPage.at(0).at(0).toString(), encoded);
    QCOMPARE(toPage.at(1).at(0).toString(), QString());
}

void TestMainWindowHelpers::rightClickFilter_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("reaching");
    QTest::newRow("right button swallowed") << int(Qt::RightButton) << 0;
    QTest::newRow("left button passes") << int(Qt::LeftButton) << 2;
    QTest::newRow("middle button passes") << int(Qt::MiddleButton) << 2;
}

void TestMainWindowHelpers::rightClickFilter()
{
    QFETCH(int, button);
    QFETCH(int, reaching);
    PressCounter target;
    RightClickFilter filter;
    target.installEventFilter(&filter);
    const auto b = Qt::MouseButton(button);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), b, b, {});
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), b, {}, {});
    QCoreApplication::sendEvent(&target, &press);
    QCoreApplication::sendEvent(&target, &release);
    QCOMPARE(target.presses, reaching);
}

// A flood before the page is ready keeps the newest inputs, oldest first,
// with the road each came by.
void TestMainWindowHelpers::heldInputKeepsTheNewestInOrder()
{
    HeldInput held;
    for (int i = 0; i < HeldInput::MaxHeld; ++i)
        QVERIFY(!held.hold(QString::number(i), i % 2 == 0));
    QTest::ignoreMessage(QtWarningMsg, "inputMessage: more than 32 inputs held, the oldest dropped: other input");
    const std::optional<HeldInput::Item> dropped = held.hold(QStringLiteral("last"), false);
    QVERIFY(dropped);
    QCOMPARE(dropped->text, QStringLiteral("0"));
    QCOMPARE(held.size(), HeldInput::MaxHeld);
    const QList<HeldInput::Item> items = held.takeAll();
    QVERIFY(held.isEmpty());
    QCOMPARE(items.size(), HeldInput::MaxHeld);
    QCOMPARE(items.first().text, QStringLiteral("1"));
    QCOMPARE(items.first().fromUserAction, false);
    QCOMPARE(items.at(1).text, QStringLiteral("2"));
    QCOMPARE(items.at(1).fromUserAction, true);
    QCOMPARE(items.last().text, QStringLiteral("last"));
}

// The log names what is held or dropped by its kind, never by its text.
void TestMainWindowHelpers::heldInputIsNamedByKind()
{
    HeldInput held;
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    held.hold(magnet, true);
    held.holdNotice(QStringLiteral("download_store_unavailable"));
    held.hold(QStringLiteral("{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\"}"), false);
    held.hold(magnet, false, true);
    held.hold(QStringLiteral("/home/someone/video.torrent"), true);
    held.hold(QStringLiteral("SHOW_WINDOW"), true);
    held.hold(QStringLiteral("secret words"), false, true);
    QCOMPARE(held.countsByKind(),
             QStringLiteral("2 magnet, 1 store notice, 1 report, 1 file, 1 show window, 1 other input"));
    QVERIFY(!held.countsByKind().contains(QStringLiteral("secret")));

    // Filled up with notices, the magnet at the front goes first, by name.
    while (held.size() < HeldInput::MaxHeld)
        held.holdNotice(QStringLiteral("n"));
    QTest::ignoreMessage(QtWarningMsg, "inputMessage: more than 32 inputs held, the oldest dropped: magnet");
    QVERIFY(held.holdNotice(QStringLiteral("n")));
    QTest::ignoreMessage(QtWarningMsg, "inputMessage: more than 32 inputs held, the oldest dropped: store notice");
    QVERIFY(held.hold(magnet, true));
    held.takeAll();
    QCOMPARE(held.countsByKind(), QString());
}

QTEST_MAIN(TestMainWindowHelpers)
#include "tst_mainwindowhelpers.moc"
