// Who may read the task store, the log and the settings: the real program makes its
// folders for their owner only and its files readable by no one else, and
// tightens the ones an earlier start left open.
#include "programrun.h"
#include "standinprocess.h"

#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

namespace {

QString quenloraFolder()
{
    return QDir::homePath() + "/Documents/Quenlora";
}

// The permission bits of path, or -1 when it is not there.
int modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// The settings store (the users' visit histories among them).
QString settingsFile()
{
    return QSettings(QStringLiteral("morvast"), QStringLiteral("quenlora_pc")).fileName();
}

QString octal(int mode)
{
    return mode < 0 ? QStringLiteral("missing") : QString::number(mode, 8);
}

bool makeWithMode(const QString &path, int mode, bool folder)
{
    if (folder ? !QDir().mkpath(path) : !QFile(path).open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

} // namespace

class TestStoreModes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void onlyTheOwnerReads_data();
    void onlyTheOwnerReads();

private:
    StandinProcess m_standin;
};

void TestStoreModes::initTestCase()
{
    QVERIFY(QFile::exists(ProgramRun::defaultProgram()));
    QVERIFY(m_standin.start());
}

void TestStoreModes::onlyTheOwnerReads_data()
{
    QTest::addColumn<bool>("earlier");
    QTest::newRow("first start") << false;
    QTest::newRow("files of an earlier start, 755 and 644") << true;
}

void TestStoreModes::onlyTheOwnerReads()
{
    QFETCH(bool, earlier);
    const QString folder = quenloraFolder();
    QVERIFY(QDir(folder).removeRecursively());
    if (earlier) {
        for (const QString &sub : {QString(), QStringLiteral("/log"), QStringLiteral("/report")})
            QVERIFY(makeWithMode(folder + sub, 0755, true));
        // An empty file is an empty store to SQLite.
        for (const QString &file : {QStringLiteral("/pool.db"), QStringLiteral("/log/log.txt"), QStringLiteral("/log/old.txt")})
            QVERIFY(makeWithMode(folder + file, 0644, false));
        QVERIFY(makeWithMode(QFileInfo(settingsFile()).absolutePath(), 0755, true));
        QVERIFY(makeWithMode(settingsFile(), 0644, false));
    } else {
        QFile::remove(settingsFile());
    }

    ProgramRun run(m_standin);
    run.start();
    QVERIFY2(run.waitForOutput("DownloadManage Database opened successfully"), qPrintable(run.output().right(2000)));
    QVERIFY2(run.waitForOutput("localServer applicationName="), qPrintable(run.output().right(2000)));
    {
        // A second start hands over and writes its lines to the log file.
        ProgramRun second(m_standin);
        second.start({"mode-check"});
        second.finish();
    }
    QCOMPARE(run.quit(), 0);

    const QList<QPair<QString, int>> expected{
        {"", 0700}, {"/log", 0700}, {"/report", 0700}, {"/pool.db", 0600}, {"/log/log.txt", 0600}};
    for (const auto &[name, mode] : expected)
        QVERIFY2(modeOf(folder + name) == mode, qPrintable(name + " is " + octal(modeOf(folder + name))));
    if (earlier)
        QCOMPARE(octal(modeOf(folder + "/log/old.txt")), octal(0600));
    QCOMPARE(octal(modeOf(settingsFile())), octal(0600));
    QCOMPARE(octal(modeOf(QFileInfo(settingsFile()).absolutePath())), octal(0700));
    {
        // Settings are written by replacing the file: the mode stays.
        QSettings settings(QStringLiteral("morvast"), QStringLiteral("quenlora_pc"));
        settings.setValue(QStringLiteral("mode-check"), 1);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    QVERIFY(QFileInfo(settingsFile()).size() > 0);
    QCOMPARE(octal(modeOf(settingsFile())), octal(0600));
    // Whatever else SQLite left beside the store.
    for (const QString &name : QDir(folder).entryList({"pool.db*"}, QDir::Files))
        QVERIFY2(modeOf(folder + "/" + name) == 0600, qPrintable(name + " is " + octal(modeOf(folder + "/" + name))));
}

QTEST_GUILESS_MAIN(TestStoreModes)
#include "tst_storemodes.moc"
