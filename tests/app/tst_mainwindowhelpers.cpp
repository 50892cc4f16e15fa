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
    // Counts releases as well as presses, so a click that gets through whole adds 2 and one
    // swallowed whole adds 0; the rightClickFilter rows expect exactly these values.
    int presses = 0;

protected:
    bool event(QEvent *e) override
    {
        // A filter that kept only the press, or only the release, would leave 1 here and fail
        // every row.
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease)
            ++presses;
        // The base handler still gets the event, so counting changes nothing else about its
        // delivery.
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
    void heldInputRoadsHaveTheirOwnBound_data();
    void heldInputRoadsHaveTheirOwnBound();
    void unconfirmedInputIsHeldAgain();
};

void TestMainWindowHelpers::isWindowsFilePath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    // A true row needs a Latin letter, a colon and a backslash as its first three characters; each
    // false row below misses one of these (slash, letter with no backslash, digit, é, only two
    // characters) or is another kind of input.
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
    // Off Windows, a path that starts with exactly one slash also counts, but two slashes or no
    // leading slash do not.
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
    // Byte i is i * 7 kept to 8 bits; because 7 is odd, each run of 256 takes every byte value,
    // zero and the high bytes included, so a reader that stopped at a nul or treated the data as
    // text would fail the round trip.
    for (int i = 0; i < 3000; ++i)
        bytes.append(char(i * 7));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    const QString encoded = MainWindow::readFileToBase64(path);
    QCOMPARE(QByteArray::fromBase64(encoded.toLatin1()), bytes);
    // The encoding must come back as one unbroken line.
    QVERIFY(!encoded.contains('\n'));
    // A file that cannot be read gives an empty string, not an error.
    QCOMPARE(MainWindow::readFileToBase64(dir.filePath("missing")), QString());

    // The spy catches what sendFileToPage emits through the Core singleton's toMagnetFile signal.
    QSignalSpy toPage(Core::instance(), &Core::toMagnetFile);
    MainWindow::sendFileToPage(path);
    // A missing file still emits, carrying the empty string, so two calls make two signals.
    MainWindow::sendFileToPage(dir.filePath("missing"));
    QCOMPARE(toPage.size(), 2);
    QCOMPARE(toPage.at(0).at(0).toString(), encoded);
    QCOMPARE(toPage.at(1).at(0).toString(), QString());
}

void TestMainWindowHelpers::rightClickFilter_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("reaching");
    // The second column is how many of the two sent events reach the target: 0 for the right
    // button, 2 for the others.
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
    // With the filter installed on the target, it sees each event before event() runs and can keep
    // it from there.
    target.installEventFilter(&filter);
    const auto b = Qt::MouseButton(button);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), b, b, {});
    // The press carries the button in both its button and buttons arguments; the release passes it
    // only as the button, with the buttons empty.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), b, {}, {});
    QCoreApplication::sendEvent(&target, &press);
    QCoreApplication::sendEvent(&target, &release);
    QCOMPARE(target.presses, reaching);
}

// A flood before the page is ready keeps the newest inputs of its road,
// oldest first, with the road each came by.
void TestMainWindowHelpers::heldInputKeepsTheNewestInOrder()
{
    HeldInput held;
    // Fills the WebSocket road (hold with false) to exactly MaxHeld; none of these drops anything,
    // so hold returns no item.
    for (int i = 0; i < HeldInput::MaxHeld; ++i)
        QVERIFY(!held.hold(QString::number(i), false));
    // The expected warning has to be registered before the hold that logs it, or it counts as
    // unexpected output.
    QTest::ignoreMessage(QtWarningMsg,
                         "inputMessage: more than 32 inputs held from one road, the oldest dropped: 1 other input "
                         "from the WebSocket");
    // One past the bound: the oldest, "0", comes back as the dropped item and the size stays at
    // MaxHeld.
    const std::optional<HeldInput::Item> dropped = held.hold(QStringLiteral("last"), false);
    QVERIFY(dropped);
    QCOMPARE(dropped->text, QStringLiteral("0"));
    QCOMPARE(held.size(), HeldInput::MaxHeld);
    const QList<HeldInput::Item> items = held.takeAll();
    QVERIFY(held.isEmpty());
    QCOMPARE(items.size(), HeldInput::MaxHeld);
    // With "0" gone, the items run "1" to "31" and then "last", 32 in all.
    QCOMPARE(items.first().text, QStringLiteral("1"));
    QCOMPARE(items.at(1).text, QStringLiteral("2"));
    QCOMPARE(items.last().text, QStringLiteral("last"));
}

