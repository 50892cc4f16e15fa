// Runs the real program: single instance, second-start message, log file,
// install channel. Every run shares this test's private HOME.
#include "programrun.h"
#include "standinprocess.h"

#include <QLocalSocket>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

const QString kProgram = ProgramRun::defaultProgram();

QString debugText(const QByteArray &bytes)
{
    // Lines from outside input stop at 512 characters and tell the length.
    const QString whole = QString::fromUtf8(bytes);
    if (bytes.size() > 512)
        return "rcv_data: " + whole.left(512) + QString::fromUtf8("…(%1 characters)").arg(whole.size());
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

// The local socket the program serves, as its ready line names it.
QString socketPath(const QString &output)
{
    const QRegularExpression line(QStringLiteral("localServer applicationName= \"([^\"]+)\""));
    return line.match(output).captured(1);
}

QString ipcsOutput(const QStringList &arguments)
{
    QProcess ipcs;
    ipcs.start(QStringLiteral("ipcs"), arguments);
    return ipcs.waitForFinished(10000) ? QString::fromLocal8Bit(ipcs.readAllStandardOutput()) : QString();
}

// The creators of the System V shared-memory segments with a key that exist
// now. Segments without one (IPC_PRIVATE) are the X connection's images,
// which the X server releases on its own time.
QList<qint64> keyedSharedMemoryCreators()
{
    // key, shmid, owner, perms, bytes, nattch
    QSet<QString> keyed;
    const QRegularExpression segment(QStringLiteral("^(0x[0-9a-f]+)\\s+(\\d+)\\s"), QRegularExpression::MultilineOption);
    for (auto it = segment.globalMatch(ipcsOutput({QStringLiteral("-m")})); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1).toULongLong(nullptr, 16) != 0)
            keyed.insert(m.captured(2));
    }
    // shmid, owner, cpid, lpid
    QList<qint64> creators;
    const QRegularExpression row(QStringLiteral("^\\s*(\\d+)\\s+\\S+\\s+(\\d+)\\s+\\d+\\s*$"),
                                 QRegularExpression::MultilineOption);
    for (auto it = row.globalMatch(ipcsOutput({QStringLiteral("-m"), QStringLiteral("-p")})); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (keyed.contains(m.captured(1)))
            creators << m.captured(2).toLongLong();
    }
    return creators;
}

} // namespace

class TestProcessEntry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void secondStartDeliversArgument_data();
    void secondStartDeliversArgument();
    void secondStartThatCannotHandOver();
    void secondStartWithoutServer();
    void secondStartGivesUpOnAStoppedInstance();
    void startWithNoInstanceRunningBecomesFirst();
    void killedInstanceDoesNotLockOut();
    void startRightAfterKillRuns();
    void channel_data();
    void channel();
    void quitsOnSigterm();
    void secondStartFromAnotherTmpdir_data();
    void secondStartFromAnotherTmpdir();
    void quitDuringSiteWait_data();
    void quitDuringSiteWait();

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
    // Only the second instance writes the log file: its hand-over line,
    // which tells the size, never the argument.
    QCOMPARE(readLog(), QStringLiteral("Debug: handOverToRunningInstance %1 bytes taken by the running instance\n")
                            .arg(expected.size())
                            .toUtf8());
}

// Another program holds as many idle connections to the running instance's
// socket as it serves at once: a second start cannot hand over, and says so.
void TestProcessEntry::secondStartThatCannotHandOver()
{
    m_first = std::make_unique<ProgramRun>(m_standin);
    m_first->start();
    QVERIFY2(m_first->waitForOutput(kReady), qPrintable(m_first->output()));
    const QString socketName = socketPath(m_first->output());
    std::vector<std::unique_ptr<QLocalSocket>> holders;
    for (int i = 0; i < 16; ++i) {
        holders.push_back(std::make_unique<QLocalSocket>());
        holders.back()->connectToServer(socketName);
        QVERIFY(holders.back()->waitForConnected(10000));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_first->output().count("localServer do"), 16, 30000);
    QFile::remove(logFile());

    ProgramRun second(m_standin);
    second.start({"magnet:?xt=urn:btih:ABCdef0123"});
    QCOMPARE(second.finish(), 1);

    // One line with the reason, on stderr and in the log; none empty.
    const QString reason = QStringLiteral("The running instance did not take this start's input: ");
    QCOMPARE(second.output().count(reason), 1);
    const QStringList logLines = QString::fromUtf8(readLog()).split('\n');
    QCOMPARE(logLines.size(), 2);
    QVERIFY2(logLines.at(0).startsWith("Warning: " + reason), qPrintable(logLines.at(0)));
    QCOMPARE(logLines.at(1), QString());
    QVERIFY2(!readLog().contains("btih"), readLog().constData());

    // Once a holder lets go (the instance sees it soon), a second start is
    // taken again.
    holders.front()->disconnectFromServer();
    holders.erase(holders.begin());
    QFile::remove(logFile());
    bool taken = false;
    for (int attempt = 0; attempt < 20 && !taken; ++attempt) {
        ProgramRun again(m_standin);
        again.start({"after-a-holder-left"});
        QCOMPARE(again.finish(), 1);
        taken = !again.output().contains(reason);
        if (!taken)
            QTest::qWait(250);
    }
    QVERIFY(taken);
    QVERIFY2(m_first->waitForOutput(debugText("after-a-holder-left")), qPrintable(m_first->output().right(500)));
}

