// The tray menu against the stand-in service: what each start-up answer
// opens, the update check, the addresses handed to the system browser, the
// update dialog's buttons and the ways the program ends.
#include "aboutdialog.h"
#include "globals.h"
#include "logrecorder.h"
#include "requestcommon.h"
#include "standinprocess.h"
#include "startup.h"
#include "traymenu.h"
#include "urlrecorder.h"
#include "updatedialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <memory>

namespace {

// Collects the top-level UpdateDialogs that are currently shown, whichever object created them.
// Cases use the count to tell how many update dialogs a start-up answer or a check left open. A
// dialog that was hidden but not yet deleted is not counted, so leftovers hidden by cleanup do not
// show up in later cases.
QList<UpdateDialog *> visibleUpdateDialogs()
{
    QList<UpdateDialog *> result;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *dialog = qobject_cast<UpdateDialog *>(widget); dialog && dialog->isVisible())
            result << dialog;
    }
    return result;
}

QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestTrayMenu : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void startupAnswerOpens_data();
    void startupAnswerOpens();
    void announcesInstallAndAsks();
    void entriesRemadeOnEveryOpening();
    void addresses_data();
    void addresses();
    void updateCheck();
    void updateCheckOffersHeldUpdate();
    void downloadButton_data();
    void downloadButton();
    void escapeOnlyDismissesOptionalUpdates();
    void everyLineOfTheMessageReachable_data();
    void everyLineOfTheMessageReachable();
    void closingUpdateByWindowSystem_data();
    void closingUpdateByWindowSystem();
    void standardDialogsSpeakChinese();
    void quitEndsLoop();
    void about();

private:
    // Makes the menu against the stand-in (answering with `reply`, or the
    // stand-in's own answer when empty) and waits until the answer was handled.
    // When the answer does not come as expected, the case has failed with the
    // reason and the menu is empty: the caller returns.
    std::unique_ptr<TrayMenu> makeMenu(const QJsonObject &reply = {}, bool answerSucceeds = true);

    // Started once for the whole run. Reset before every case, so a scenario set by one case does
    // not carry into the next.
    StandinProcess m_standin;
    // Receives whatever address is handed to QDesktopServices for the schemes registered in
    // initTestCase, instead of a browser or other program opening it.
    UrlRecorder m_urls;
    std::unique_ptr<LogRecorder> m_log;
};

