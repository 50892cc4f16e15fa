// Runs the real program: single instance, second-start message, log file,
// install channel. Every run shares this test's private HOME.
#include "programrun.h"
#include "standinprocess.h"

#include <QtTest>

#include <csignal>

namespace {

const QString kProgram = ProgramRun::defaultProgram();

QString debugText(const QByteArray &bytes)
{
    QString text;
    QDebug(&text) << "rcv_data:" << bytes;
    return text.trimmed();
}

QString logFile()
{
    return QDir::homePath() + "/Documents/Quenlora/log/log.txt";
}

QByteArray readLog()
{
    QFile f(logFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const char kReady[] = "localServer applicationName=";

} // namespace

class TestProcessEntry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void secondStartDeliversArgument_data();
    void secondStartDeliversArgument();
    void startWithNoInstanceRunningBecomesFirst();
    void killedInstanceDoesNotLockOut();
    void channel_data();
    void channel();
    void quitsOnSigterm();

private:
    StandinProcess m_standin;
    std::unique_ptr<ProgramRun> m_first;
};

void TestProcessEntry::initTestCase()
{
    QVERIFY(QFile::exists(kProgram));
    QVERIFY(m_standin.start());
}

void TestProcessEntry::cleanup()
{
    m_first.reset();
}

void TestProcessEntry::secondStartDeliversArgument_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("no argument") << QStringList() << QByteArray("SHOW_WINDOW");
    QTest::newRow("empty argument") << QStringList{""} << QByteArray("SHOW_WINDOW");
    QTest::newRow("magnet") << QStringList{"magnet:?xt=urn:btih:ABCdef0123"} << QByteArray("magnet:?xt=urn:btih:ABCdef0123");
    QTest::newRow("only the first of two") << QStringList{"first", "second"} << QByteArray("first");
    // Long enough to need several writes and reads on the local socket.
    const QString longText = QString(40000, QChar(0x594E)) + "end";
    QTest::newRow("long non-ASCII") << QStringList{longText} << longText.toUtf8();
}

void TestProcessEntry::secondStartDeliversArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);

    m_first = std::make_unique<ProgramRun>(m_standin);
    m_first->start();
    QVERIFY2(m_first->waitForOutput(kReady), qPrintable(m_first->output()));
    QFile::remove(logFile());

    ProgramRun second(m_standin);
    second.start(arguments);
    QCOMPARE(second.finish(), 1);

    QVERIFY2(m_first->waitForOutput(debugText(expected)), qPrintable(m_first->output().right(500)));
    // Exactly one message, not fragments of it.
    QCOMPARE(m_first->output().count("rcv_data:"), 1);
    // Only the second instance writes the log file: its "written" line.
    QCOMPARE(readLog(), QByteArray("Debug: \n"));
}

void TestProcessEntry::startWithNoInstanceRunningBecomesFirst()
{
    // Nothing runs: this start becomes the first instance and keeps running;
    // no log file is written by it.
    m_first = std::make_unique<ProgramRun>(m_standin);
    QFile::remove(logFile());
    m_first->start({"ignored"});
    QVERIFY(m_first->waitForOutput(kReady));
    QVERIFY(!QFile::exists(logFile()) || readLog().isEmpty());
}

void TestProcessEntry::killedInstanceDoesNotLockOut()
{
    {
        ProgramRun doomed(m_standin);
        doomed.start();
        QVERIFY(doomed.waitForOutput(kReady));
        doomed.signal(SIGKILL);
        QCOMPARE(doomed.finish(), -1);
    }
    // The segment and the socket file of the killed instance are still there;
    // the next start must take over instead of handing off to nobody.
    m_first = std::make_unique<ProgramRun>(m_standin);
    m_first->start();
    QVERIFY2(m_first->waitForOutput(kReady), qPrintable(m_first->output()));

    ProgramRun second(m_standin);
    second.start({"after-crash"});
    QCOMPARE(second.finish(), 1);
    QVERIFY(m_first->waitForOutput(debugText("after-crash")));
}

void TestProcessEntry::channel_data()
{
    QTest::addColumn<QString>("configIni"); // null: no file
    QTest::addColumn<QString>("stored");    // null: no key in the settings store
    QTest::addColumn<QString>("expected");
    QTest::newRow("config.ini wins") << "[InstallSettings]\nChannel=abc\n" << "xyz" << "abc";
    QTest::newRow("empty key falls back") << "[InstallSettings]\nChannel=\n" << "xyz" << "xyz";
    QTest::newRow("missing key falls back") << "[Other]\nChannel=abc\n" << "xyz" << "xyz";
    QTest::newRow("no file falls back") << QString() << "xyz" << "xyz";
    QTest::newRow("neither") << QString() << QString() << "";
}

void TestProcessEntry::channel()
{
    QFETCH(QString, configIni);
    QFETCH(QString, stored);
    QFETCH(QString, expected);

    // config.ini is read beside the executable, so run a private copy.
    QTemporaryDir dir;
    const QString program = dir.filePath("quenlora");
    QVERIFY(QFile::copy(kProgram, program));
    if (!configIni.isNull()) {
        QFile ini(dir.filePath("config.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(configIni.toUtf8());
    }
    {
        QSettings settings("morvast", "quenlora_pc");
        if (stored.isNull())
            settings.remove("Channel");
        else
            settings.setValue("Channel", stored);
    }
    QFile::remove(logFile());

    ProgramRun::Options options;
    options.program = program;
    m_first = std::make_unique<ProgramRun>(m_standin, options);
    m_first->start();
    QVERIFY2(m_first->waitForOutput(ProgramRun::debugLine("main global_channel=", expected)),
             qPrintable(m_first->output()));
    if (configIni.isNull())
        QVERIFY(m_first->output().contains("Config file not found:"));
    // The first instance logs to stderr only.
    QVERIFY(readLog().isEmpty());
}

void TestProcessEntry::quitsOnSigterm()
{
    m_first = std::make_unique<ProgramRun>(m_standin);
    m_first->start();
    QVERIFY(m_first->waitForOutput(kReady));
    m_first->signal(SIGTERM);
    QCOMPARE(m_first->finish(), 0);
    QVERIFY(m_first->output().contains("MainWindow::~MainWindow()"));

    // The key is free again: the next start is a first instance.
    m_first = std::make_unique<ProgramRun>(m_standin);
    m_first->start();
    QVERIFY(m_first->waitForOutput(kReady));
}

QTEST_GUILESS_MAIN(TestProcessEntry)
#include "tst_processentry.moc"
