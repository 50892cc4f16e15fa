// Runs the real program against the stand-in and checks what reaches the
// site's page from outside: a second start, the local WebSocket, the start
// argument held until the index page, the clipboard, and the navigation
// reports. The stand-in's page records every signal it hears.
#include "outsidetestsupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <memory>

using namespace outside;

namespace {

// The program's main window on the X display, seen and closed from outside as
// a window manager would.
class XWindows
{
public:
    XWindows() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~XWindows() { xcb_disconnect(m_connection); }

    bool ok() const { return !xcb_connection_has_error(m_connection); }

    // The top-level window of that process with that title; 0 when none.
    xcb_window_t find(qint64 pid, const QString &title)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root), nullptr);
        if (!tree)
            return 0;
        xcb_window_t found = 0;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            const QByteArray pidProperty = property(children[i], "_NET_WM_PID", XCB_ATOM_CARDINAL);
            if (pidProperty.size() < 4 || *reinterpret_cast<const quint32 *>(pidProperty.constData()) != quint32(pid))
                continue;
            if (QString::fromUtf8(property(children[i], "_NET_WM_NAME", atom("UTF8_STRING"))) == title)
                found = children[i];
        }
        std::free(tree);
        return found;
    }

    bool viewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool result = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return result;
    }

    // The close button of the title bar.
    void close(xcb_window_t window)
    {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, false, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, false, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    QByteArray property(xcb_window_t window, const char *name, xcb_atom_t type)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, false, window, atom(name), type, 0, 1024), nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

    xcb_connection_t *m_connection;
};

} // namespace

class TestOutsideRoads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void secondStart();
    void startArgumentWaitsForIndex();
    void webSocketForms();
    void pathsReadOnlyFromUserAction();
    void webSocketFramesAndFlood();
    void reportHeldOnLoginPage();
    void inputDuringSiteWait();
    void clipboard();
    void secretsStayOutOfTheLog();
    void outsideInputLinesAreCut();
    void navigationReported();
    void closedWindowComesBack();

private:
    // Starts the program and waits until its page is on the index route.
    bool startProgram(const QStringList &arguments = {});

    std::unique_ptr<StandinProcess> m_standin;
    std::unique_ptr<ProgramRun> m_program;
};

void TestOutsideRoads::initTestCase()
{
    QVERIFY(QFile::exists(kProgram));
}

void TestOutsideRoads::init()
{
    m_standin = std::make_unique<StandinProcess>();
    QVERIFY(m_standin->start());
}

void TestOutsideRoads::cleanup()
{
    int exitCode = 0;
    if (m_program) {
        // A client still connected when the program quits.
        WsClient lingering;
        const bool connected = lingering.open(m_program->wsPort());
        exitCode = m_program->quit();
        if (exitCode != 0 || !connected)
            qWarning() << m_program->output().right(3000);
        exitCode = connected ? exitCode : -3;
    }
    m_program.reset();
    m_standin.reset();
    QCOMPARE(exitCode, 0);
}

bool TestOutsideRoads::startProgram(const QStringList &arguments)
{
    m_program = startAtIndex(*m_standin, arguments);
    return m_program != nullptr;
}

void TestOutsideRoads::secondStart()
{
    QVERIFY(startProgram());

    QCOMPARE(outside::secondStart(*m_program, {}), 1);
    QVERIFY(m_program->waitForOutput("rcv_data: \"SHOW_WINDOW\""));
    QVERIFY(!m_program->output().contains("inputMessage:"));

    QCOMPARE(outside::secondStart(*m_program, {"magnet:?xt=urn:btih:ABCdef0123&dn=film"}), 1);
    // Long enough for several reads on the local socket; it must arrive whole.
    const QString title = QString(30000, QChar(0x7247)) + "end";
    QCOMPARE(outside::secondStart(*m_program, {report("http://u/" + QString(3000, 'x'), title, "k")}), 1);

    const QStringList expected{clipboardEvent("ABCdef0123"),
                               pageReport("clipboard", "http://u/" + QString(3000, 'x'), title, "k")};
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin).size(), 2, 30000);
    QCOMPARE(outsideMessages(*m_standin), expected);
    QCOMPARE(m_program->output().count("inputMessage:"), 2);
}

