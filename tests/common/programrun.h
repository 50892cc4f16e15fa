#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class StandinProcess;

// One run of the real program (build/quenlora) against a stand-in, with its
// stderr collected. Kills the program on destruction if it still runs.
class ProgramRun
{
public:
    struct Options
    {
        QString program;     // empty: the program of this build
        QString officialUrl; // empty: the stand-in's base address
        quint16 wsPort = 0;  // 0: the program picks a free one
        // Keep this process's own event loop going while waiting for output
        // (for tests that talk to the program over sockets or the clipboard).
        bool spinEventLoop = false;
        // Changes to the inherited environment: "NAME=value" sets, "NAME" removes.
        QStringList environment;
    };

    explicit ProgramRun(const StandinProcess &standin);
    ProgramRun(const StandinProcess &standin, const Options &options);
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    static QString defaultProgram();
    // A line as the program's qDebug() << label << value prints it.
    static QString debugLine(const char *label, const QString &value);

    void start(const QStringList &arguments = {});
    qint64 pid() const { return m_process.processId(); }
    quint16 wsPort() const { return m_wsPort; }
    QProcessEnvironment environment() const { return m_process.processEnvironment(); }

    // All stderr so far.
    QString output();
    // The last lines of it, whole, for a failure message.
    QString lastLines(int count = 40);
    // For a failure: prints the output's last lines (a test's failure
    // message is cut at 1 KB) and gives a short text with the exit status.
    QString exitReport(int status, int lines = 40);
    bool waitForOutput(const QString &text, int timeoutMs = 60000);

    void signal(int sig);
    // Waits for the end and gives the exit code (-1 on a crash or time-out).
    int finish(int timeoutMs = 60000);
    // SIGTERM, then finish().
    int quit(int timeoutMs = 60000);

private:
    QString m_program;
    quint16 m_wsPort;
    bool m_spinEventLoop;
    QProcess m_process;
    QString m_output;
};
