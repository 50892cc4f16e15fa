// Reading the service's start-up answer: which members are taken, how odd
// types read, and the texts the update dialog shows.
#include "globals.h"
#include "updateinfo.h"

#include <QtTest>

class TestUpdateInfo : public QObject
{
    Q_OBJECT
private slots:
    void readsMembers_data();
    void readsMembers();
    void keepsWhatTheAnswerLeavesOut();
    void rejectsNonObjects_data();
    void rejectsNonObjects();
    void texts();
    void addresses();
};

// Each row pairs a raw answer with the members it should leave behind. The rows show that a member
// of the wrong JSON type reads as if it were absent. Notes fall back to defaultNotes() only when
// last_version is present. The rows also show that 1092 does not count as newer while 1093 and
// 2000 do.
void TestUpdateInfo::readsMembers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("versionCode");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("downloadUrl");
    QTest::addColumn<bool>("newer");

    QTest::newRow("newer") << R"({"code":"SUCCESS","last_version":{"version_code":1093,"app_version":"2.0",
        "is_forced":true,"update_notes":"n"},"features":{"download_url":"http://d/"}})"
                           << 1093 << true << "n" << "http://d/" << true;
    QTest::newRow("same version") << R"({"last_version":{"version_code":1092}})"
                                  << 1092 << false << UpdateInfo::defaultNotes() << "" << false;
    // A numeric string is not parsed, so versionCode stays 0 instead of becoming 1093.
    QTest::newRow("code as text") << R"({"last_version":{"version_code":"1093"}})"
                                  << 0 << false << UpdateInfo::defaultNotes() << "" << false;
    // A non-integral number is refused as a whole rather than truncated, so 1093.5 gives 0, not
    // 1093.
    QTest::newRow("code with fraction") << R"({"last_version":{"version_code":1093.5}})"
                                        << 0 << false << UpdateInfo::defaultNotes() << "" << false;
    // Only a JSON boolean sets forced; the number 1 leaves it false, while the code 2000 still
    // counts as newer.
    QTest::newRow("forced as number") << R"({"last_version":{"version_code":2000,"is_forced":1}})"
                                      << 2000 << false << UpdateInfo::defaultNotes() << "" << true;
    // An empty update_notes string counts as missing, so the default text is used.
    QTest::newRow("empty notes") << R"({"last_version":{"version_code":1093,"update_notes":""}})"
                                 << 1093 << false << UpdateInfo::defaultNotes() << "" << true;
    // No last_version object here, so notes stays empty instead of taking the default, and the
    // numeric download_url is dropped.
    QTest::newRow("download url not text") << R"({"features":{"download_url":5}})"
                                           << 0 << false << "" << "" << false;
    // A valid object with none of the expected members still reads successfully and changes
    // nothing.
    QTest::newRow("neither member") << R"({"code":"SUCCESS"})" << 0 << false << "" << "" << false;
}

void TestUpdateInfo::readsMembers()
{
    QFETCH(QString, answer);
    UpdateInfo info;
    // read() succeeds for every row, including those whose members have the wrong types; only
    // answers that are not JSON objects make it return false.
    QVERIFY(info.read(answer));
    QTEST(info.versionCode, "versionCode");
    QTEST(info.forced, "forced");
    QTEST(info.notes, "notes");
    QTEST(info.downloadUrl, "downloadUrl");
    QTEST(info.hasNewerVersion(), "newer");
}

// A second read overwrites only the members its answer carries. Here versionCode, versionName and
// notes survive even though the second answer has a last_version object. Unlike a fresh object in
// readsMembers, "old" is not replaced by the default notes.
void TestUpdateInfo::keepsWhatTheAnswerLeavesOut()
{
    UpdateInfo info;
    const QString first = R"({"last_version":{"version_code":1100,"app_version":"3.0","update_notes":"old"},
                          "features":{"web_url":"http://w/","member_center_url":"http://m/"}})";
    const QString second = R"({"last_version":{"is_forced":true},"features":{"download_url":"http://d/"}})";
    QVERIFY(info.read(first));
    QVERIFY(info.read(second));
    QCOMPARE(info.versionCode, 1100);
    QCOMPARE(info.versionName, QStringLiteral("3.0"));
    QCOMPARE(info.notes, QStringLiteral("old"));
    QVERIFY(info.forced);
    QCOMPARE(info.siteUrl, QStringLiteral("http://w/"));
    QCOMPARE(info.memberCenterUrl, QStringLiteral("http://m/"));
    QCOMPARE(info.downloadUrl, QStringLiteral("http://d/"));
}

void TestUpdateInfo::rejectsNonObjects_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("logsInvalid");
    QTest::newRow("not json") << "last_version: 1093" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("array") << R"([{"last_version":{"version_code":1093}}])" << false;
}

void TestUpdateInfo::rejectsNonObjects()
{
    QFETCH(QString, answer);
    QFETCH(bool, logsInvalid);
    if (logsInvalid)
        QTest::ignoreMessage(QtDebugMsg, "Invalid JSON");
    UpdateInfo info;
    // A preset value shows that a rejected answer leaves the object exactly as it was.
    info.versionCode = 7;
    QVERIFY(!info.read(answer));
    QCOMPARE(info.versionCode, 7);
    // No default notes are filled in on rejection.
    QVERIFY(info.notes.isEmpty());
}

void TestUpdateInfo::texts()
{
    UpdateInfo info;
    const QString answer = R"({"last_version":{"version_code":1093,"app_version":"2.0.1","update_notes":"修复"}})";
    QVERIFY(info.read(answer));
    // updateText() is laid out as the notes, a blank line, the new version name, then the running
    // build's version from global_app_version.
    QCOMPARE(info.updateText(), QStringLiteral("修复\n\n新版本: 2.0.1\n当前版本: ") + global_app_version);
    QCOMPARE(UpdateInfo::currentVersionText(),
             QStringLiteral("当前版本是最新版本，无需更新。\n版本号：") + global_app_version);
    // Four lines joined by '\n' with no trailing one. For example "a\nb\nc\nd" splits into 4, but
    // a trailing '\n' would add an empty fifth element.
    QCOMPARE(UpdateInfo::defaultNotes().split('\n').size(), 4);
    QVERIFY(!UpdateInfo::defaultNotes().endsWith('\n'));
}

void TestUpdateInfo::addresses()
{
    // Nothing here replaced the official site, so the global still holds the build's address.
    QCOMPARE(UpdateInfo::builtInSiteUrl(), global_official_url);
    // The member centre address is the site address with the fragment "#/usercneter" appended.
    QCOMPARE(UpdateInfo::builtInMemberCenterUrl(), global_official_url + "#/usercneter");

    UpdateInfo info;
    // Before any answer names a site, siteAddress() falls back to the built-in address.
    QCOMPARE(info.siteAddress(), global_official_url);
    const QString answer = R"({"features":{"web_url":"http://site.test/"}})";
    QVERIFY(info.read(answer));
    QCOMPARE(info.siteAddress(), QStringLiteral("http://site.test/"));
    // The answer gave only web_url, so the member centre still uses the built-in address rather
    // than one derived from the new site.
    QCOMPARE(info.memberCenterAddress(), global_official_url + "#/usercneter");
}

QTEST_GUILESS_MAIN(TestUpdateInfo)
#include "tst_updateinfo.moc"
