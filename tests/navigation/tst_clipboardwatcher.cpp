// The clipboard watcher on the platform plugin's own clipboard: what each new
// text becomes, what is cleared, and that a text is handled once.
#include "clipboardwatcher.h"
#include "globals.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Everything the watcher emitted, in order, as "kind:value" lines.
class Recorder : public QObject
{
public:
    // Prefixes each signal so that the order across all four signals is compared as one list;
    // keywordFound's first argument is dropped and only its URL is kept.
    explicit Recorder(ClipboardWatcher *watcher)
    {
        connect(watcher, &ClipboardWatcher::magnetFound, this, [this](const QString &h) { events << "magnet:" + h; });
        connect(watcher, &ClipboardWatcher::keywordFound, this,
                [this](const QString &, const QString &url) { events << "jump:" + url; });
        connect(watcher, &ClipboardWatcher::otherText, this, [this](const QString &m) { events << "report:" + m; });
        connect(watcher, &ClipboardWatcher::prefixedInput, this, [this](const QString &i) { events << "input:" + i; });
    }
    QStringList events;
};

} // namespace

class TestClipboardWatcher : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void rules_data();
    void rules();
    void sameTextOnce();
    void clearedClipboardIsNewText();
    void pollsOnItsOwn();
};

// Runs before each test: rules() overwrites global_clip_sign, so both globals the watcher reads
// are reset, and the clipboard is emptied so no text is left over from an earlier case.
void TestClipboardWatcher::init()
{
    QGuiApplication::clipboard()->clear();
    global_clip_sign = QStringLiteral("quenlora");
    global_url_clip = QStringLiteral("http://h/qt170/?clip=248&item=1705395688&client=pc&t=20251024");
}

void TestClipboardWatcher::rules_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("cleared");

    // Each jump URL is global_url_clip with "&content=" and the percent-encoded clipboard text
    // added, as the keyword rows show.
    const QString clip = QStringLiteral("http://h/qt170/?clip=248&item=1705395688&client=pc&t=20251024&content=");
    QTest::newRow("magnet link") << "quenlora" << "magnet:?xt=urn:btih:ABCdef0123&dn=x"
                                 << QStringList{"magnet:ABCdef0123"} << true;
    // Only the first magnet in the text is reported, and its hash is the hex run after "btih:".
    // The clipboard is cleared after a magnet.
    QTest::newRow("magnet in a sentence") << "quenlora" << "look: magnet:?xt=urn:btih:00ff11 and magnet:?xt=urn:btih:22"
                                          << QStringList{"magnet:00ff11"} << true;
    // Magnets are checked before the keyword, so a magnet that holds the keyword still counts as a
    // magnet.
    QTest::newRow("magnet holding the keyword") << "quenlora" << "magnet:?xt=urn:btih:AB&dn=quenlora"
                                                << QStringList{"magnet:AB"} << true;
    // A hash with no hex digits is not a magnet: the text is reported after a "setclip:" prefix
    // and left on the clipboard.
    QTest::newRow("magnet without hex hash") << "quenlora" << "magnet:?xt=urn:btih:XYZ"
                                             << QStringList{"report:setclip:magnet:?xt=urn:btih:XYZ"} << false;
    // For a keyword hit the whole text is percent-encoded ("&" becomes %26 and "/" becomes %2F,
    // while "~" is kept) and the clipboard is cleared.
    QTest::newRow("keyword") << "quenlora" << QString::fromUtf8("看 quenlora 片 a&b/~")
                             << QStringList{clip + "%E7%9C%8B%20quenlora%20%E7%89%87%20a%26b%2F~"} << true;
    QTest::newRow("keyword is case-sensitive") << "quenlora" << "QUENLORA share"
                                               << QStringList{"report:setclip:QUENLORA share"} << false;
    QTest::newRow("other text") << "quenlora" << "just words" << QStringList{"report:setclip:just words"} << false;
    // Text that starts with "tarnovelleclip:" is reported whole first, and then the remainder is
    // emitted as input; the clipboard is cleared.
    QTest::newRow("prefix without magnet or keyword")
        << "quenlora" << "tarnovelleclip:{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\"}"
        << QStringList{"report:setclip:tarnovelleclip:{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\"}",
                       "input:{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\"}"}
        << true;
    // With the keyword present the jump encodes the whole text, prefix included (":" becomes %3A),
    // and the input signal still follows.
    QTest::newRow("prefix with the keyword") << "quenlora" << "tarnovelleclip:quenlora"
                                             << QStringList{clip + "tarnovelleclip%3Aquenlora", "input:quenlora"}
                                             << true;
    // The prefix counts only at the very start; a leading blank makes it plain text.
    QTest::newRow("prefix not at the start") << "quenlora" << " tarnovelleclip:x"
                                             << QStringList{"report:setclip: tarnovelleclip:x"} << false;
    // An empty keyword would make every copy jump the page and lose the text.
    QTest::newRow("empty keyword matches nothing") << "" << "just words" << QStringList{"report:setclip:just words"}
                                                   << false;
    // An empty keyword turns off only keyword matching; magnets are still found.
    QTest::newRow("empty keyword, magnet still found") << "" << "magnet:?xt=urn:btih:AB" << QStringList{"magnet:AB"}
                                                       << true;
}