// The running instance holds the lock but its socket is gone: the second
// start keeps trying for the 30 s it waits for a connection, then says so.
void TestProcessEntry::secondStartWithoutServer()
{
    m_first = std::make_unique<ProgramRun>(m_standin);
    m_first->start();
    QVERIFY2(m_first->waitForOutput(kReady), qPrintable(m_first->output()));
    QVERIFY(QFile::remove(socketPath(m_first->output())));
    QFile::remove(logFile());

    ProgramRun second(m_standin);
    second.start({"magnet:?xt=urn:btih:ABCdef0123"});
    QCOMPARE(second.finish(90000), 1);
    const QString line = QStringLiteral("The running instance did not take this start's input: no connection within 30 s");
    QCOMPARE(second.output().count(line), 1);
    const QStringList logLines = QString::fromUtf8(readLog()).split('\n');
    QCOMPARE(logLines.size(), 2);
    QVERIFY2(logLines.at(0).startsWith("Warning: " + line), qPrintable(logLines.at(0)));
}

// The running instance is stopped: the second start's connection and message
// wait unread. It gives up, says why and exits; the instance, woken, does not
// act on that input, and takes the next start's.
void TestProcessEntry::secondStartGivesUpOnAStoppedInstance()
{
    m_first = std::make_unique<ProgramRun>(m_standin);
    m_first->start();
    QVERIFY2(m_first->waitForOutput(kReady), qPrintable(m_first->output()));
    QFile::remove(logFile());

    const pid_t first = pid_t(m_first->pid());
    QCOMPARE(::kill(first, SIGSTOP), 0);
    ProgramRun second(m_standin);
    second.start({"magnet:?xt=urn:btih:given-up-input"});
    const int code = second.finish(90000);
    QCOMPARE(::kill(first, SIGCONT), 0);
    QCOMPARE(code, 1);
    const QString line =
        QStringLiteral("The running instance did not take this start's input: no confirmation within 30 s");
    QVERIFY2(second.output().count(line) == 1, qPrintable(second.output()));
    const QStringList logLines = QString::fromUtf8(readLog()).split('\n');
    QCOMPARE(logLines.size(), 2);
    QVERIFY2(logLines.at(0).startsWith("Warning: " + line), qPrintable(logLines.at(0)));

    QVERIFY2(m_first->waitForOutput("the second start gave up waiting for this instance"),
             qPrintable(m_first->output().right(1000)));
    ProgramRun again(m_standin);
    again.start({"after-the-wake"});
    QCOMPARE(again.finish(), 1);
    QVERIFY2(m_first->waitForOutput(debugText("after-the-wake")), qPrintable(m_first->output().right(1000)));
    QVERIFY2(!m_first->output().contains("given-up-input"), qPrintable(m_first->output().right(1000)));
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
    // The lock and the socket file of the killed instance are still there;
    // the next start must take over instead of handing off to nobody.
    m_first = std::make_unique<ProgramRun>(m_standin);
    m_first->start();
    QVERIFY2(m_first->waitForOutput(kReady), qPrintable(m_first->output()));

    ProgramRun second(m_standin);
    second.start({"after-crash"});
    QCOMPARE(second.finish(), 1);
    QVERIFY(m_first->waitForOutput(debugText("after-crash")));
}

