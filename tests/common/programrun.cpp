#include "programrun.h"

#include "standinprocess.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QTest>

#include <csignal>

ProgramRun::ProgramRun(const StandinProcess &standin)
    : ProgramRun(standin, Options())
{
}

ProgramRun::ProgramRun(const StandinProcess &standin, const Options &options)
    : m_program(options.program.isEmpty() ? defaultProgram() : options.program)
    , m_wsPort(options.wsPort)
    , m_spinEventLoop(options.spinEventLoop)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUENLORA_API_URL", standin.url("/web_api/"));
    env.insert("QUENLORA_STATS_URL", standin.url("/access_data/"));
    env.insert("QUENLORA_OFFICIAL_URL", options.officialUrl.isEmpty() ? standin.baseUrl() : options.officialUrl);
    env.insert("QUENLORA_IMAGE_URL", standin.baseUrl().chopped(1));
    env.insert("QUENLORA_WS_PORT", QString::number(m_wsPort));
    for (const QString &change : options.environment) {
        const qsizetype equals = change.indexOf('=');
        if (equals < 0)
            env.remove(change);
        else
            env.insert(change.left(equals), change.mid(equals + 1));
    }
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(QFileInfo(m_program).absolutePath());
}

ProgramRun::~ProgramRun()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ProgramRun::defaultProgram()
{
    return QStringLiteral(QUENLORA_BINARY_DIR "/quenlora");
}

QString ProgramRun::debugLine(const char *label, const QString &value)
{
    QString line;
    QDebug(&line) << label << value;
    return line.trimmed();
}

void ProgramRun::start(const QStringList &arguments)
{
    m_process.start(m_program, arguments);
}

QString ProgramRun::output()
{
    m_output += QString::fromUtf8(m_process.readAllStandardError());
    return m_output;
}

QString ProgramRun::lastLines(int count)
{
    const QStringList lines = output().split(QLatin1Char('\n'));
    return lines.mid(qMax(0, lines.size() - count)).join(QLatin1Char('\n'));
}

QString ProgramRun::exitReport(int status, int lines)
{
    const QString how = status == -1 ? QStringLiteral("crashed or still running") : QStringLiteral("exit status %1").arg(status);
    qInfo().noquote() << QStringLiteral("The program's last %1 log lines:\n").arg(lines) + lastLines(lines);
    return QStringLiteral("the program ended with %1; its last %2 log lines are printed above").arg(how).arg(lines);
}

bool ProgramRun::waitForOutput(const QString &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!output().contains(text)) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return output().contains(text);
        if (m_spinEventLoop)
            QTest::qWait(50);
        else
            m_process.waitForReadyRead(100);
    }
    return true;
}

void ProgramRun::signal(int sig)
{
    ::kill(pid_t(m_process.processId()), sig);
}

int ProgramRun::finish(int timeoutMs)
{
    const bool ended = m_process.waitForFinished(timeoutMs);
    output();
    if (!ended)
        return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

int ProgramRun::quit(int timeoutMs)
{
    signal(SIGTERM);
    return finish(timeoutMs);
}