void TestOutsideRoads::startArgumentWaitsForIndex()
{
    // The first start's own argument waits for the site's index page.
    QSettings("morvast", "quenlora_pc").remove("isfirstinstall");
    QVERIFY(startProgram({report("http://u/start", "t", "k")}));
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin), QStringList{pageReport("clipboard", "http://u/start", "t", "k")},
                              30000);
    // The installation counts as used from the first index page on.
    QSettings settings("morvast", "quenlora_pc");
    settings.sync();
    QCOMPARE(settings.value("isfirstinstall").toString(), QString("false"));

    // Later index pages deliver nothing more.
    QVERIFY(pageCommand(*m_standin, {QJsonObject{{"route", "#/trans"}}, QJsonObject{{"route", "#/index"}}}));
    QTRY_VERIFY_WITH_TIMEOUT(routeSeen(*m_standin, "/index", 2), 30000);
    WsClient ws;
    QVERIFY(ws.open(m_program->wsPort()));
    ws.socket.sendTextMessage("magnet:?xt=urn:btih:5E471E");
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin).size(), 2, 30000);
    QCOMPARE(outsideMessages(*m_standin).last(), clipboardEvent("5E471E"));
}

void TestOutsideRoads::webSocketForms()
{
    QVERIFY(startProgram());
    QTemporaryDir dir;
    const QString small = dir.filePath("a.torrent");
    {
        QFile f(small);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("d8:announce");
    }
    const QString scheme = "quenlorapc://report/?data="
                           + QString::fromLatin1(QUrl::toPercentEncoding(report("u", "t", "k")));

    struct Case
    {
        QString input;
        QString heard; // empty: nothing reaches the page
    };
    const QList<Case> cases{
        // Any web page can send a path here: it is never read. First, as
        // only the first few messages of a connection are logged one by one.
        {small, {}},
        {"D:\\Videos\\a.torrent", {}},
        {"D:/Videos/a.torrent", {}},
        {"/dev/zero", {}},
        {"magnet:?xt=urn:btih:ABCdef0123", clipboardEvent("ABCdef0123")},
        {"magnet:?xt=urn:btih:ABCXYZ", clipboardEvent("ABC")},
        {"magnet:?xt=urn:btih:XYZ", {}},
        {"magnet:?dn=a&xt=urn:btih:ABC", {}},
        // Copied from a page with its line break.
        {"magnet:?xt=urn:btih:BEEF01\r\n", clipboardEvent("BEEF01")},
        {scheme, pageReport("protocol", "u", "t", "k")},
        {"quenlorapc://report?data=" + QString::fromLatin1(QUrl::toPercentEncoding(report("u", "t", "k"))), {}},
        {"{\"data\":" + report("u", "t", "k") + "}", pageReport("clipboard", "u", "t", "k")},
        {"{\"url\":\"o\",\"title\":\"p\",\"type\":\"q\",\"data\":" + report("u", "t", "k") + "}",
         pageReport("clipboard", "o", "p", "q")},
        {"{\"url\":1,\"title\":\"t\",\"type\":\"k\"}", pageReport("clipboard", "", "t", "k")},
        {"{\"url\":\"u\",\"title\":\"t\"}", {}},
        {"not json", {}},
        {"magnet:?xt=urn:btih:E0D", clipboardEvent("E0D")},
    };

    WsClient ws;
    QVERIFY(ws.open(m_program->wsPort()));
    QStringList expected;
    for (const Case &c : cases) {
        ws.socket.sendTextMessage(c.input);
        if (!c.heard.isNull())
            expected << c.heard;
    }
    QTRY_COMPARE_WITH_TIMEOUT(ws.texts.size(), cases.size(), 60000);
    QVERIFY(ws.allReceived());
    QTRY_VERIFY_WITH_TIMEOUT(outsideMessages(*m_standin).contains(clipboardEvent("E0D")), 30000);
    QCOMPARE(outsideMessages(*m_standin), expected);
    QCOMPARE(m_program->output().count("local path from a web-reachable road, not read:"), 3);
}

