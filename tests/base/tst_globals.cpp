#include "globals.h"

#include <QtTest>

class TestGlobals : public QObject
{
    Q_OBJECT
private slots:
    void initialValues_data();
    void initialValues();
    void rebuiltValues_data();
    void rebuiltValues();
};

namespace {
struct Snapshot
{
    const char *name;
    const QString *value;
};
const Snapshot kGlobals[] = {
    {"global_url_usercenter", &global_url_usercenter},
    {"global_url_usercenter_svip", &global_url_usercenter_svip},
    {"global_url_feedback", &global_url_feedback},
    {"global_url_browser", &global_url_browser},
    {"global_url_trans", &global_url_trans},
    {"global_url_index", &global_url_index},
    {"global_url_browser_search", &global_url_browser_search},
    {"Quenlora_website", &Quenlora_website},
    {"global_url_clip", &global_url_clip},
    {"global_url_alert178", &global_url_alert178},
    {"global_app_version", &global_app_version},
    {"global_build_tag", &global_build_tag},
    {"global_device_id", &global_device_id},
    {"global_phone", &global_phone},
    {"global_channel", &global_channel},
    {"log_file_name", &log_file_name},
};

QString valueOf(const QString &name)
{
    for (const Snapshot &s : kGlobals)
        if (name == QLatin1String(s.name))
            return *s.value;
    return QStringLiteral("<unknown global>");
}
} // namespace

// Before the main window sets the site base, the routes are bare paths.
void TestGlobals::initialValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    const QString official = qEnvironmentVariable("QUENLORA_OFFICIAL_URL", "http://www.quenlora.com/");
    QTest::newRow("usercenter") << "global_url_usercenter" << "/#/usercneter";
    QTest::newRow("usercenter svip") << "global_url_usercenter_svip" << "/#/usercneter/?switch=svip";
    QTest::newRow("feedback") << "global_url_feedback" << "/#/others/feedback";
    QTest::newRow("browser") << "global_url_browser" << "/#/browser";
    QTest::newRow("trans") << "global_url_trans" << "/#/trans";
    QTest::newRow("index") << "global_url_index" << "/#/index";
    QTest::newRow("search") << "global_url_browser_search" << "/#/browser/browser?str=";
    QTest::newRow("website") << "Quenlora_website" << "/?website=248&item=1705395688&client=pc&t=20251024";
    QTest::newRow("clip") << "global_url_clip" << "/?clip=248&item=1705395688&client=pc&t=20251024";
    QTest::newRow("alert178") << "global_url_alert178" << official + "alert178";
    QTest::newRow("version") << "global_app_version" << "1.9.2";
    QTest::newRow("build tag") << "global_build_tag" << "20251024";
    QTest::newRow("device id") << "global_device_id" << "00000000-0000-0000-0000-000000000000";
    QTest::newRow("phone") << "global_phone" << "";
    QTest::newRow("channel") << "global_channel" << "";
    QTest::newRow("log file") << "log_file_name" << "log.txt";
}

void TestGlobals::initialValues()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(valueOf(name), expected);
    QCOMPARE(Version_Code, 1092);
    QVERIFY(Quenlora_url.isEmpty());
    QVERIFY(global_official_url.startsWith("http://") && global_official_url.endsWith('/'));
    QVERIFY(global_playlist_free.endsWith("/cloud/2025/121/free_img.png"));
    QVERIFY(global_playlist_svip.endsWith("/cloud/2025/122/supreme_img.png"));
    QVERIFY(global_playlist_free.startsWith("https://") || !qEnvironmentVariableIsEmpty("QUENLORA_IMAGE_URL"));
}

// The main window sets the official address from the web-client answer and
// the site base from it, then rebuilds.
void TestGlobals::rebuiltValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    const QString base = "http://site.test/qt170";
    QTest::newRow("usercenter") << "global_url_usercenter" << base + "/#/usercneter";
    QTest::newRow("usercenter svip") << "global_url_usercenter_svip" << base + "/#/usercneter/?switch=svip";
    QTest::newRow("feedback") << "global_url_feedback" << base + "/#/others/feedback";
    QTest::newRow("browser") << "global_url_browser" << base + "/#/browser";
    QTest::newRow("trans") << "global_url_trans" << base + "/#/trans";
    QTest::newRow("index") << "global_url_index" << base + "/#/index";
    QTest::newRow("search") << "global_url_browser_search" << base + "/#/browser/browser?str=";
    QTest::newRow("website") << "Quenlora_website" << base + "/?website=248&item=1705395688&client=pc&t=20251024";
    QTest::newRow("clip") << "global_url_clip" << base + "/?clip=248&item=1705395688&client=pc&t=20251024";
    // Built from the official address, never from the site base.
    QTest::newRow("alert178") << "global_url_alert178" << "http://site.test/alert178";
}

void TestGlobals::rebuiltValues()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const QString savedOfficial = global_official_url;
    global_official_url = "http://site.test/";
    Quenlora_url = global_official_url + "qt170";
    rebuildUrlTable();
    const QString actual = valueOf(name);
    Quenlora_url.clear();
    global_official_url = savedOfficial;
    rebuildUrlTable();
    QCOMPARE(actual, expected);
}

QTEST_GUILESS_MAIN(TestGlobals)
#include "tst_globals.moc"
