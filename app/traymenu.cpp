#include "traymenu.h"

#include "mainwindow.h"

#include <QApplication>

TrayMenu::TrayMenu(MainWindow *mainWindow, QWidget *parent)
    : QMenu(parent)
    , m_mainWindow(mainWindow)
{
    buildEntries();
    connect(this, &QMenu::aboutToShow, this, &TrayMenu::buildEntries);
}

void TrayMenu::buildEntries()
{
    clear();
    QAction *quit = addAction(QStringLiteral("退出"));
    connect(quit, &QAction::triggered, this, &TrayMenu::quitApplicationActionTriggered);
}

void TrayMenu::quitApplicationActionTriggered()
{
    if (m_mainWindow)
        m_mainWindow->close();
    QApplication::quit();
}
