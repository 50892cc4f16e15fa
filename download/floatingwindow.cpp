/*
 * Shows a small frameless, always-on-top window with a logo and the total download speed, read
 * once a second from a provider function while the window is visible. The window can be dragged
 * with the left button, and a double click emits showDownloadingWindow. A right click opens a menu
 * whose four actions open the main page, start all, pause all or hide the ball. The provider must
 * be set before the window is shown for the refresh to run.
 */
#include "floatingwindow.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

FloatingWindow::FloatingWindow(QWidget *parent)
    : QWidget(parent)
{
    // A small tool window that stays above the others, so that its speed is
    // seen whatever window the user works in.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
    // With a translucent background, paintEvent draws the rounded panel itself and the corners
    // outside it stay clear.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(150, 45);

    m_updateTimer = new QTimer(this);
    m_updateTimer->setInterval(1000);
    connect(m_updateTimer, &QTimer::timeout, this, &FloatingWindow::updateSpeedDisplay);

    setupMenu();
    setupContent();

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // Counted from the available area's origin, so that a panel on the
        // left or top does not push the window off its corner.
        const QRect g = screen->availableGeometry();
        // With an available area of 1920x1040 at the origin, the window lands at (1750, 915): 20
        // px from the right edge and 80 px above the bottom.
        move(g.x() + g.width() - width() - 20, g.y() + g.height() - height() - 80);
    }
}

FloatingWindow::~FloatingWindow()
{
    if (m_updateTimer && m_updateTimer->isActive())
        m_updateTimer->stop();
    m_speedProvider = nullptr;
}

void FloatingWindow::setupMenu()
{
    m_contextMenu = new QMenu(this);
    m_contextMenu->setStyleSheet(QStringLiteral(
        "QMenu { background-color: #FFEFFA; border: 1px solid #FB7299; border-radius: 8px;"
        " padding: 0px; margin: 0px; outline: none; }"
        "QMenu::item { padding: 8px 20px 8px 20px; color: #FB7299; background: transparent;"
        " border: none; margin: 0px; }"
        "QMenu::item:selected { background-color: #FB7299; color: white; border-radius: 4px;"
        " margin: 2px 4px 2px 4px; }"
        "QMenu::item:pressed { background-color: #E55A87; color: white; }"));

    auto *openMain = new QAction(QStringLiteral("打开主页面"), this);
    auto *startAll = new QAction(QStringLiteral("全部开始"), this);
    auto *pauseAll = new QAction(QStringLiteral("全部暂停"), this);
    auto *hideBall = new QAction(QStringLiteral("隐藏悬浮球"), this);
    m_contextMenu->addAction(openMain);
    m_contextMenu->addAction(startAll);
    m_contextMenu->addAction(pauseAll);
    m_contextMenu->addAction(hideBall);
    connect(openMain, &QAction::triggered, this, &FloatingWindow::showDownloadingWindow);
    connect(startAll, &QAction::triggered, this, &FloatingWindow::startAllTasks);
    connect(pauseAll, &QAction::triggered, this, &FloatingWindow::pauseAllTasks);
    connect(hideBall, &QAction::triggered, this, &FloatingWindow::hideFloatingWindow);

    // The menu gets frameless, shadowless popup flags and a translucent background, so only the
    // style sheet's rounded border and fill are drawn.
    m_contextMenu->setWindowFlags(m_contextMenu->windowFlags() | Qt::FramelessWindowHint
                                  | Qt::Popup | Qt::NoDropShadowWindowHint);
    m_contextMenu->setAttribute(Qt::WA_TranslucentBackground);
    m_contextMenu->setAttribute(Qt::WA_NoSystemBackground);
    m_contextMenu->setProperty("_q_windowsNativeMenus", false);
}