// Killed with SIGKILL and started again at once, twenty times: each start
// becomes the running instance, the last one quits cleanly, and no instance
// leaves a shared-memory segment behind.
void TestProcessEntry::startRightAfterKillRuns()
{
    QList<qint64> pids;
    auto running = std::make_unique<ProgramRun>(m_standin);
    running->start();
    QVERIFY2(running->waitForOutput(kReady), qPrintable(running->output()));
    for (int round = 1; round <= 20; ++round) {
        const qint64 killed = running->pid();
        pids << killed;
        running->signal(SIGKILL);
        QCOMPARE(running->finish(), -1);
        QVERIFY2(!keyedSharedMemoryCreators().contains(killed), qPrintable(QString("round %1").arg(round)));

        running = std::make_unique<ProgramRun>(m_standin);
        running->start();
        QVERIFY2(running->waitForOutput(kReady),
                 qPrintable(QString("round %1: %2").arg(round).arg(running->output().right(800))));
    }
    pids << running->pid();
    QCOMPARE(running->quit(), 0);
    const QList<qint64> creators = keyedSharedMemoryCreators();
    for (qint64 pid : std::as_const(pids))
        QVERIFY2(!creators.contains(pid), qPrintable(QString::number(pid)));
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
    const QString socket = socketPath(m_first->output());
    QVERIFY(QFileInfo(socket).exists());
    m_first->signal(SIGTERM);
    QCOMPARE(m_first->finish(), 0);
    QVERIFY(m_first->output().contains("MainWindow::~MainWindow()"));
    // A clean exit leaves neither the socket's file nor the lock behind.
    QVERIFY(!QFileInfo(socket).exists());
    QVERIFY(!QFileInfo(socket + ".lock").exists());

    // The key is free again: the next start is a first instance.
    m_first = std::make_unique<ProgramRun>(m_standin);
    m_first->start();
    QVERIFY(m_first->waitForOutput(kReady));
}

void TestProcessEntry::secondStartFromAnotherTmpdir_data()
{
    QTest::addColumn<bool>("runtimeFolder");
    QTest::newRow("session runtime folder") << true;
    QTest::newRow("no runtime folder") << false;
}

void TestProcessEntry::secondStartFromAnotherTmpdir()
{
    QFETCH(bool, runtimeFolder);
    QTemporaryDir firstTmp;
    QTemporaryDir secondTmp;
    const QString folder = runtimeFolder ? qEnvironmentVariable("XDG_RUNTIME_DIR")
                                         : QStringLiteral("/tmp/quenlora-%1").arg(::getuid());
    QVERIFY(!folder.isEmpty());
    const QString runtime = runtimeFolder ? QStringLiteral("XDG_RUNTIME_DIR=") + folder
                                          : QStringLiteral("XDG_RUNTIME_DIR");

    ProgramRun::Options options;
    options.environment = {"TMPDIR=" + firstTmp.path(), runtime};
    m_first = std::make_unique<ProgramRun>(m_standin, options);
    m_first->start();
    QVERIFY2(m_first->waitForOutput(kReady), qPrintable(m_first->output()));
    const QString socket = socketPath(m_first->output());
    QCOMPARE(QFileInfo(socket).absolutePath(), folder);

    // Started from another shell, with another temporary folder.
    options.environment = {"TMPDIR=" + secondTmp.path(), runtime};
    ProgramRun second(m_standin, options);
    second.start({"from-another-tmpdir"});
    QCOMPARE(second.finish(), 1);
    QVERIFY2(m_first->waitForOutput(debugText("from-another-tmpdir")), qPrintable(second.output()));

    QCOMPARE(m_first->quit(), 0);
    QVERIFY(!QFileInfo(socket).exists());
}

void TestProcessEntry::quitDuringSiteWait_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestProcessEntry::quitDuringSiteWait()
{
    QFETCH(int, sig);
    // The site configuration never comes (within the test).
    QVERIFY(m_standin.setScenario("global/get_pc_web", QJsonObject{{"hang", 60}}));
    m_first = std::make_unique<ProgramRun>(m_standin);
    m_first->start();
    const bool waiting = m_first->waitForOutput("get_pc_web jsonSendString:");
    QElapsedTimer clock;
    clock.start();
    m_first->signal(sig);
    const int status = m_first->finish(20000);
    const qint64 took = clock.elapsed();
    QVERIFY(m_standin.clearScenario("global/get_pc_web"));
    QVERIFY2(waiting, qPrintable(m_first->output()));

    QCOMPARE(status, 0);
    QVERIFY2(took < 1000, qPrintable(QString::number(took) + " ms"));
    // In order: the shut-down report is answered before the objects go.
    const QString out = m_first->output();
    QVERIFY(out.indexOf("MainWindow::~MainWindow()") > 0);
    QVERIFY(out.indexOf("crush_report false Response Data:") > out.indexOf("MainWindow::~MainWindow()"));
    QVERIFY(out.indexOf("delete m_requset") > out.indexOf("crush_report false Response Data:"));
    // Nothing was built after the wait.
    QVERIFY(!out.contains("MainWindow  Quenlora_url="));
}

QTEST_GUILESS_MAIN(TestProcessEntry)
#include "tst_processentry.moc"
