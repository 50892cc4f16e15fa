#pragma once

#include <QMenu>
#include <QPointer>

class MainWindow;

// The tray icon's menu.
class TrayMenu : public QMenu
{
    Q_OBJECT
public:
    explicit TrayMenu(MainWindow *mainWindow, QWidget *parent = nullptr);

public slots:
    void quitApplicationActionTriggered();
    // Ends the program as the menu's quit entry does (also used for SIGINT/SIGTERM).
    void quitApplication() { quitApplicationActionTriggered(); }

private:
    void buildEntries();

    QPointer<MainWindow> m_mainWindow;
};
