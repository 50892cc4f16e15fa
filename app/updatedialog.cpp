/*
 * Builds a fixed-size frameless update dialog whose buttons depend on the constructor arguments.
 * It gets a download button only when a download address is given, and a dismiss button only when
 * the update is not forced. For a forced update, reject and the dismiss slot do nothing and the
 * download button leaves the dialog open. Closing its window then exits the application. The
 * message label sits in a scroll area so that long notes stay reachable. The static
 * openInSystemBrowser is also used by the tray menu and passes on only http and https addresses.
 */
#include "updatedialog.h"

#include "dialogbackground.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Appended to every style sheet in the dialog so the title, message and buttons share one font
// stack.
const char kFont[] = "font-family: 'Microsoft YaHei', 'Segoe UI';";

// The five arguments fill %1 to %5 in order, so the font fragment lands in the base rule and the
// hover and pressed rules change only the background.
QString buttonStyle(const char *background, const char *text, const char *hover, const char *pressed)
{
    return QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 8px;"
                          " font-size: 14px; font-weight: bold; %5 }"
                          "QPushButton:hover { background-color: %3; }"
                          "QPushButton:pressed { background-color: %4; }")
        .arg(QLatin1String(background), QLatin1String(text), QLatin1String(hover), QLatin1String(pressed),
             QLatin1String(kFont));
}

} // namespace

UpdateDialog::UpdateDialog(QWidget *parent, const QString &downloadUrl, bool forced)
    : QDialog(parent)
    , m_downloadUrl(downloadUrl)
    , m_forced(forced)
{
    // A frameless translucent window has no background of its own; paintEvent draws it with
    // paintDialogBackground.
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // The height never grows with the text, which is why the message goes into a scroll area
    // below.
    setFixedSize(400, 300);

    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(15);
    m_layout->setContentsMargins(25, 25, 25, 25);

    auto *title = new QLabel(QStringLiteral("软件更新"), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("QLabel { color: #FB7299; font-size: 20px; font-weight: bold; %1"
                                        " padding-bottom: 5px; }")
                             .arg(QLatin1String(kFont)));

    m_messageLabel = new QLabel(QStringLiteral("检查更新中..."), this);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setStyleSheet(QStringLiteral("QLabel { color: #333333; font-size: 14px; %1"
                                                 " background-color: rgba(255, 255, 255, 0.7); border-radius: 8px;"
                                                 " padding: 15px; border: 1px solid rgba(251, 114, 153, 0.3);"
                                                 " line-height: 1.5; }")
                                      .arg(QLatin1String(kFont)));

    // The size is fixed and the notes come from the service: the text wraps
    // and scrolls inside the dialog, so that every line can be reached.
    auto *messagePane = new QWidget;
    messagePane->setObjectName(QStringLiteral("messagePane"));
    auto *paneLayout = new QVBoxLayout(messagePane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->addWidget(m_messageLabel);
    // The stretch keeps a short message at the top of the pane instead of spreading it over the
    // whole height.
    paneLayout->addStretch();
    auto *messageArea = new QScrollArea(this);
    messageArea->setObjectName(QStringLiteral("messageArea"));
    messageArea->setFrameShape(QFrame::NoFrame);
    // With horizontal scrolling off, a resizable widget and a word-wrapping label, the text takes
    // the viewport's width and scrolls only vertically.
    messageArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageArea->setWidgetResizable(true);
    messageArea->setStyleSheet(QStringLiteral(
        "QScrollArea, #messagePane { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0px 0px 0px 2px; border: none; }"
        "QScrollBar::handle:vertical { background: rgba(251, 114, 153, 0.5); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    // An unfilled viewport lets the translucent dialog background show through behind the message.
    messageArea->viewport()->setAutoFillBackground(false);
    // setWidget reparents the pane into the scroll area, which then owns it and the label.
    messageArea->setWidget(messagePane);

    m_layout->addWidget(title);
    // Stretch factor 1 gives the scroll area all the height the title and buttons leave free.
    m_layout->addWidget(messageArea, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    if (!m_downloadUrl.isEmpty()) {
        m_downloadButton = new QPushButton(QStringLiteral("立即下载"), this);
        m_downloadButton->setObjectName(QStringLiteral("downloadButton"));
        m_downloadButton->setFixedSize(100, 35);
        m_downloadButton->setStyleSheet(buttonStyle("#FB7299", "white", "#E55A87", "#D44A77"));
        connect(m_downloadButton, &QPushButton::clicked, this, &UpdateDialog::openDownloadPage);
        buttons->addWidget(m_downloadButton);
    }
    // A forced update gets no dismiss button at all. Its label depends only on whether a download
    // address was given.
    if (!m_forced) {
        // The spacing is added only when a download button precedes it, so a lone dismiss button
        // stays centred between the two stretches.
        if (m_downloadButton)
            buttons->addSpacing(15);
        m_cancelButton = new QPushButton(m_downloadUrl.isEmpty() ? QStringLiteral("确定") : QStringLiteral("稍后"),
                                         this);
        m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
        m_cancelButton->setFixedSize(80, 35);
        m_cancelButton->setStyleSheet(buttonStyle("#CCCCCC", "#666666", "#BBBBBB", "#AAAAAA"));
        connect(m_cancelButton, &QPushButton::clicked, this, &UpdateDialog::onCancelClicked);
        buttons->addWidget(m_cancelButton);
    }
    buttons->addStretch();
    m_layout->addLayout(buttons);
}

void UpdateDialog::setMessage(const QString &text)
{
    m_messageLabel->setText(text);
}

QString UpdateDialog::message() const
{
    return m_messageLabel->text();
}

// Anything other than a valid http or https address is refused. An address without a scheme, such
// as a bare host name, has an empty scheme and is refused too.
bool UpdateDialog::openInSystemBrowser(const QString &address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qDebug() << "UpdateDialog::openInSystemBrowser not a web address:" << address;
        return false;
    }
    // The result of openUrl is not checked; true only means the address passed the check above.
    QDesktopServices::openUrl(url);
    return true;
}

void UpdateDialog::openDownloadPage()
{
    openInSystemBrowser(m_downloadUrl);
    // Only a non-forced dialog closes after the download page is opened; a forced one stays until
    // its window is closed.
    if (!m_forced)
        accept();
}

void UpdateDialog::onCancelClicked()
{
    if (!m_forced)
        reject();
}

void UpdateDialog::reject()
{
    // Esc, the dismiss button and any other reject all come through here, so none of them closes a
    // forced dialog.
    if (!m_forced)
        QDialog::reject();
}

void UpdateDialog::closeEvent(QCloseEvent *event)
{
    // Since the last closed window does not end the program, a forced dialog ends it explicitly
    // with exit code 0.
    if (m_forced) {
        // Closing a forced update ends the program.
        event->accept();
        QApplication::exit(0);
        return;
    }
    QDialog::closeEvent(event);
}

void UpdateDialog::paintEvent(QPaintEvent *event)
{
    // The shared background is drawn before the base handler, because the translucent frameless
    // window has nothing underneath.
    paintDialogBackground(this);
    QWidget::paintEvent(event);
}