void FloatingWindow::setupContent()
{
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    m_iconLabel = new QLabel;
    m_iconLabel->setFixedWidth(45);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    QPixmap logo(QStringLiteral(":/resource/logo64.ico"));
    // If the resource cannot be loaded, a solid blue placeholder is shown instead, scaled into the
    // same 45 px square.
    if (logo.isNull()) {
        logo = QPixmap(60, 32);
        logo.fill(Qt::blue);
    }
    m_iconLabel->setPixmap(logo.scaled(45, 45, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_iconLabel->setStyleSheet(QStringLiteral(
        "QLabel { margin: 0px; padding: 0px; border: 1px solid #FB7299; border-radius: 8px;"
        " background: transparent; }"));

    m_speedLabel = new QLabel(QStringLiteral("下载视频"));
    m_speedLabel->setStyleSheet(QStringLiteral(
        "color: #FB7299; font-size: 13px; background: transparent; font-weight: 600;"));
    m_speedLabel->setAlignment(Qt::AlignCenter);
    m_speedLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    layout->addWidget(m_iconLabel);
    layout->addWidget(m_speedLabel, 1);
}

void FloatingWindow::setSpeedProvider(std::function<int()> provider)
{
    m_speedProvider = std::move(provider);
}

QString FloatingWindow::speedText(int speed)
{
    // Zero or a negative speed shows the idle label. Below 1024 the speed is shown in B/s, from
    // 1048576 up in MB/s, and between them in KB/s, with one decimal: 1536 gives 1.5 KB/s and
    // 3145728 gives 3.0 MB/s.
    if (speed <= 0)
        return QStringLiteral("下载视频");
    if (speed < 1024)
        return QStringLiteral("%1 B/s").arg(speed);
    if (speed >= 1048576)
        return QStringLiteral("%1 MB/s").arg(speed / 1048576.0, 0, 'f', 1);
    return QStringLiteral("%1 KB/s").arg(speed / 1024.0, 0, 'f', 1);
}

QString FloatingWindow::currentText() const
{
    return m_speedLabel ? m_speedLabel->text() : QString();
}

bool FloatingWindow::isRefreshing() const
{
    return m_updateTimer && m_updateTimer->isActive();
}

void FloatingWindow::updateSpeedDisplay()
{
    // Without a provider or a label, a tick does nothing.
    if (!m_speedProvider || !m_speedLabel)
        return;
    m_speedLabel->setText(speedText(m_speedProvider()));
}

void FloatingWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The offset from the window's top-left to the grab point is kept, so mouseMoveEvent moves
        // the window without it jumping under the cursor.
        m_dragPosition = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
    }
}

void FloatingWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        event->accept();
}

void FloatingWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        emit showDownloadingWindow();
        event->accept();
    }
}

void FloatingWindow::mouseMoveEvent(QMouseEvent *event)
{
    // The window moves only while the left button is held, using the offset from the last left
    // press.
    if (event->buttons() & Qt::LeftButton) {
        move(event->globalPosition().toPoint() - m_dragPosition);
        event->accept();
    }
}

void FloatingWindow::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rectangle is inset by half a pixel so the 1 px outline falls on whole pixels and is not
    // cut at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 10, 10, Qt::AbsoluteSize);
    painter.fillPath(path, QColor(255, 239, 250));
    painter.setPen(QPen(QColor(251, 114, 153), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.end();
    QWidget::paintEvent(event);
}

void FloatingWindow::contextMenuEvent(QContextMenuEvent *event)
{
    // exec blocks until the menu closes or an action is chosen.
    m_contextMenu->exec(event->globalPos());
    event->accept();
}

void FloatingWindow::showEvent(QShowEvent *event)
{
    // The timer starts only when a provider is already set; a provider set later takes effect at
    // the next show.
    if (m_updateTimer && m_speedProvider)
        m_updateTimer->start();
    QWidget::showEvent(event);
}

void FloatingWindow::hideEvent(QHideEvent *event)
{
    // Hiding stops the refresh, so the provider is not called for a window that cannot be seen.
    if (m_updateTimer && m_updateTimer->isActive())
        m_updateTimer->stop();
    QWidget::hideEvent(event);
}
