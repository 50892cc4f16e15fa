// The web-channel test window with its local test page.
#include "channelwidget.h"
#include "core.h"

#include <QPushButton>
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
};

void TestChannelWidget::initTestCase()
{
    // The program finds its test page relative to its working directory.
    QVERIFY(QDir::setCurrent(QStringLiteral(QUENLORA_BINARY_DIR)));
    QVERIFY(QFile::exists("web2/webClient.html"));
}

void TestChannelWidget::loadsLocalPageAndRelays()
{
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
    QTRY_VERIFY_WITH_TIMEOUT((view->page()->runJavaScript("core !== null", [&](const QVariant &v) { ready = v.toBool(); }),
                              ready),
                             20000);
    view->page()->runJavaScript("send('on_toQtString', 'from the test page')");
    QTRY_VERIFY_WITH_TIMEOUT(text->toPlainText().contains(QString::fromUtf8("QString：from the test page")), 10000);

    emit Core::instance()->toQtBool(true);
    QVERIFY(text->toPlainText().contains(QString::fromUtf8("Bool：true")));

    // The first bool sent is false, the next true.
    QSignalSpy bools(Core::instance(), &Core::toWebBool);
    window.findChild<QPushButton *>("but_bool")->click();
    window.findChild<QPushButton *>("but_bool")->click();
    QCOMPARE(bools.size(), 2);
    QCOMPARE(bools.at(0).at(0).toBool(), false);
    QCOMPARE(bools.at(1).at(0).toBool(), true);
    QVERIFY(text->toPlainText().contains(QString::fromUtf8("send：false")));

    QSignalSpy arrays(Core::instance(), &Core::toWebJsonArray);
    window.findChild<QPushButton *>("but_array")->click();
    QCOMPARE(arrays.size(), 1);
    const QJsonArray sent = arrays.at(0).at(0).toJsonArray();
    QCOMPARE(sent.size(), 3);
    QVERIFY(sent.at(0).toDouble() >= 0 && sent.at(0).toDouble() < 20);
    QCOMPARE(sent.at(1).toDouble(), sent.at(0).toDouble() / 10);
    QCOMPARE(sent.at(2).toString(), QString::number(sent.at(0).toDouble() / 20));
}

QTEST_MAIN(TestChannelWidget)
#include "tst_channelwidget.moc"