// Each road has its own bound: what a web page can send (the WebSocket)
// never pushes out the user's own input or the store's notices, and these
// do not push out each other.
void TestMainWindowHelpers::heldInputRoadsHaveTheirOwnBound_data()
{
    QTest::addColumn<int>("road"); // the road that floods
    QTest::newRow("WebSocket") << int(HeldInput::Road::WebReachable);
    QTest::newRow("store notices") << int(HeldInput::Road::StoreNotice);
    QTest::newRow("clipboard") << int(HeldInput::Road::Copied);
    QTest::newRow("second start") << int(HeldInput::Road::UserAction);
}

void TestMainWindowHelpers::heldInputRoadsHaveTheirOwnBound()
{
    QFETCH(int, road);
    const auto flooding = HeldInput::Road(road);
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    HeldInput held;
    // One item on each road before the flood, by call form: hold(text, true) is the user action,
    // holdNotice the store, hold(text, false, true) the clipboard, hold(text, false) the
    // WebSocket.
    held.hold(magnet, true);
    held.holdNotice(QStringLiteral("download_store_unavailable"));
    held.hold(magnet, false, true);
    held.hold(magnet, false);
    // Sends item i down the road under test by the same call forms as the four items held above,
    // and returns what that call returns.
    const auto flood = [&](int i) {
        const QString text = QStringLiteral("{\"url\":\"%1\",\"title\":\"t\",\"type\":\"k\"}").arg(i);
        switch (flooding) {
        case HeldInput::Road::StoreNotice:
            return held.holdNotice(text);
        case HeldInput::Road::UserAction:
            return held.hold(text, true);
        case HeldInput::Road::Copied:
            return held.hold(text, false, true);
        case HeldInput::Road::WebReachable:
            break;
        }
        return held.hold(text, false);
    };
    // 40 from the flooding road: its own first item and 8 of the flood go,
    // one line says so at once, the rest is summed up within a second.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^inputMessage: more than 32 inputs held from one road, "
                                                           "the oldest dropped: 1 (magnet|store notice) from the ")
                                            + QRegularExpression::escape(HeldInput::roadName(flooding)) + "$"));
    // The flooding road starts with 1 item, and 40 more make 41, so 41 - 32 = 9 items drop: its
    // own first item (a magnet or the notice) and flood items 0 to 7.
    int drops = 0;
    for (int i = 0; i < 40; ++i)
        drops += flood(i) ? 1 : 0;
    QCOMPARE(drops, 9);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^inputMessage: more than 32 inputs held from one road, "
                                                           "the oldest dropped: 8 (report|store notice) from the ")
                                            + QRegularExpression::escape(HeldInput::roadName(flooding)) + "$"));
    // Waits past the one second, so that the line summing up the other 8 drops has come out before
    // the test ends.
    QTest::qWait(1200);
    // The three other roads keep one item each beside the flooding road's 32.
    QCOMPARE(held.size(), 3 + HeldInput::MaxHeld);
    int others = 0;
    for (const HeldInput::Item &item : held.items()) {
        if (item.road() != flooding) {
            ++others;
            // Each survivor from another road is its starting item: a magnet or the notice.
            QVERIFY(item.text == magnet || item.storeNotice);
        }
    }
    QCOMPARE(others, 3);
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
    // The kind comes from the input's form: two magnets, the notice, the JSON report, the file
    // path, SHOW_WINDOW, and the free text as other input.
    QCOMPARE(held.countsByKind(),
             QStringLiteral("2 magnet, 1 store notice, 1 report, 1 file, 1 show window, 1 other input"));
    QVERIFY(!held.countsByKind().contains(QStringLiteral("secret")));

    // Filled up with notices, the oldest notice goes, by name; the magnet stays.
    while (held.size() < HeldInput::MaxHeld + 6)
        held.holdNotice(QStringLiteral("n"));
    QTest::ignoreMessage(QtWarningMsg, "inputMessage: more than 32 inputs held from one road, the oldest dropped: "
                                       "1 store notice from the download store");
    // holdNotice returns the item it dropped; here that is the oldest notice, while the magnet in
    // front of it stays first.
    QVERIFY(held.holdNotice(QStringLiteral("n")));
    QCOMPARE(held.items().first().text, magnet);
    QTest::ignoreMessage(QtWarningMsg, "inputMessage: more than 32 inputs held from one road, the oldest dropped: "
                                       "1 magnet from the clipboard, 1 other input from the clipboard");
    // The 32 copied items join the copied magnet and "secret words" to make 34 on the clipboard
    // road, so those two, the oldest, drop.
    for (int i = 0; i < HeldInput::MaxHeld; ++i)
        held.hold(QStringLiteral("copied %1").arg(i), false, true);
    // The expected line names both clipboard drops; it is written here, by logDropped, without a
    // wait.
    held.logDropped();
    held.takeAll();
    // After takeAll empties the hold, countsByKind gives an empty string.
    QCOMPARE(held.countsByKind(), QString());
}

