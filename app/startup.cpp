#include "startup.h"

#include "privatefiles.h"
#include "globals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QTranslator>

namespace {
QString logFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Quenlora/log";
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
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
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
