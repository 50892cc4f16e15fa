// The web-channel test window with its local test page.
#include "channelwidget.h"
#include "core.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTextEdit>
#include <QWebEngineView>
#include <QtTest>

class TestChannelWidget : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void loadsLocalPageAndRelays();
    void pageItLeadsToReachesNoCore();
};

void TestChannelWidget::initTestCase()
{
    // The program finds its test page relative to its working directory.
    QVERIFY(QDir::setCurrent(QStringLiteral(QUENLORA_BINARY_DIR)));
    // The test page must already sit in the build directory, so a missing file fails here rather
    // than as a blank load later.
    QVERIFY(QFile::exists("web2/webClient.html"));
}

void TestChannelWidget::loadsLocalPageAndRelays()
{
    // The URL resolves against the working directory, so it depends on the directory set in
    // initTestCase.
    const QUrl url = ChannelWidget::testPageUrl();
    QVERIFY(url.isLocalFile());
    QCOMPARE(url.toLocalFile(), QDir(QStringLiteral(QUENLORA_BINARY_DIR)).absoluteFilePath("web2/webClient.html"));

    ChannelWidget window;
    QCOMPARE(window.windowTitle(), QString("qtwebchannel - V1.6"));
    auto *view = window.findChild<QWebEngineView *>("webEngineView");
    QVERIFY(view);
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    window.show();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(view->url(), url);

    // The page joins the channel and its "send" goes through Core to the window.
    auto *text = window.findChild<QTextEdit *>("textEdit");
    bool ready = false;
    // runJavaScript answers asynchronously, so each poll asks again and tests the value left by an
    // earlier answer, until the page's core object exists.
    QTRY_VERIFY_WITH_TIMEOUT((view->page()->runJavaScript("core !== null", [&](const QVariant &v) { ready = v.toBool(); }),
                              ready),
                             20000);
    view->page()->runJavaScript("send('on_toQtString', 'from the test page')");
    // The window writes a full-width colon, so the expected text is built with fromUtf8 to match
    // it byte for byte.
    QTRY_VERIFY_WITH_TIMEOUT(text->toPlainText().contains(QString::fromUtf8("QString：from the test page")), 10000);

    emit Core::instance()->toQtBool(true);
    // There is no wait here, so the window must write the line while the signal is being emitted.
    QVERIFY(text->toPlainText().contains(QString::fromUtf8("Bool：true")));

    // The first bool sent is false, the next true.
    QSignalSpy bools(Core::instance(), &Core::toWebBool);
    window.findChild<QPushButton *>("but_bool")->click();
    window.findChild<QPushButton *>("but_bool")->click();
    // Both clicks emit at once, so the spy holds two entries without waiting.
    QCOMPARE(bools.size(), 2);
    QCOMPARE(bools.at(0).at(0).toBool(), false);
    QCOMPARE(bools.at(1).at(0).toBool(), true);
    QVERIFY(text->toPlainText().contains(QString::fromUtf8("send：false")));

    QSignalSpy arrays(Core::instance(), &Core::toWebJsonArray);
    window.findChild<QPushButton *>("but_array")->click();
    QCOMPARE(arrays.size(), 1);
    const QJsonArray sent = arrays.at(0).at(0).toJsonArray();
    QCOMPARE(sent.size(), 3);
    // The first number lies in [0, 20), and the other two are derived from it. For example, 8
    // gives 0.8 and the text "0.4".
    QVERIFY(sent.at(0).toDouble() >= 0 && sent.at(0).toDouble() < 20);
    QCOMPARE(sent.at(1).toDouble(), sent.at(0).toDouble() / 10);
    QCOMPARE(sent.at(2).toString(), QString::number(sent.at(0).toDouble() / 20));
}

// The test page's links lead anywhere; only the test page itself gets Core.
void TestChannelWidget::pageItLeadsToReachesNoCore()
{
    // The temporary directory and the page inside it are removed when the test returns, and the
    // page sits apart from the test page's directory.
    QTemporaryDir dir;
    QFile other(dir.filePath("other.html"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("<html><body>another page</body></html>");
    other.close();
    // The channel message names the slot by its meta-object index, so the index must exist for the
    // message to mean anything.
    const int method = Core::staticMetaObject.indexOfSlot("on_toQtString(QString)");
    QVERIFY(method >= 0);
    // The message the channel's script would send, straight to the transport.
    const QString send = QStringLiteral("for (let i = 0; i < 50; ++i) if (window.qt && qt.webChannelTransport)"
                                        " qt.webChannelTransport.send(JSON.stringify({type: 6, object: 'CoreId',"
                                        " method: %1, args: [location.href], id: 900 + i}))")
                             .arg(method);

    ChannelWidget window;
    auto *view = window.findChild<QWebEngineView *>("webEngineView");
    QVERIFY(view);
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    window.show();
    QVERIFY(finished.wait(20000));
    // The spy starts after the first load, so only calls made from later pages are counted.
    QSignalSpy strings(Core::instance(), &Core::toQtString);

    finished.clear();
    view->setUrl(QUrl::fromLocalFile(other.fileName()));
    QVERIFY(finished.wait(20000));
    // Ten rounds of fifty messages each, with pauses between them and a last half second, give the
    // transport time to deliver anything it would accept.
    for (int round = 0; round < 10; ++round) {
        view->page()->runJavaScript(send);
        QTest::qWait(50);
    }
    QTest::qWait(500);
    QCOMPARE(strings.size(), 0);

    // Back on the test page the same message is served.
    finished.clear();
    view->setUrl(ChannelWidget::testPageUrl());
    // Each poll sends again, because the channel may not be ready right after the load.
    QTRY_VERIFY_WITH_TIMEOUT((view->page()->runJavaScript(send), !strings.isEmpty()), 20000);
    // The argument is the sender's location.href, which shows that the call came from the test
    // page itself.
    QVERIFY(strings.first().first().toString().startsWith(ChannelWidget::testPageUrl().toString()));
}

// The moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestChannelWidget)
#include "tst_channelwidget.moc"