void TestOutsideRoads::pathsReadOnlyFromUserAction()
{
    QTemporaryDir dir;
    auto write = [&dir](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    QByteArray first;
    for (int i = 0; i < 4000; ++i)
        first.append(char(i * 31));
    const QString started = write("started.torrent", first);
    const QString secret = write("secret.txt", "private bytes");
    const QString clicked = write("clicked.torrent", "d4:infoe");
    const QString big = dir.filePath("big.torrent");
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(17 * 1024 * 1024));
    }

    // The start argument: read once the site's index page is up.
    QVERIFY(startProgram({started}));
    const QString startedHeard = "toMagnetFile:" + QString::fromLatin1(first.toBase64());
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin), QStringList{startedHeard}, 30000);

    // The WebSocket and the clipboard: logged and dropped, never read.
    WsClient ws;
    QVERIFY(ws.open(m_program->wsPort()));
    ws.socket.sendTextMessage(secret);
    QTRY_COMPARE_WITH_TIMEOUT(ws.texts, QStringList{kReceived}, 30000);
    QGuiApplication::clipboard()->setText("tarnovelleclip:" + secret);
    QTRY_COMPARE_WITH_TIMEOUT(m_program->output().count("local path from a web-reachable road, not read:"), 2, 30000);

    // A second start (a double-clicked file) is read; what cannot be read
    // as a plain file of sensible size arrives empty.
    QCOMPARE(outside::secondStart(*m_program, {clicked}), 1);
    QCOMPARE(outside::secondStart(*m_program, {big}), 1);
    QCOMPARE(outside::secondStart(*m_program, {"/dev/zero"}), 1);
    const QStringList expected{startedHeard, "toMagnetFile:" + QString::fromLatin1(QByteArray("d4:infoe").toBase64()),
                               "toMagnetFile:", "toMagnetFile:"};
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin), expected, 30000);
    QVERIFY(!m_program->output().contains(QString::fromLatin1(QByteArray("private bytes").toBase64())));
}

void TestOutsideRoads::webSocketFramesAndFlood()
{
    QVERIFY(startProgram());
    WsClient ws;
    QVERIFY(ws.open(m_program->wsPort()));

    // A frame of bytes gets no answer; the text behind it gets one.
    ws.socket.sendBinaryMessage(QByteArray("{\"url\":\"u\",\"title\":\"t\",\"type\":\"k\"}"));
    ws.socket.sendTextMessage("after the bytes");
    QTRY_COMPARE_WITH_TIMEOUT(ws.texts.size(), 1, 30000);
    QCOMPARE(ws.texts, QStringList{kReceived});
    QCOMPARE(ws.binaries, 0);

    // A second client is answered on its own socket only.
    WsClient other;
    QVERIFY(other.open(m_program->wsPort()));
    other.socket.sendTextMessage("from the other");
    QTRY_COMPARE_WITH_TIMEOUT(other.texts.size(), 1, 30000);
    QCOMPARE(ws.texts.size(), 1);
    other.socket.close();

    // Floods are answered message for message, and the program does not grow
    // with them.
    const int flood = 10000;
    qint64 sizes[3] = {};
    for (int round = 0; round < 3; ++round) {
        const int before = ws.texts.size();
        for (int i = 0; i < flood; ++i)
            ws.socket.sendTextMessage(QStringLiteral("flood %1 %2").arg(round).arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(ws.texts.size(), before + flood, 120000);
        sizes[round] = residentKiB(m_program->pid());
        QVERIFY(sizes[round] > 0);
    }
    QVERIFY(ws.allReceived());
    qDebug() << "resident KiB after each flood:" << sizes[0] << sizes[1] << sizes[2];
    if (kMemoryMeasurable)
        QVERIFY2(sizes[2] - sizes[0] < 32 * 1024, "the program grew by 32 MiB over 20,000 messages");
    QVERIFY(outsideMessages(*m_standin).isEmpty());
}

void TestOutsideRoads::reportHeldOnLoginPage()
{
    QVERIFY(startProgram());
    QVERIFY(pageCommand(*m_standin, {QJsonObject{{"route", "#/login"}}}));
    QVERIFY(m_program->waitForOutput("#/login"));

    WsClient ws;
    QVERIFY(ws.open(m_program->wsPort()));
    ws.socket.sendTextMessage(report("first", "t", "k"));
    ws.socket.sendTextMessage("{\"data\":" + report("second", "t", "k") + "}");
    // Magnet links are not held once the page is there.
    ws.socket.sendTextMessage("magnet:?xt=urn:btih:AB12");
    QTRY_COMPARE_WITH_TIMEOUT(ws.texts.size(), 3, 30000);
    QVERIFY(ws.allReceived());
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin), QStringList{clipboardEvent("AB12")}, 30000);

    // Both held reports go out, in order, once the page is back on its index.
    QVERIFY(pageCommand(*m_standin, {QJsonObject{{"route", "#/index"}}}));
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin).size(), 3, 30000);
    QCOMPARE(outsideMessages(*m_standin).mid(1), QStringList({pageReport("clipboard", "first", "t", "k"),
                                                              pageReport("clipboard", "second", "t", "k")}));

    // Nothing is held any more: another trip to the index sends nothing.
    QVERIFY(pageCommand(*m_standin, {QJsonObject{{"route", "#/trans"}}, QJsonObject{{"route", "#/index"}}}));
    QTRY_VERIFY_WITH_TIMEOUT(routeSeen(*m_standin, "/index", 3), 30000);
    ws.socket.sendTextMessage("magnet:?xt=urn:btih:CD34");
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin).size(), 4, 30000);
    QCOMPARE(outsideMessages(*m_standin).last(), clipboardEvent("CD34"));
}

