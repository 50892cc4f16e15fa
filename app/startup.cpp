#include "startup.h"

#include "globals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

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

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    const QString folder = logFolder();
    if (!QDir(folder).exists())
        QDir().mkpath(folder);

    QFile file(logFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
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