void TestTrayMenu::initTestCase()
{
    QVERIFY(m_standin.start());
    global_api_url = m_standin.url("/web_api/");
    global_stats_url = m_standin.url("/access_data/");
    m_log = std::make_unique<LogRecorder>();
    // As the program sets the application up: the loop does not end merely
    // because its last window closed.
    QVERIFY(configureApplication());
    // Every scheme a service-given address could carry goes to the recorder, including file and
    // mailto. The "not web addresses" row can then see that nothing reached the desktop at all.
    for (const char *scheme : {"http", "https", "file", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "openUrl");
}

void TestTrayMenu::init()
{
    // A failed reset fails the case at once, rather than letting it run against the previous
    // case's scenario.
    QVERIFY(m_standin.reset());
    m_urls.urls.clear();
    m_log->clear();
}

void TestTrayMenu::cleanup()
{
    // Dialogs left over from a failed case must not bleed into the next.
    const QWidgetList widgets = QApplication::topLevelWidgets();
    // Dialogs are only hidden here, not deleted. Hiding is enough because visibleUpdateDialogs and
    // the loop-ending checks only look at shown windows.
    for (QWidget *widget : widgets) {
        if (qobject_cast<QDialog *>(widget))
            widget->hide();
    }
}

void TestTrayMenu::cleanupTestCase()
{
    // Undoes the registrations of initTestCase so the recorder is no longer reached once the test
    // object is gone.
    for (const char *scheme : {"http", "https", "file", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    m_log.reset();
}

std::unique_ptr<TrayMenu> TestTrayMenu::makeMenu(const QJsonObject &reply, bool answerSucceeds)
{
    if (!reply.isEmpty())
        m_standin.setScenario("global/at_start_client", QJsonObject{{"reply", reply}});
    // Made without a main window, so the floating-ball and show/hide entries have no window to
    // reach.
    auto menu = std::make_unique<TrayMenu>(nullptr);
    // Attached to this menu's own client right after construction, so only its answer is counted.
    QSignalSpy answered(menu->client(), &RequestCommon::signal_at_start_client);
    // What the client logged about the answer's end: refused ("failed"), or
    // not had at all ("Error", no "code").
    const auto ending = [this] {
        return m_log->lines().filter(QRegularExpression(
            QStringLiteral("at_start_client (failed|Error|JSON does not contain)")));
    };
    // Waits for the answer whichever way it ends, so that the wrong one fails
    // the case at once.
    QTest::qWaitFor([&] { return answered.count() > 0 || !ending().isEmpty(); }, 15000);
    // A success needs the signal. A refusal needs the log line "at_start_client failed"; an
    // "Error" or missing-code line alone does not count as refused, so a transport error in a
    // refusal row still fails.
    const bool asExpected = answerSucceeds ? answered.count() > 0
                                           : !ending().filter(QStringLiteral("at_start_client failed")).isEmpty();
    if (!asExpected) {
        // The reason is picked in this order: a signal came where a refusal was expected; nothing
        // came at all; otherwise the logged ending lines, each quoted and joined by ", ".
        const QString seen = answered.count() > 0 ? QStringLiteral("a successful answer")
                             : ending().isEmpty() ? QStringLiteral("no answer within 15 s")
                                                  : QStringLiteral("\"%1\"").arg(ending().join(QStringLiteral("\", \"")));
        const QString why = QStringLiteral("the start-up request (%1 reached the stand-in) was to %2; got %3")
                                .arg(m_standin.apiRequests(QStringLiteral("global/at_start_client")).size())
                                .arg(answerSucceeds ? QStringLiteral("succeed") : QStringLiteral("be refused"))
                                .arg(seen);
        // QVERIFY cannot be used here, since its bare return does not compile in a function that
        // returns a value. The failure is recorded with this file and line instead, and the null
        // result tells the caller to stop.
        QTest::qFail(qPrintable(why), __FILE__, __LINE__);
        return nullptr;
    }
    // Lets anything the answer queued run before the caller inspects the visible dialogs.
    QCoreApplication::processEvents();
    return menu;
}

void TestTrayMenu::startupAnswerOpens_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("downloadButton");
    QTest::addColumn<QString>("secondButton");   // "" = none
    QTest::addColumn<QString>("message");

    // Each row that opens a dialog ends with this line. A message is the notes, a blank line, the
    // new version name (empty when app_version is absent), then this line.
    const QString current = "\n当前版本: " + global_app_version;
    // The rows take the build's version code to be 1092: 1093 and 1100 count as newer and open a
    // dialog, while 1092 and 900 do not.
    QTest::newRow("newer version")
        << parse(R"({"code":"SUCCESS","last_version":{"version_code":1093,"app_version":"1.9.3",
                    "is_forced":false,"update_notes":"更快"},"features":{"download_url":"http://dl.test/q.exe"}})")
        << true << true << true << "稍后" << "更快\n\n新版本: 1.9.3" + current;
    QTest::newRow("same version")
        << parse(R"({"code":"SUCCESS","last_version":{"version_code":1092,"app_version":"1.9.2"},
                    "features":{"download_url":"http://dl.test/q.exe"}})")
        << true << false << false << "" << "";
    QTest::newRow("older version")
        << parse(R"({"code":"SUCCESS","last_version":{"version_code":900},"features":{"download_url":"http://dl.test/"}})")
        << true << false << false << "" << "";
    // A forced update shows only the download button; with no second button, the table's second
    // column is "".
    QTest::newRow("forced")
        << parse(R"({"code":"SUCCESS","last_version":{"version_code":1100,"app_version":"2.0","is_forced":true,
                    "update_notes":"必须更新"},"features":{"download_url":"http://dl.test/q.exe"}})")
        << true << true << true << "" << "必须更新\n\n新版本: 2.0" + current;
    QTest::newRow("no last_version")
        << parse(R"({"code":"SUCCESS","features":{"download_url":"http://dl.test/q.exe"}})")
        << true << false << false << "" << "";
    // Without a download address there is no download button, and the second button reads 确定
    // instead of 稍后.
    QTest::newRow("newer, no download address")
        << parse(R"({"code":"SUCCESS","last_version":{"version_code":1093,"app_version":"1.9.3","update_notes":"x"}})")
        << true << true << false << "确定" << "x\n\n新版本: 1.9.3" + current;
    // Forced and without an address, the dialog has no buttons at all. The missing app_version
    // leaves the version name empty after "新版本: ".
    QTest::newRow("forced, no download address")
        << parse(R"({"code":"SUCCESS","last_version":{"version_code":1093,"is_forced":true,"update_notes":"x"}})")
        << true << true << false << "" << "x\n\n新版本: " + current;
    // Missing notes are filled with UpdateInfo::defaultNotes().
    QTest::newRow("notes missing")
        << parse(R"({"code":"SUCCESS","last_version":{"version_code":1093,"app_version":"1.9.3"},
                    "features":{"download_url":"http://dl.test/q.exe"}})")
        << true << true << true << "稍后" << UpdateInfo::defaultNotes() + "\n\n新版本: 1.9.3" + current;
    // A version code given as a string is not read as a number, so nothing opens.
    QTest::newRow("version code as text")
        << parse(R"({"code":"SUCCESS","last_version":{"version_code":"1093"},"features":{"download_url":"http://dl.test/"}})")
        << true << false << false << "" << "";
    // is_forced given as 1 is not taken as forced: the dialog still offers the 稍后 button.
    QTest::newRow("forced flag as number")
        << parse(R"({"code":"SUCCESS","last_version":{"version_code":1093,"is_forced":1,"update_notes":"n"},
                    "features":{"download_url":"http://dl.test/"}})")
        << true << true << true << "稍后" << "n\n\n新版本: " + current;
    // A FAIL code is refused, so makeMenu waits for the failure log. Nothing opens even though the
    // answer carries a newer version.
    QTest::newRow("failed answer")
        << parse(R"({"code":"FAIL","last_version":{"version_code":1093},"features":{"download_url":"http://dl.test/"}})")
        << false << false << false << "" << "";
}