void TestClipboardWatcher::rules()
{
    QFETCH(QString, keyword);
    QFETCH(QString, text);
    QFETCH(QStringList, events);
    QFETCH(bool, cleared);
    // The table writes jump rows as bare URLs; the "jump:" tag is added here so the rows stay
    // short.
    for (QString &e : events) {
        if (e.startsWith("http://"))
            e.prepend("jump:");
    }
    global_clip_sign = keyword;

    QClipboard *clipboard = QGuiApplication::clipboard();
    ClipboardWatcher watcher;
    Recorder recorder(&watcher);
    QVERIFY(watcher.start(clipboard));
    clipboard->setText(text);
    // Calling poll() directly checks the clipboard once, without waiting for the timer.
    watcher.poll();
    QCOMPARE(recorder.events, events);
    // A cleared clipboard reads back as an empty QString.
    QCOMPARE(clipboard->text(), cleared ? QString() : text);
}

void TestClipboardWatcher::sameTextOnce()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    ClipboardWatcher watcher;
    Recorder recorder(&watcher);
    QVERIFY(watcher.start(clipboard));
    // Text already there when the watcher starts counts as new.
    clipboard->setText("first");
    watcher.poll();
    // Polling twice with the same text reports it once, and setting the same text again is not a
    // change. "first" after "second" counts again because only the last text seen is compared.
    watcher.poll();
    clipboard->setText("first");
    watcher.poll();
    clipboard->setText("second");
    watcher.poll();
    clipboard->setText("first");
    watcher.poll();
    QCOMPARE(recorder.events,
             (QStringList{"report:setclip:first", "report:setclip:second", "report:setclip:first"}));
}

void TestClipboardWatcher::clearedClipboardIsNewText()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    ClipboardWatcher watcher;
    Recorder recorder(&watcher);
    QVERIFY(watcher.start(clipboard));
    clipboard->setText("magnet:?xt=urn:btih:AB");
    watcher.poll();
    QCOMPARE(clipboard->text(), QString());
    // Clearing after a magnet is itself a change: the next poll reports "setclip:" with empty
    // text, and the third poll sees nothing new.
    watcher.poll();
    watcher.poll();
    QCOMPARE(recorder.events, (QStringList{"magnet:AB", "report:setclip:"}));
}

void TestClipboardWatcher::pollsOnItsOwn()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    ClipboardWatcher watcher;
    QVERIFY(!watcher.isRunning());
    // start(nullptr) fails and leaves the watcher stopped.
    QVERIFY(!watcher.start(nullptr));
    QVERIFY(!watcher.isRunning());
    QSignalSpy magnets(&watcher, &ClipboardWatcher::magnetFound);
    QVERIFY(watcher.start(clipboard));
    QVERIFY(watcher.isRunning());
    // A second start keeps the one timer.
    QVERIFY(watcher.start(clipboard));
    QCOMPARE(watcher.findChildren<QTimer *>().size(), 1);
    QCOMPARE(watcher.findChild<QTimer *>()->interval(), 500);
    clipboard->setText("magnet:?xt=urn:btih:CAFE");
    // poll() is never called here, so only the watcher's own timer can make magnetFound fire
    // within the 10 s wait.
    QTRY_COMPARE_WITH_TIMEOUT(magnets.size(), 1, 10000);
    QCOMPARE(magnets.at(0).at(0).toString(), QString("CAFE"));
}

// QTEST_MAIN builds a GUI application, which QGuiApplication::clipboard needs.
QTEST_MAIN(TestClipboardWatcher)
#include "tst_clipboardwatcher.moc"
