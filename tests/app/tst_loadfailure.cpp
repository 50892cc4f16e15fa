// A site address that does not answer: the page fails to load, and the
// loading animation goes so that the error page is seen.
#include "dlmtestmain.h"
#include "globals.h"
#include "mainwindow.h"
#include "records.h"
#include "standinprocess.h"

#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>


class TestLoadFailure : public QObject
{
    Q_OBJECT
private slots:
    void deadSiteAddressRemovesAnimation();
};

void TestLoadFailure::deadSiteAddressRemovesAnimation()
{
    StandinProcess standin;
    QVERIFY(standin.start());
    // No site address from the service, and nothing listens at the built-in one.
    QVERIFY(standin.setScenario("global/get_pc_web", QJsonObject{{"http_status", 500}}));
    quint16 deadPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        deadPort = probe.serverPort();
    }
    global_api_url = standin.url("/web_api/");
    global_stats_url = standin.url("/access_data/");
    global_official_url = QStringLiteral("http://127.0.0.1:%1/").arg(deadPort);
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Quenlora");
    QSettings(Settings_Organization, Settings_Application).setValue("isfirstinstall", "false");

    MainWindow window;
    window.show();
    QLabel *loading = nullptr;
    for (QLabel *label : window.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->movie())
            loading = label;
    }
    QVERIFY(loading);
    QVERIFY(loading->isVisible());
    QCOMPARE(Quenlora_url, global_official_url + "qt170");

    QTRY_VERIFY_WITH_TIMEOUT(loading->isHidden(), 60000);
    QVERIFY(!loading->movie());
    // No address with "#" was reached: only the failure removed it.
    QVERIFY(!window.last_web_url.contains('#'));
}

DLM_TEST_MAIN(TestLoadFailure)
#include "tst_loadfailure.moc"