void TestTrayMenu::startupAnswerOpens()
{
    QFETCH(QJsonObject, reply);
    QFETCH(bool, succeeds);
    QFETCH(bool, opens);
    QFETCH(bool, downloadButton);
    QFETCH(QString, secondButton);

    // succeeds=false makes makeMenu wait for the refusal log instead of the answer signal.
    auto menu = makeMenu(reply, succeeds);
    if (!menu)
        return;
    const QList<UpdateDialog *> dialogs = visibleUpdateDialogs();
    QCOMPARE(dialogs.size(), opens ? 1 : 0);
    if (!opens)
        return;
    UpdateDialog *dialog = dialogs.first();
    // The shown dialog must be the one the menu holds, since later cases reach it only through
    // updateDialog().
    QCOMPARE(dialog, menu->updateDialog());
    // QTEST reads the "message" column directly, which is why it is not fetched above.
    QTEST(dialog->message(), "message");
    auto *download = dialog->findChild<QPushButton *>("downloadButton");
    QCOMPARE(download != nullptr, downloadButton);
    if (download)
        QCOMPARE(download->text(), QStringLiteral("立即下载"));
    auto *second = dialog->findChild<QPushButton *>("cancelButton");
    // A missing cancel button counts as empty text, matching the rows' "" for none.
    QCOMPARE(second ? second->text() : QString(), secondButton);
    QVERIFY(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The dialog is frameless and keeps a fixed 400 by 300 size whatever the message.
    QCOMPARE(dialog->size(), QSize(400, 300));
}

void TestTrayMenu::announcesInstallAndAsks()
{
    // The activation must carry this channel, set while the menu is made. It is restored before
    // the early return, so a failed makeMenu does not leave it changed for later cases.
    const QString savedChannel = global_channel;
    global_channel = QStringLiteral("tray-test-channel");
    auto menu = makeMenu();
    global_channel = savedChannel;
    if (!menu)
        return;

    // The activation goes out beside the start-up request and may be
    // recorded after the start-up answer came back.
    QTRY_COMPARE_WITH_TIMEOUT(m_standin.apiRequests("global/activate_client").size(), 1, 15000);
    const QJsonArray activate = m_standin.apiRequests("global/activate_client");
    const QJsonArray start = m_standin.apiRequests("global/at_start_client");
    QCOMPARE(activate.size(), 1);
    QCOMPARE(start.size(), 1);
    QCOMPARE(activate.first()["body"]["signature"].toString(), QStringLiteral("tray-test-channel"));
    // Neither request carries a token.
    QCOMPARE(activate.first()["body"]["token"].toString(), QString());
    QCOMPARE(start.first()["body"]["token"].toString(), QString());

    // The update check reads the held answer and asks nothing more.
    menu->updateTriggered();
    QTest::qWait(200);
    QCOMPARE(m_standin.apiRequests("global/at_start_client").size(), 1);
}

void TestTrayMenu::entriesRemadeOnEveryOpening()
{
    auto menu = makeMenu();
    if (!menu)
        return;
    // A separator is listed as "", so the expected list gives the entries' order and indexes: 4 is
    // the update check, 5 is about, and the last is quit.
    const QStringList expected = {"打开官网", "会员中心", "显示/隐藏悬浮球", "显示/隐藏主页面", "检查更新", "关于", "", "退出"};
    const auto texts = [&menu] {
        QStringList result;
        for (QAction *action : menu->actions())
            result << (action->isSeparator() ? QString() : action->text());
        return result;
    };
    QCOMPARE(texts(), expected);
    QVERIFY(menu->actions().at(6)->isSeparator());
    QCOMPARE(menu->property("_q_windowsNativeMenus").toBool(), false);

    // The QPointer turns null once its action is deleted. That shows the popup replaced the old
    // entries rather than reusing them.
    QPointer<QAction> first = menu->actions().first();
    menu->popup(QPoint(20, 20));
    QTRY_VERIFY(menu->isVisible());
    QVERIFY(first.isNull());   // the old entries were released
    QCOMPARE(texts(), expected);
    menu->hide();
    // A second opening is checked as well, so the entries are remade on every opening and not only
    // the first.
    menu->popup(QPoint(20, 20));
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(texts(), expected);
    menu->hide();

    // The entries still work after being remade; the floating-ball entry has no window to reach.
    menu->actions().at(2)->trigger();
    menu->actions().at(3)->trigger();
    // Neither entry may open an update dialog.
    QVERIFY(visibleUpdateDialogs().isEmpty());
}

void TestTrayMenu::addresses_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QStringList>("opened");   // site entry, then member-centre entry

    // Fallbacks are read from the build's globals when the table is made.
    const QString site = global_official_url;
    const QString centre = global_official_url + "#/usercneter";
    QTest::newRow("from the answer")
        << parse(R"({"code":"SUCCESS","features":{"web_url":"https://w.test/","member_center_url":"https://w.test/#/vip"}})")
        << true << QStringList{"https://w.test/", "https://w.test/#/vip"};
    // A refused answer leaves both built-in addresses.
    QTest::newRow("no answer") << parse(R"({"code":"FAIL"})") << false << QStringList{site, centre};
    // Only the site address is replaced; the member-centre entry keeps the built-in one.
    QTest::newRow("site only")
        << parse(R"({"code":"SUCCESS","features":{"web_url":"http://w.test/"}})")
        << true << QStringList{"http://w.test/", centre};
    // Values that are not text are ignored and both built-in addresses stay.
    QTest::newRow("addresses not text")
        << parse(R"({"code":"SUCCESS","features":{"web_url":1,"member_center_url":{}}})")
        << true << QStringList{site, centre};
    // The desktop would run a local file or hand mail to a program: not opened.
    QTest::newRow("not web addresses")
        << parse(R"({"code":"SUCCESS","features":{"web_url":"file:///bin/sh","member_center_url":"mailto:a@b.test"}})")
        << true << QStringList{};
}

void TestTrayMenu::addresses()
{
    QFETCH(QJsonObject, reply);
    QFETCH(bool, succeeds);
    QFETCH(QStringList, opened);

    auto menu = makeMenu(reply, succeeds);
    if (!menu)
        return;
    // Site entry first, then member-centre entry, matching the order of the "opened" column.
    menu->actions().at(0)->trigger();
    menu->actions().at(1)->trigger();
    QStringList urls;
    // Compared as text, so an address that was not opened shows as a shorter list; the last row
    // expects none at all.
    for (const QUrl &url : std::as_const(m_urls.urls))
        urls << url.toString();
    QCOMPARE(urls, opened);
}

void TestTrayMenu::updateCheck()
{
    // A newer version without a download address: offered at start, but the
    // check reports the current version.
    auto menu = makeMenu(parse(R"({"code":"SUCCESS","last_version":{"version_code":1093,"update_notes":"x"}})"));
    if (!menu)
        return;
    QPointer<UpdateDialog> first = menu->updateDialog();
    QVERIFY(first && first->isVisible());

    QAction *check = menu->actions().at(4);
    check->trigger();   // while a dialog is open: nothing
    // The held dialog stays the same object, and no second one appears.
    QCOMPARE(menu->updateDialog(), first.data());
    QCOMPARE(visibleUpdateDialogs().size(), 1);

    // Without a download address this button reads 确定; clicking it rejects the dialog.
    first->findChild<QPushButton *>("cancelButton")->click();
    QVERIFY(!first->isVisible());
    QCOMPARE(first->result(), int(QDialog::Rejected));

    check->trigger();
    UpdateDialog *second = menu->updateDialog();
    QVERIFY(second != first.data());
    QVERIFY(second->isVisible());
    // Although a newer version is held, it has no download address, so the check only reports the
    // current version.
    QCOMPARE(second->message(), UpdateInfo::currentVersionText());
    QVERIFY(!second->findChild<QPushButton *>("downloadButton"));
    QCOMPARE(second->findChild<QPushButton *>("cancelButton")->text(), QStringLiteral("确定"));
    QTRY_VERIFY(first.isNull());   // a replaced dialog is released
}

void TestTrayMenu::updateCheckOffersHeldUpdate()
{
    // Before any answer, and after a plain one, the check shows the current version.
    auto menu = makeMenu();
    if (!menu)
        return;
    menu->actions().at(4)->trigger();
    QCOMPARE(menu->updateDialog()->message(), UpdateInfo::currentVersionText());
    menu->updateDialog()->reject();

    // Held newer version with an address: the check offers it again.
    menu->slot_at_start_client(
        R"({"code":"SUCCESS","last_version":{"version_code":1200,"app_version":"3.0","update_notes":"n"},
            "features":{"download_url":"http://dl.test/new.exe"}})");
    QVERIFY(menu->updateDialog()->isVisible());
    menu->updateDialog()->reject();
    menu->actions().at(4)->trigger();
    UpdateDialog *dialog = menu->updateDialog();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->downloadUrl(), QStringLiteral("http://dl.test/new.exe"));
    QCOMPARE(dialog->message(), "n\n\n新版本: 3.0\n当前版本: " + global_app_version);

    // An answer that is not JSON changes nothing.
    dialog->reject();
    // Text that is not JSON is logged as "Invalid JSON". The held version code stays 1200, and no
    // dialog opens.
    menu->slot_at_start_client("<html>");
    QVERIFY(m_log->lines().contains("Invalid JSON"));
    QCOMPARE(menu->updateInfo().versionCode, 1200);
    QVERIFY(visibleUpdateDialogs().isEmpty());
}

void TestTrayMenu::downloadButton_data()
{
    QTest::addColumn<bool>("forced");
    QTest::newRow("optional") << false;
    QTest::newRow("forced") << true;
}

void TestTrayMenu::downloadButton()
{
    QFETCH(bool, forced);
    // Built directly with its download address and forced flag, without any menu.
    UpdateDialog dialog(nullptr, QStringLiteral("https://dl.test/setup.exe"), forced);
    dialog.open();
    QVERIFY(dialog.isVisible());
    // Only an optional update has a cancel button.
    QCOMPARE(dialog.findChild<QPushButton *>("cancelButton") == nullptr, forced);

    dialog.findChild<QPushButton *>("downloadButton")->click();
    QCOMPARE(m_urls.urls, QList<QUrl>{QUrl("https://dl.test/setup.exe")});
    // The optional dialog closes as accepted after the address is handed out; the forced one stays
    // open.
    QCOMPARE(dialog.isVisible(), forced);
    if (!forced)
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestTrayMenu::escapeOnlyDismissesOptionalUpdates()
{
    UpdateDialog forced(nullptr, QStringLiteral("http://dl.test/"), true);
    forced.open();
    QVERIFY(QTest::qWaitForWindowExposed(&forced));
    // Escape does not close a forced update.
    QTest::keyClick(&forced, Qt::Key_Escape);
    QVERIFY(forced.isVisible());

    UpdateDialog optional(nullptr, QStringLiteral("http://dl.test/"), false);
    optional.open();
    QVERIFY(QTest::qWaitForWindowExposed(&optional));
    QTest::keyClick(&optional, Qt::Key_Escape);
    QVERIFY(!optional.isVisible());
    // For an optional update, Escape closes it as rejected.
    QCOMPARE(optional.result(), int(QDialog::Rejected));
    // The forced dialog is still shown, so it is hidden before the case ends.
    forced.hide();
}

void TestTrayMenu::everyLineOfTheMessageReachable_data()
{
    QTest::addColumn<QString>("notes");
    QTest::newRow("default notes") << UpdateInfo::defaultNotes();
    QStringList many;
    // Thirty numbered lines, to overflow the fixed height.
    for (int i = 1; i <= 30; ++i)
        many << QStringLiteral("%1. 修复了一些问题，体验更好").arg(i);
    QTest::newRow("thirty lines") << many.join('\n');
    // One character repeated 400 times, giving a line with no spaces to break at.
    QTest::newRow("one long line") << QString(400, QChar(0x66F4));
}

// The dialog keeps its fixed size; the message is wrapped and never cut:
// scrolled to its top and to its end, the label's whole height shows.
void TestTrayMenu::everyLineOfTheMessageReachable()
{
    QFETCH(QString, notes);
    UpdateInfo info;
    info.notes = notes;
    info.versionName = QStringLiteral("9.9.9");
    UpdateDialog dialog(nullptr, QStringLiteral("https://dl.test/setup.exe"), false);
    // updateText() builds the same notes-and-versions message the menu would show.
    dialog.setMessage(info.updateText());
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(400, 300));

    auto *label = dialog.findChild<QLabel *>("messageLabel");
    QVERIFY(label);
    // Retried because the layout settles after showing. At its width, the label must be at least
    // as tall as its text needs, so nothing is cut. On failure the message gives both heights.
    QTRY_VERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(QStringLiteral("%1 of %2 px").arg(label->height()).arg(label->heightForWidth(label->width()))));
    QVERIFY(label->width() <= dialog.width());

    // Walks up from the label to find a scroll area. Without one, the dialog itself is what clips
    // the label.
    QScrollArea *area = nullptr;
    for (QWidget *w = label->parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QScrollArea *>(w);
    QWidget *clip = area ? area->viewport() : static_cast<QWidget *>(&dialog);
    // Scrolled to the top, the label's top must not lie above the clip's top. Both are mapped to
    // window coordinates for the comparison.
    if (area)
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->minimum());
    QVERIFY(label->mapTo(clip->window(), QPoint(0, 0)).y() >= clip->mapTo(clip->window(), QPoint(0, 0)).y());
    if (area)
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    const int labelBottom = label->mapTo(clip->window(), QPoint(0, label->height())).y();
    const int clipBottom = clip->mapTo(clip->window(), QPoint(0, clip->height())).y();
    QVERIFY2(labelBottom <= clipBottom, qPrintable(QStringLiteral("%1 > %2").arg(labelBottom).arg(clipBottom)));
    // The buttons stay inside the dialog.
    auto *download = dialog.findChild<QPushButton *>("downloadButton");
    QVERIFY(dialog.rect().contains(download->geometry()));
    dialog.hide();
}

