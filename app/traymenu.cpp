/*
 * Builds the tray menu, whose entries act on the main window, the two dialogs or the system
 * browser. At construction it also sends a start-up request, and the answer is parsed into m_info
 * by slot_at_start_client, which opens an update dialog when a newer version is announced. m_info
 * supplies the browser addresses and the update texts. Until an answer fills them, the addresses
 * fall back to the built-in ones and the update entry shows the current-version text. The About
 * and update dialogs have no parent, so the destructor deletes them itself.
 */
#include "traymenu.h"

#include "aboutdialog.h"
#include "globals.h"
#include "mainwindow.h"
#include "requestcommon.h"
#include "updatedialog.h"

#include <QApplication>
#include <QDebug>

namespace {

const char kMenuStyle[] =
    "QMenu { background-color: #FFEFFA; border: 1px solid #FB7299; border-radius: 8px;"
    " padding: 0px; margin: 0px; outline: none; font-size: 14px; }"
    "QMenu::item { padding: 8px 20px 8px 20px; color: #FB7299; background-color: transparent;"
    " border: none; margin: 0px; min-width: 140px; }"
    "QMenu::item:selected { background-color: #FB7299; color: white; border-radius: 4px;"
    " margin: 2px 4px 2px 4px; }"
    "QMenu::item:pressed { background-color: #E55A87; color: white; }"
    "QMenu::separator { height: 1px; background-color: #FB7299; margin: 4px 8px 4px 8px; border: none; }";

} // namespace

TrayMenu::TrayMenu(MainWindow *mainWindow, QWidget *parent)
    : QMenu(parent)
    , m_mainWindow(mainWindow)
{
    // Drawn by the toolkit so that the style sheet applies.
    setProperty("_q_windowsNativeMenus", false);
    // The rounded border in the style sheet needs a frameless, shadowless popup with a translucent
    // background, or square corners show around it.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);

    // Built once here so the menu has entries before it is first shown; aboutToShow then rebuilds
    // them on every opening.
    buildEntries();
    setStyleSheet(QLatin1String(kMenuStyle));
    connect(this, &QMenu::aboutToShow, this, &TrayMenu::buildEntries);

    // The answer signal is connected before the request goes out, so even an answer emitted at
    // once reaches slot_at_start_client.
    m_client = std::make_unique<RequestCommon>();
    connect(m_client.get(), &RequestCommon::signal_at_start_client, this, &TrayMenu::slot_at_start_client);
    m_client->activate_client();
    m_client->at_start_client();

    // Both dialogs exist from the start, so the accessors return a dialog even before any answer.
    // The update dialog starts with no download address and not forced.
    m_aboutDialog = new AboutDialog(nullptr);
    m_updateDialog = new UpdateDialog(nullptr, QString(), false);
}

TrayMenu::~TrayMenu()
{
    // A QPointer reads null once its dialog was destroyed elsewhere, and deleting null does
    // nothing.
    delete m_aboutDialog.data();
    delete m_updateDialog.data();
}

UpdateDialog *TrayMenu::updateDialog() const
{
    return m_updateDialog;
}

AboutDialog *TrayMenu::aboutDialog() const
{
    return m_aboutDialog;
}

