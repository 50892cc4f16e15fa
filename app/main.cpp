#include "globals.h"
#include "mainwindow.h"
#include "records.h"
#include "startup.h"
#include "traymenu.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include "quitsignalwatcher.h"
#include "singleinstance.h"

#include <clocale>
#include <memory>

int main(int argc, char *argv[])
{
    // Shared GL contexts are needed by the browser engine and the video
    // surface alike and must be set before the application object exists;
    // the same holds for the rounding policy (Qt 6 always scales high-DPI).
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    auto app = std::make_unique<QApplication>(argc, argv);
    // libmpv parses numbers with the C locale.
    std::setlocale(LC_NUMERIC, "C");

    makePrivateFolders();

    qInstallMessageHandler(messageHandler);

    const QStringList arguments = QCoreApplication::arguments();
    const QString argument = arguments.size() > 1 ? arguments.at(1) : QString();

    auto instance = std::make_unique<platform::SingleInstance>(QCoreApplication::applicationName());
    if (instance->attachRunning()) {
        // 1 whether or not the running instance took it; a failure is said
        // on stderr and in the log.
        handOverToRunningInstance(instance->serverName(), argument);
        return 1;
    }

    // Only a second, short-lived instance writes the log file.
    qInstallMessageHandler(nullptr);

    if (!instance->create()) {
        qDebug() << "main applicationName create";
        return 1;
    }

    configureApplication();

    QSettings settings(Settings_Organization, Settings_Application);
    global_channel = getAppChannel();
    if (global_channel.isEmpty())
        global_channel = settings.value("Channel").toString();
    qDebug() << "main global_channel=" << global_channel;

    registerRecordTypes();

    // Watch SIGINT/SIGTERM from here on: the main window's construction waits
    // on the network, and a request to quit meanwhile ends that wait and the
    // program, in the same order as the tray menu's quit.
    platform::QuitSignalWatcher quitWatcher;

    int result = 0;
    {
        MainWindow window;
        if (quitWatcher.isRequested()) {
            qDebug() << "main quit requested during start-up";
        } else {
            // Held until the page reaches its index route.
            if (!argument.isEmpty())
                window.inputMessage(argument);
            window.show();

            auto trayIcon = std::make_unique<QSystemTrayIcon>(QIcon(":/resource/logo64.ico"));
            trayIcon->setToolTip(QStringLiteral("奎诺拉"));
            auto trayMenu = std::make_unique<TrayMenu>(&window);
            trayIcon->setContextMenu(trayMenu.get());
            QObject::connect(trayIcon.get(), &QSystemTrayIcon::activated, &window,
                             [&window](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick)
                    qDebug() << "Tray Icon Double Clicked";
                else if (reason == QSystemTrayIcon::Trigger)
                    qDebug() << "Tray Icon Clicked";
                else
                    return;
                window.showAndRaise();
            });

            QObject::connect(&quitWatcher, &platform::QuitSignalWatcher::quitRequested, trayMenu.get(),
                             &TrayMenu::quitApplication);

            trayIcon->show();
            result = app->exec();

            trayMenu.reset();
            trayIcon.reset();
        }
    } // the main window goes here
    instance.reset();
    app.reset();
    return result;
}