void TestTrayMenu::closingUpdateByWindowSystem_data()
{
    QTest::addColumn<bool>("forced");
    QTest::addColumn<int>("loopResult");
    // 42: the loop still ran when the test ended it.
    QTest::newRow("forced: the program ends with 0") << true << 0;
    // For an optional update, the loop keeps running until the 1.5 s timer ends it with 42.
    QTest::newRow("optional: only the dialog goes") << false << 42;
}

void TestTrayMenu::closingUpdateByWindowSystem()
{
    QFETCH(bool, forced);
    QFETCH(int, loopResult);
    auto menu = makeMenu(forced ? parse(R"({"code":"SUCCESS","last_version":{"version_code":1093,"is_forced":true},
                                            "features":{"download_url":"http://dl.test/"}})")
                                : parse(R"({"code":"SUCCESS","last_version":{"version_code":1093},
                                            "features":{"download_url":"http://dl.test/"}})"));
    if (!menu)
        return;
    UpdateDialog *dialog = menu->updateDialog();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->isForced(), forced);
    // Another window stays open, so only the dialog can end the loop.
    QWidget other;
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    // As the window manager's close button asks it to.
    QTimer::singleShot(0, dialog, [dialog] { dialog->windowHandle()->close(); });
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    // Ends the loop with 42 if nothing else has ended it after 1.5 s.
    connect(&stillRunning, &QTimer::timeout, qApp, [] { QCoreApplication::exit(42); });
    stillRunning.start(1500);
    QCOMPARE(QApplication::exec(), loopResult);
    QVERIFY(!dialog->isVisible());
    // The other window still shows, so only the dialog's closing could have ended the loop.
    QVERIFY(other.isVisible());
}

