#pragma once
// The tray icon's menu. At start-up it announces the install, asks the
// service for the start-up information and offers a newer version at once;
// its entries open the site's pages in the system browser, show or hide the
// main window, check for updates, show the About box and quit.

#include "updateinfo.h"

#include <QMenu>
#include <QPointer>

#include <memory>

class AboutDialog;
class MainWindow;
class RequestCommon;
class UpdateDialog;

class TrayMenu : public QMenu
{
    Q_OBJECT
public:
    explicit TrayMenu(MainWindow *mainWindow, QWidget *parent = nullptr);
    ~TrayMenu() override;

    const UpdateInfo &updateInfo() const { return m_info; }
    UpdateDialog *updateDialog() const;
    AboutDialog *aboutDialog() const;
    RequestCommon *client() const { return m_client.get(); }

public slots:
    void openUrlActionTriggered();
    void openCenterActionTriggered();
    void floatingshowActionTriggered();
    void toggleMainWindowActionTriggered();
    void updateTriggered();
    void aboutTriggered();
    void quitApplicationActionTriggered();
    void showDownloadListActionTriggered();
    void slot_at_start_client(QString result);
    // Ends the program as the menu's quit entry does (also used for SIGINT/SIGTERM).
    void quitApplication() { quitApplicationActionTriggered(); }

private:
    void buildEntries();
    void replaceUpdateDialog(const QString &downloadUrl, bool forced, const QString &message);

    QPointer<MainWindow> m_mainWindow;
    QAction *m_openUrlAction = nullptr;
    QAction *m_openCenterAction = nullptr;
    QAction *m_floatingAction = nullptr;
    QAction *m_mainWindowAction = nullptr;
    QAction *m_updateAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_quitAction = nullptr;

    std::unique_ptr<RequestCommon> m_client;
    UpdateInfo m_info;
    // Both parentless top-level dialogs, released with the menu.
    QPointer<AboutDialog> m_aboutDialog;
    QPointer<UpdateDialog> m_updateDialog;
};
