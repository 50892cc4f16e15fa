#include "startup.h"

#include "privatefiles.h"
#include "globals.h"
#include "localmessagereader.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocalSocket>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <QTranslator>

#include <cstdio>

namespace {
QString logFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Quenlora/log";
}

// Connects, writes the message and waits for the running instance to confirm
// it. The empty text when it did, else the reason.
QString deliver(const QString &serverName, const QByteArray &message, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const QString seconds = QString::number(timeoutMs / 1000);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(serverName, QIODevice::ReadWrite);
        if (socket.waitForConnected(int(qMax<qint64>(0, deadline.remainingTime()))))
            break;
        // The running instance listens only once its window is being built;
        // a start just before that finds no server yet.
        const QLocalSocket::LocalSocketError error = socket.error();
        if (deadline.hasExpired()
            || (error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError))
            return QStringLiteral("no connection within %1 s (%2)").arg(seconds, socket.errorString());
        socket.abort();
        QThread::msleep(100);
    }

    if (socket.write(message) != message.size())
        return QStringLiteral("writing failed (%1)").arg(socket.errorString());
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(qMax<qint64>(0, deadline.remainingTime())))) {
            if (socket.state() != QLocalSocket::ConnectedState)
                return QStringLiteral("the connection was closed before the message was out (%1)")
                    .arg(socket.errorString());
            return QStringLiteral("the message was not taken within %1 s").arg(seconds);
        }
    }
    // The instance answers once it has the whole message; a connection it
    // closes unanswered (it serves too many already) took nothing.
    while (socket.bytesAvailable() == 0) {
        if (socket.state() != QLocalSocket::ConnectedState)
            return QStringLiteral("it closed the connection without a confirmation "
                                  "(too many connections open to it, or it is quitting)");
        if (deadline.hasExpired())
            return QStringLiteral("no confirmation within %1 s").arg(seconds);
        socket.waitForReadyRead(int(qMax<qint64>(0, deadline.remainingTime())));
    }
    char answer = 0;
    socket.getChar(&answer);
    if (answer != LocalMessageReader::Confirmation) {
        socket.disconnectFromServer();
        return QStringLiteral("an unknown answer from the running instance");
    }
    // The instance acts on the message only once it is told that this start
    // still waited: one that gave up must not see its input acted on later.
    if (deadline.hasExpired()) {
        socket.abort();
        return QStringLiteral("no confirmation within %1 s").arg(seconds);
    }
    // What is still in this process's buffer when it goes never arrives.
    const QString unsent = QStringLiteral("the acknowledgement of its confirmation could not be sent (%1)");
    if (!socket.putChar(LocalMessageReader::Acknowledgement))
        return unsent.arg(socket.errorString());
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(qMax<qint64>(0, deadline.remainingTime()))))
            return unsent.arg(socket.errorString());
    }
    socket.disconnectFromServer();
    return QString();
}
} // namespace

QString logFilePath()
{
    return logFolder() + "/" + log_file_name;
}

void makePrivateFolders()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    PrivateFiles::makeFolder(documents + "/Quenlora");
    PrivateFiles::makeFolder(documents + "/Quenlora/report");
    if (QFileInfo::exists(logFolder())) {
        PrivateFiles::makeFolder(logFolder());
        PrivateFiles::tightenFilesIn(logFolder());
    }
    // The settings hold every user's visit history.
    const QString settings = QSettings(Settings_Organization, Settings_Application).fileName();
    PrivateFiles::makeFolder(QFileInfo(settings).absolutePath());
    PrivateFiles::makeFile(settings);
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    // A line of its kind alone tells nothing.
    if (msg.trimmed().isEmpty())
        return;
    const QString folder = logFolder();
    if (!QDir(folder).exists())
        PrivateFiles::makeFolder(folder);

    QFile file(logFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFile::ReadOwner | QFile::WriteOwner))
        return;

    QString line;
    switch (type) {
    case QtDebugMsg: line = QStringLiteral("Debug: %1").arg(msg); break;
    case QtInfoMsg: line = QStringLiteral("Info: %1").arg(msg); break;
    case QtWarningMsg: line = QStringLiteral("Warning: %1").arg(msg); break;
    case QtCriticalMsg: line = QStringLiteral("Critical: %1").arg(msg); break;
    case QtFatalMsg: line = QStringLiteral("Fatal: %1").arg(msg); break;
    }
    QTextStream out(&file);
    out << line << "\n";
    out.flush();
    file.close();
}

bool handOverToRunningInstance(const QString &serverName, const QString &argument, int timeoutMs)
{
    QByteArray message = argument.isEmpty() ? QByteArrayLiteral("SHOW_WINDOW") : argument.toUtf8();
    const qsizetype size = message.size();
    // The terminator lets the running instance take the message while this
    // start is still connected, and answer.
    message.append(LocalMessageReader::Terminator);
    const QString failure = deliver(serverName, message, timeoutMs);
    if (failure.isEmpty()) {
        qDebug().noquote() << QStringLiteral("handOverToRunningInstance %1 bytes taken by the running instance").arg(size);
        return true;
    }
    // The log file alone would leave a person at the terminal guessing.
    const QString line = QStringLiteral("The running instance did not take this start's input: ") + failure;
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    std::fflush(stderr);
    qWarning().noquote() << line;
    return false;
}

QString getAppChannel()
{
    const QString path = QCoreApplication::applicationDirPath() + "/config.ini";
    if (!QFile::exists(path)) {
        qWarning() << "Config file not found:" << path;
        return QString();
    }
    QSettings config(path, QSettings::IniFormat);
    const QString channel = config.value("InstallSettings/Channel").toString();
    qDebug() << "getAppChannel channel=" << channel;
    return channel;
}

bool configureApplication()
{
    // The main window hides to the tray and the floating window is a tool
    // window, so the last window that closes is often a dialog or the player.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    bool loaded = true;
    // "qt" brings the base module's catalogue with it; the browser engine's
    // menus and messages have their own.
    for (const char *catalogue : {"qt", "qtwebengine"}) {
        auto *translator = new QTranslator(qApp);
        if (translator->load(chinese, QLatin1String(catalogue), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
        } else {
            qDebug() << "configureApplication translation not found:" << catalogue << folder;
            delete translator;
            loaded = false;
        }
    }
    return loaded;
}