// What was given to the page and not confirmed is held again, in front and
// in order, when the document goes; what was confirmed is not, also when its
// confirmation comes after it was held again.
void TestMainWindowHelpers::unconfirmedInputIsHeldAgain()
{
    HeldInput held;
    // Held before anything is sent, to show where items that are held again go.
    held.hold(QStringLiteral("held"), false);
    // As checked below, a carries fromUserAction and c carries copied; these flags come back with
    // the items that are held again.
    HeldInput::Item a{QStringLiteral("a"), true, false, false, 0};
    HeldInput::Item b{QStringLiteral("b"), false, true, false, 0};
    HeldInput::Item c{QStringLiteral("c"), false, false, true, 0};
    // The number given to sent is what confirmed matches later: a is 1, b is 2, c is 3.
    held.sent(a, 1);
    held.sent(b, 2);
    held.sent(c, 3);
    // Sent with 0, the item is not kept for confirmation, so the count stays at 3.
    held.sent(a, 0); // no document joined: nothing followed
    QCOMPARE(held.unconfirmed(), 3);
    // Confirming 2 takes b out; 7 matches nothing and changes nothing.
    held.confirmed(2);
    held.confirmed(7);
    // a and c go back in front of "held" in the order they were sent, and the count of unconfirmed
    // items falls to 0.
    QCOMPARE(held.holdUnconfirmed(), 2);
    QCOMPARE(held.unconfirmed(), 0);
    QStringList texts;
    for (const HeldInput::Item &item : held.items())
        texts << item.text;
    QCOMPARE(texts, (QStringList{"a", "c", "held"}));
    QVERIFY(held.items().first().fromUserAction);
    QVERIFY(held.items().at(1).copied);
    // A confirmation that was on its way when the document went.
    held.confirmed(3);
    texts.clear();
    for (const HeldInput::Item &item : held.items())
        texts << item.text;
    QCOMPARE(texts, (QStringList{"a", "held"}));
    // Nothing is left unconfirmed, so holding again adds nothing.
    QCOMPARE(held.holdUnconfirmed(), 0);
}

QTEST_MAIN(TestMainWindowHelpers)
#include "tst_mainwindowhelpers.moc"