void TrayMenu::buildEntries()
{
    // clear() deletes the actions the menu owns, so the repeated rebuild does not pile up actions;
    // the m_...Action pointers always refer to the latest set.
    clear();

    m_openUrlAction = new QAction(QStringLiteral("打开官网"), this);
    connect(m_openUrlAction, &QAction::triggered, this, &TrayMenu::openUrlActionTriggered);
    addAction(m_openUrlAction);

    m_openCenterAction = new QAction(QStringLiteral("会员中心"), this);
    connect(m_openCenterAction, &QAction::triggered, this, &TrayMenu::openCenterActionTriggered);
    addAction(m_openCenterAction);

    m_floatingAction = new QAction(QStringLiteral("显示/隐藏悬浮球"), this);
    connect(m_floatingAction, &QAction::triggered, this, &TrayMenu::floatingshowActionTriggered);
    addAction(m_floatingAction);

    m_mainWindowAction = new QAction(QStringLiteral("显示/隐藏主页面"), this);
    connect(m_mainWindowAction, &QAction::triggered, this, &TrayMenu::toggleMainWindowActionTriggered);
    addAction(m_mainWindowAction);

    m_updateAction = new QAction(QStringLiteral("检查更新"), this);
    connect(m_updateAction, &QAction::triggered, this, &TrayMenu::updateTriggered);
    addAction(m_updateAction);

    m_aboutAction = new QAction(QStringLiteral("关于"), this);
    connect(m_aboutAction, &QAction::triggered, this, &TrayMenu::aboutTriggered);
    addAction(m_aboutAction);

    addSeparator();

    m_quitAction = new QAction(QStringLiteral("退出"), this);
    connect(m_quitAction, &QAction::triggered, this, &TrayMenu::quitApplicationActionTriggered);
    addAction(m_quitAction);
}

void TrayMenu::openUrlActionTriggered()
{
    // siteAddress() falls back to the built-in address, and openInSystemBrowser refuses anything
    // but http and https.
    UpdateDialog::openInSystemBrowser(m_info.siteAddress());
}

void TrayMenu::openCenterActionTriggered()
{
    UpdateDialog::openInSystemBrowser(m_info.memberCenterAddress());
}

void TrayMenu::floatingshowActionTriggered()
{
    // m_mainWindow is a QPointer, so it reads null once the window has been destroyed.
    if (m_mainWindow)
        m_mainWindow->slot_floatingshowhide();
}

void TrayMenu::toggleMainWindowActionTriggered()
{
    if (!m_mainWindow)
        return;
    if (m_mainWindow->isHidden()) {
        m_mainWindow->showAndRaise();
    } else {
        m_mainWindow->hide();
    }
}

void TrayMenu::showDownloadListActionTriggered()
{
    if (!m_mainWindow)
        return;
    m_mainWindow->showAndRaise();
    m_mainWindow->showDownloadList();
}

void TrayMenu::aboutTriggered()
{
    // A visible About box is left alone rather than reopened; the version text is set again on
    // each opening.
    if (!m_aboutDialog || m_aboutDialog->isVisible())
        return;
    m_aboutDialog->setVersion(global_app_version);
    m_aboutDialog->open();
}

void TrayMenu::quitApplicationActionTriggered()
{
    // The application does not quit when its last window closes, so quitting needs the explicit
    // quit() after the main window is closed.
    if (m_mainWindow)
        m_mainWindow->close();
    QApplication::quit();
}

// deleteLater defers destruction to the event loop. m_updateDialog is reassigned at once, so the
// destructor deletes only the newest dialog.
void TrayMenu::replaceUpdateDialog(const QString &downloadUrl, bool forced, const QString &message)
{
    // The previous dialog is never shown again.
    if (m_updateDialog)
        m_updateDialog->deleteLater();
    m_updateDialog = new UpdateDialog(nullptr, downloadUrl, forced);
    m_updateDialog->setMessage(message);
    m_updateDialog->open();
}

void TrayMenu::slot_at_start_client(QString result)
{
    // A text that is not a JSON object changes nothing; a partial answer updates only the keys it
    // carries.
    if (!m_info.read(result))
        return;
    if (m_info.hasNewerVersion())
        replaceUpdateDialog(m_info.downloadUrl, m_info.forced, m_info.updateText());
}

void TrayMenu::updateTriggered()
{
    if (m_updateDialog && m_updateDialog->isVisible())
        return;
    // With no download address or no newer version, the dialog gets no download button, is not
    // forced and shows the current-version text.
    if (m_info.downloadUrl.isEmpty() || !m_info.hasNewerVersion())
        replaceUpdateDialog(QString(), false, UpdateInfo::currentVersionText());
    else
        replaceUpdateDialog(m_info.downloadUrl, m_info.forced, m_info.updateText());
}