// Second starts while the first instance still waits for the site
// configuration: everything they hand over reaches the page once it is on its
// index route, in the order it came.
void TestOutsideRoads::inputDuringSiteWait()
{
    QVERIFY(m_standin->setScenario("global/get_pc_web", QJsonObject{{"hang", 15}}));
    QTemporaryDir files;
    QFile file(files.filePath("a.torrent"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("d8:announce0:e");
    file.close();

    ProgramRun::Options options;
    options.wsPort = freePort();
    options.spinEventLoop = true;
    m_program = std::make_unique<ProgramRun>(*m_standin, options);
    m_program->start();
    QVERIFY2(m_program->waitForOutput("get_pc_web jsonSendString:"), qPrintable(m_program->output()));
    QCOMPARE(outside::secondStart(*m_program, {"magnet:?xt=urn:btih:AAA111"}), 1);
    QCOMPARE(outside::secondStart(*m_program, {report("http://u/one", "t", "k")}), 1);
    QCOMPARE(outside::secondStart(*m_program, {file.fileName()}), 1);
    QCOMPARE(outside::secondStart(*m_program, {report("http://u/two", "t", "k")}), 1);
    QCOMPARE(outside::secondStart(*m_program, {"magnet:?xt=urn:btih:BBB222"}), 1);
    QVERIFY2(!m_program->output().contains("currentUrl 进入主页面"), "the site came before the test was done");

    const QStringList expected{clipboardEvent("AAA111"), pageReport("clipboard", "http://u/one", "t", "k"),
                               "toMagnetFile:" + QString::fromLatin1(QByteArray("d8:announce0:e").toBase64()),
                               pageReport("clipboard", "http://u/two", "t", "k"), clipboardEvent("BBB222")};
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin).size(), expected.size(), 60000);
    QCOMPARE(outsideMessages(*m_standin), expected);
    QVERIFY(m_standin->clearScenario("global/get_pc_web"));
}

void TestOutsideRoads::clipboard()
{
    QVERIFY(startProgram());
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Copied in this process, read by the program through the X server.
    clipboard->setText("see magnet:?xt=urn:btih:C0FFEE here");
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin), QStringList{clipboardEvent("C0FFEE")}, 30000);
    // The program took the link and cleared the clipboard.
    QTRY_COMPARE_WITH_TIMEOUT(clipboard->text(), QString(), 30000);

    clipboard->setText("tarnovelleclip:" + report("c", "t", "k"));
    QTRY_COMPARE_WITH_TIMEOUT(outsideMessages(*m_standin).size(), 2, 30000);
    QCOMPARE(outsideMessages(*m_standin).last(), pageReport("clipboard", "c", "t", "k"));
    QTRY_VERIFY_WITH_TIMEOUT(bridgeReports(*m_standin, "setclip:")
                                 .contains("setclip:tarnovelleclip:" + report("c", "t", "k")),
                             30000);
}