void TestTrayMenu::standardDialogsSpeakChinese()
{
    // The toolkit's own buttons (message boxes, file and folder pickers).
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    // These texts come from the toolkit itself. They read in Chinese only when a translation for
    // them is installed in the application.
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    QCOMPARE(box.button(QDialogButtonBox::Save)->text(), QStringLiteral("保存"));
}

void TestTrayMenu::quitEndsLoop()
{
    auto menu = makeMenu();
    if (!menu)
        return;
    QAction *quit = menu->actions().last();
    QCOMPARE(quit->text(), QStringLiteral("退出"));
    // Queued, so the trigger fires inside exec below.
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // A hang ends with 99, which fails the comparison instead of blocking the run.
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);
    QCOMPARE(QApplication::exec(), 0);

    // The signal path main() uses ends it the same way.
    QTimer::singleShot(0, menu.get(), &TrayMenu::quitApplication);
    // Restarted, since the single-shot watchdog stopped when the first loop ended.
    watchdog.start(20000);
    QCOMPARE(QApplication::exec(), 0);
}

void TestTrayMenu::about()
{
    auto menu = makeMenu();
    if (!menu)
        return;
    // The menu holds an about dialog from the start, still hidden.
    AboutDialog *about = menu->aboutDialog();
    QVERIFY(about && !about->isVisible());

    const QString savedVersion = global_app_version;
    // Restored right after the trigger, before any check that could return early.
    global_app_version = QStringLiteral("7.7.7");
    menu->actions().at(5)->trigger();
    global_app_version = savedVersion;
    QVERIFY(about->isVisible());
    QCOMPARE(about->findChild<QLabel *>("versionLabel")->text(), QStringLiteral("当前版本 7.7.7 正式版"));

    // A second "关于" while it is open changes nothing.
    menu->actions().at(5)->trigger();
    QCOMPARE(about->findChild<QLabel *>("versionLabel")->text(), QStringLiteral("当前版本 7.7.7 正式版"));
    QCOMPARE(menu->aboutDialog(), about);
    // Closed so the next case starts without it.
    about->accept();
}

// Creates the application and runs the cases in TestTrayMenu; initTestCase then sets it up as the
// program does.
QTEST_MAIN(TestTrayMenu)
#include "tst_traymenu.moc"