void TestOutsideRoads::secretsStayOutOfTheLog()
{
    QVERIFY(startProgram());
    const QString token = "tok7-SECRET-0123456789abcdef";
    QVERIFY(pageCommand(*m_standin, {QJsonObject{{"hook", "signIn"}, {"args", QJsonArray{"u7", token, "13800000000"}}}}));
    // The token goes to the service, in the envelope and in the headers.
    QTRY_VERIFY_WITH_TIMEOUT(!m_standin->apiRequests("user/get_user_status_client").isEmpty(), 30000);
    // The page's play and download messages carry it in their "params".
    const QJsonObject message{{"type", "log_check"}, {"params", "token=" + token + "&fid=1001"}};
    QVERIFY(pageCommand(*m_standin, {QJsonObject{{"hook", "send"}, {"args", QJsonArray{message}}}}));
    QTRY_VERIFY_WITH_TIMEOUT(m_program->output().contains("log_check"), 30000);

    // Copied anywhere on the desktop: the page gets it, the log does not.
    const QString password = "my password hunter2-Zq9";
    QGuiApplication::clipboard()->setText(password);
    QTRY_VERIFY_WITH_TIMEOUT(bridgeReports(*m_standin, "setclip:").contains("setclip:" + password), 30000);
    QTest::qWait(500);

    // A copied report for the client: the page gets it, the log only its length.
    const QString copiedReport = report("http://u/PRIVATE-QQ7", "t", "k");
    QGuiApplication::clipboard()->setText("tarnovelleclip:" + copiedReport);
    QTRY_VERIFY_WITH_TIMEOUT(outsideMessages(*m_standin).contains(pageReport("clipboard", "http://u/PRIVATE-QQ7", "t", "k")),
                             30000);

    // The same copied while the site is on its login route waits for the
    // index, and is still logged by its length only when it is handed over.
    QVERIFY(pageCommand(*m_standin, {QJsonObject{{"route", "#/login"}}}));
    QTRY_VERIFY_WITH_TIMEOUT(routeSeen(*m_standin, "/login", 1), 30000);
    const QString heldReport = report("http://u/HELD-PRIVATE-88", "t", "k");
    QGuiApplication::clipboard()->setText("tarnovelleclip:" + heldReport);
    QTRY_VERIFY_WITH_TIMEOUT(m_program->output().contains("input_message this->last_web_url"), 30000);
    QVERIFY(pageCommand(*m_standin, {QJsonObject{{"route", "#/index"}}}));
    QTRY_VERIFY_WITH_TIMEOUT(
        outsideMessages(*m_standin).contains(pageReport("clipboard", "http://u/HELD-PRIVATE-88", "t", "k")), 30000);

    // A download: the page's message and the service request carry the phone.
    QVERIFY(pageCommand(*m_standin, {QJsonObject{{"hook", "download"}, {"args", QJsonArray{"1001"}}}}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_standin->apiRequests("cloud/get_video_url").isEmpty(), 30000);

    // A copy with the jump keyword opens the clip page with the text in its address.
    const QString note = "quenlora-jump my-note-XYZZY-42";
    QGuiApplication::clipboard()->setText(note);
    QTRY_VERIFY_WITH_TIMEOUT(m_program->output().contains("slot_urlChanged currentUrl=") && m_program->output().contains("content="), 30000);
    QTest::qWait(1000);

    const QString output = m_program->output();
    QVERIFY2(!output.contains("hunter2"), qPrintable(output.right(3000)));
    QVERIFY2(!output.contains("HELD-PRIVATE"), qPrintable(output.right(3000)));
    QVERIFY2(!output.contains("SECRET-0123"), qPrintable(output.right(3000)));
    QVERIFY2(!output.contains("13800000000"), qPrintable(output.right(3000)));
    for (const QString &line : output.split('\n'))
        QVERIFY2(!line.contains("XYZZY") && !line.contains("PRIVATE-QQ7"), qPrintable(line));
    QVERIFY(output.contains(QString("%1 characters, other").arg(password.size())));
    QVERIFY(output.contains(QString("tok7…(%1)").arg(token.size())));
    QVERIFY(output.contains(QString("content=%1 characters, copied").arg(note.size())));
    QVERIFY(output.contains(QString("inputMessage: \"%1 characters, copied input\"").arg(copiedReport.size())));
}

void TestOutsideRoads::outsideInputLinesAreCut()
{
    QVERIFY(startProgram());
    const int n = 100000; // under the limit of one command-line argument
    // Each road gets its own filler, so a long line names its road.
    WsClient ws;
    QVERIFY(ws.open(m_program->wsPort()));
    ws.socket.sendTextMessage("magnet:?xt=urn:btih:AB12&dn=" + QString(n, 'q'));
    ws.socket.sendTextMessage(report("http://u/" + QString(n, 'w'), "t", "k"));
    QCOMPARE(outside::secondStart(*m_program, {"magnet:?xt=urn:btih:CD34&dn=" + QString(n, 'z')}), 1);
    QTRY_VERIFY_WITH_TIMEOUT(outsideMessages(*m_standin).contains(clipboardEvent("CD34")), 30000);
    QGuiApplication::clipboard()->setText(QString(n, 'c'));
    QTRY_VERIFY_WITH_TIMEOUT(!bridgeReports(*m_standin, "setclip:").isEmpty(), 30000);
    // Last: the page leaves the site.
    QVERIFY(pageCommand(*m_standin, {
        QJsonObject{{"object", "CoreId"}, {"method", "qt_log"}, {"args", QJsonArray{QString(n, 'p')}}},
        QJsonObject{{"object", "CoreId"}, {"method", "on_toQtString"},
                    {"args", QJsonArray{"{\"type\":\"x\",\"pad\":\"" + QString(n, 'o') + "\"}"}}},
        QJsonObject{{"object", "bridge"}, {"method", "open_url"}, {"args", QJsonArray{"http://u/" + QString(n, 'y')}}},
        QJsonObject{{"mark", "long calls made"}},
    }));

    QTRY_COMPARE_WITH_TIMEOUT(ws.texts.size(), 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_program->output().contains("MainWindow::slot_openurl"), 30000);
    QTest::qWait(500);
    const QString output = m_program->output();
    for (const QString &line : output.split('\n'))
        for (const char filler : {'q', 'w', 'z', 'p', 'o', 'y', 'c'})
            QVERIFY2(!line.contains(QString(1000, QLatin1Char(filler))), qPrintable(line.left(200)));
}

void TestOutsideRoads::navigationReported()
{
    QVERIFY(startProgram());
    const QString frame = m_standin->url("/qt170/favicon.svg?frame");
    const QString popup = m_standin->url("/qt170/favicon.svg?popup");
    QVERIFY(pageCommand(*m_standin, {QJsonObject{{"frame", frame}}, QJsonObject{{"open", popup}}}));
    // A sub-frame's navigation and a new window, reported to the page.
    QTRY_VERIFY_WITH_TIMEOUT(!bridgeReports(*m_standin, "iframechangeurl:" + frame + "|").isEmpty(), 30000);
    QVERIFY(bridgeReports(*m_standin, "iframechangeurl:" + frame + "|").first().endsWith("|0"));
    QTRY_COMPARE_WITH_TIMEOUT(bridgeReports(*m_standin, "iframeurl:"), QStringList{"iframeurl:" + popup}, 30000);
    // The page itself stays where it was.
    QVERIFY(m_program->output().contains("MainWindow::slot_navigation_requested"));
}

void TestOutsideRoads::closedWindowComesBack()
{
    QVERIFY(startProgram());
    XWindows x;
    QVERIFY(x.ok());
    const QString title = QString::fromUtf8("奎诺拉");
    xcb_window_t window = 0;
    QTRY_VERIFY_WITH_TIMEOUT((window = x.find(m_program->pid(), title)) != 0 && x.viewable(window), 30000);
    WsClient ws;
    QVERIFY(ws.open(m_program->wsPort()));
    // Re-find the window each time: raising may give it a new native window.
    auto shown = [&] {
        const xcb_window_t w = x.find(m_program->pid(), title);
        return w && x.viewable(w);
    };

    // The close button only hides the window; the program goes on.
    x.close(window);
    QTRY_VERIFY_WITH_TIMEOUT(!shown(), 30000);
    ws.socket.sendTextMessage("still here");
    QTRY_COMPARE_WITH_TIMEOUT(ws.texts.size(), 1, 30000);
    QVERIFY(!shown());

    // A second start without argument shows it again.
    QCOMPARE(outside::secondStart(*m_program, {}), 1);
    QTRY_VERIFY_WITH_TIMEOUT(shown(), 30000);

    // So does a magnet link from outside.
    x.close(x.find(m_program->pid(), title));
    QTRY_VERIFY_WITH_TIMEOUT(!shown(), 30000);
    ws.socket.sendTextMessage("magnet:?xt=urn:btih:F00D");
    QTRY_VERIFY_WITH_TIMEOUT(shown(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(outsideMessages(*m_standin).contains(clipboardEvent("F00D")), 30000);
}

QTEST_MAIN(TestOutsideRoads)
#include "tst_outsideroads.moc"
