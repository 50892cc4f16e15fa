// The player window's form: construction, teardown, title bar, pop-up menus and overlays.
#include "widget.h"

#include "alertb.h"
#include "dbutils.h"
#include "framelesshelper.h"
#include "globals.h"
#include "mpvlibrary.h"
#include "mpvwidget.h"
#include "playeralert.h"
#include "playerwindowrules.h"
#include "playlistmanager.h"
#include "slider.h"
#include "widgetform.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char *const titleButtonStyle =
    "QToolButton {    border: none;    background: transparent;    margin: 5px; }"
    "QToolButton:hover {    background: transparent; }"
    "#reportBtn {    border-image: url(:/resource/report.png);    width: 30px; }"
    "#reportBtn:hover {    border-image: url(:/resource/report-hover.png); }"
    "#minBtn {    border-image: url(:/resource/min.png);    width: 30px; }"
    "#minBtn:hover {    border-image: url(:/resource/min-hover.png); }"
    "#maxBtn {    border-image: url(:/resource/max.png);    width: 30px; }"
    "#maxBtn:hover {    border-image: url(:/resource/max-hover.png); }"
    "#maxBtn:checked {    border-image: url(:/resource/origin.png); }"
    "#maxBtn:checked:hover {    border-image: url(:/resource/origin-hover.png); }"
    "#closeBtn {    border-image: url(:/resource/close.png);    width: 30px;    border-top-right-radius: 8px; }"
    "#closeBtn:hover {    border-image: url(:/resource/close-hover.png); }";

QRect globalRectOf(const QWidget *widget)
{
    if (!widget)
        return QRect();
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace

Widget::Widget(QWidget *parent) : QWidget(parent), ui(new Ui_Widget)
{
    // The window flags are set before the form is built: a change of flags
    // re-parents the window, which with the form in place re-resolves the
    // style, font and palette of every child, twice.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setWindowFlags(Qt::FramelessWindowHint);

    ui->setupUi(this);

    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    setMinimumSize(400, 300);
    setMaximumSize(16777215, 16777215);

    m_settings = new QSettings(QString::fromLatin1(Settings_Organization),
                               QString::fromLatin1(Settings_Application));

    buildTitleBar();
    buildVolumePopup();

    if (QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(PlayerWindowRules::initialGeometry(screen->geometry(), screen->availableGeometry()));
    qDebug() << "closetest Widget::Widget!";

    ui->scrollArea->setStyleSheet(QStringLiteral("QScrollArea { border: none; }"));
    m_mpv = ui->openGLWidget_videoDisplay;

    connect(m_mpv, &MpvWidget::FullScreenChange, this, &Widget::slot_fullScreenChange);
    connect(m_mpv, &MpvWidget::signalskeyPressEvent, this, &Widget::slot_mpvKeyPressed);
    connect(m_mpv, &MpvWidget::videoPlayEnd, this, &Widget::slot_playEnd);
    connect(m_mpv, &MpvWidget::videoPlayError, this, &Widget::slot_videoplayerror);

    setChildrenNoFocus();
    setAcceptDrops(true);

    buildSpeedMenu();
    connect(m_speedGroup, &QActionGroup::triggered, this, &Widget::slot_onSetTimeSpeed);

    m_hoverTimer = new QTimer(this);
    m_hoverTimer->setInterval(200);
    connect(m_hoverTimer, &QTimer::timeout, this, &Widget::updateHoverState);
    m_hoverTimer->start();
    ui->MediaSpeedBtn->setCheckable(false);

    Slider *timeSlider = ui->horizontalSlider_PlayPosition;
    timeSlider->installEventFilter(this);
    ui->openGLWidget_videoDisplay->installEventFilter(this);
    connect(timeSlider, &QSlider::sliderMoved, this, qOverload<int>(&Widget::position_seek));
    // A press on the groove jumps the handle and seeks through sliderMoved
    // before it reports the press: only a press that grabbed the handle
    // seeks here, so that one click is one seek.
    connect(timeSlider, &QSlider::sliderPressed, this, [this, timeSlider] {
        if (timeSlider->isSliderDown())
            position_seek();
    });
    connect(timeSlider, &Slider::onLeave, this, &Widget::onTimeSliderLeave);
    connect(timeSlider, &Slider::onHover, this, &Widget::onTimeSliderHover);
    timeSlider->setFocusPolicy(Qt::NoFocus);

    connect(m_mpv, &MpvWidget::durationChanged, this, &Widget::slot_setSliderDuration);
    connect(m_mpv, &MpvWidget::positionChanged, this, &Widget::slot_MediaPosition);
    connect(m_mpv, &MpvWidget::vidoSizeChanged, this, &Widget::slot_vidoSizeChanged);
    connect(m_mpv, &MpvWidget::loadingShow, this, &Widget::slot_loadingShow);
    connect(m_mpv, &MpvWidget::playbackStarted, this, [this] {
        if (m_loadingEndTime == 0)
            slot_loadingShow(false);
    });

    // Loading animation: shown from construction until the first frame. Its
    // movie runs only while the label is seen (eventFilter).
    m_loadingLabel = new QLabel(this);
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    m_loadingLabel->setStyleSheet(QStringLiteral("background:transparent"));
    auto *movie = new QMovie(QStringLiteral(":/resource/loading1.gif"), QByteArray(), m_loadingLabel);
    movie->setScaledSize(QSize(40, 40));
    m_loadingLabel->setMovie(movie);
    movie->jumpToFrame(0);
    m_loadingLabel->installEventFilter(this);
    m_loadingLabel->setFixedSize(40, 40);
    const QRect video(ui->openGLWidget_videoDisplay->mapTo(this, QPoint(0, 0)),
                      ui->openGLWidget_videoDisplay->size());
    m_loadingLabel->move(video.center() - QPoint(20, 20));
    m_loadingLabel->raise();
    m_loadingLabel->show();

    // The web pop-up (a whole browser view) is made when a pop-up first
    // needs it, not before the first frame.

    m_cursorTimer = new QTimer(this);
    connect(m_cursorTimer, &QTimer::timeout, this, &Widget::checkMouseMovement);
    m_cursorTimer->start(3000);
    m_cursorTimer->stop();
    m_lastCursorPos = QCursor::pos();
    m_controlsShown = false;

    m_volumeHideTimer = new QTimer(this);
    m_volumeHideTimer->setSingleShot(true);
    connect(m_volumeHideTimer, &QTimer::timeout, this, &Widget::onVolumeHideTimeout);
    m_volumePopupShown = false;

    m_freeBadge = new QLabel(this);
    m_freeBadge->setFixedSize(140, 28);
    const QPixmap badge(QStringLiteral(":/resource/free-play-14028.png"));
    if (!badge.isNull())
        m_freeBadge->setPixmap(badge.scaled(140, 28, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    m_freeBadge->setStyleSheet(QStringLiteral("QLabel {   background-color: transparent;   border: none;}"));
    m_freeBadge->hide();

    createAlertB();

    openSurface();

    const int volume = std::clamp(PlayerWindowRules::volumeFromSetting(m_settings->value(QStringLiteral("lastvolume"))),
                                  m_volumeSlider->minimum(), m_volumeSlider->maximum());
    qDebug() << "Widget::Widget lastvolume=" << volume;
    m_volumeSlider->setValue(volume);
    slot_AudioValue_seek(volume);
    // Kept as it changes: the next window may be made before this one is
    // gone, and it starts at the volume the user last set here.
    m_savedVolume = volume;
    connect(m_volumeSlider, &QSlider::valueChanged, this, &Widget::saveVolume);

    ui->VolumeBtn->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->MediaSpeedBtn->setAttribute(Qt::WA_TransparentForMouseEvents);

    setMouseTracking(true);
    setMinimumSize(400, 300);
    enableDwmShadow();

    // No native hit-testing here: the frame comes from the helper, and only
    // while the window is neither maximised nor full screen.
    m_frame = new platform::FramelessHelper(this);
    m_frame->setActivePredicate([this] { return !m_isFullScreen && !m_isMaximized && !m_isClosing; });
    m_frame->setCaptionButtons([this] {
        return platform::HitTest::CaptionButtons{minButtonGlobalRect(), maxButtonGlobalRect(), closeButtonGlobalRect()};
    });

    // The episode panel (a few dozen styled widgets) is not needed for the
    // first frame: it is built when the event loop first runs, after the
    // caller has shown the window and started the video, while libmpv opens
    // the file. Whatever reaches it before builds it then.
    QTimer::singleShot(0, this, [this] { playlistPanel(); });
    positionOverlays();
}

void Widget::openSurface()
{
    // libmpv (the first time, 50-100 ms) loads on a worker while what the
    // first show would do (style, layout, the native window) is done here.
    MpvLibrary::loadAhead();
    ensurePolished();
    if (layout())
        layout()->activate();
    winId();
    try {
        m_mpv->open();
    } catch (...) {
        // No player: the window is not made. Its parts go while it is still
        // whole, as their last signals and events may reach it; then what
        // it owns outside them.
        while (!children().isEmpty())
            delete children().constFirst();
        delete m_settings;
        m_settings = nullptr;
        delete ui;
        ui = nullptr;
        throw;
    }
}

PlaylistManager *Widget::playlistPanel()
{
    if (m_playlistManager)
        return m_playlistManager;
    m_playlistManager = new PlaylistManager(this);
    // What the window was told before the panel existed.
    if (m_panelOwesTag)
        m_playlistManager->setUsertag(m_userTag);
    if (m_panelOwesVideo)
        m_playlistManager->setCurrentVideo(m_fid, m_path, m_filename, m_filesize);
    connect(m_playlistManager, &PlaylistManager::playlistItemClicked, this, &Widget::playlistItemClicked);
    connect(m_playlistManager, &PlaylistManager::playlistimgClicked, this, &Widget::slot_playlistImgClicked);

    QWidget *panel = m_playlistManager->getPlaylistContainer();
    m_playlistAnimation = new QPropertyAnimation(panel, "minimumWidth", this);
    m_playlistAnimation->setDuration(100);
    m_playlistAnimation->setEasingCurve(QEasingCurve::OutCubic);
    m_playlistManager->setPlaylistVisible(false);
    ui->horizontalLayout_main->addWidget(panel, 0);

    connect(ui->playlistToggleBtn, &QToolButton::clicked, this, &Widget::togglePlaylist);
    updatePlaylistButtonPosition();
    ui->playlistToggleBtn->resize(50, 100);
    ui->playlistToggleBtn->show();
    ui->playlistToggleBtn->raise();
    updatePlaylistButtonPosition();
    positionOverlays();
    return m_playlistManager;
}

Widget::~Widget()
{
    qDebug() << "closetest Widget::~Widget!";
    setEnabled(false);
    blockSignals(true);

    // An empty fid would store a row that belongs to no file.
    if (m_lastPosition > 0 && m_db && !m_fid.isEmpty()) {
        m_db->saveLastPlayTime(m_fid, m_uid, m_lastPosition);
        qDebug() << "closetest Widget::~Widget! updateVideoLastDB";
    }

    if (m_settings) {
        qDebug() << "Widget::~Widget! lastvolume=" << m_volumeSlider->value();
        saveVolume(m_volumeSlider->value());
        delete m_settings;
        m_settings = nullptr;
    }

    if (m_cursorTimer)
        m_cursorTimer->stop();
    if (m_startupTimer)
        m_startupTimer->stop();
    if (m_volumeHideTimer)
        m_volumeHideTimer->stop();
    if (m_hoverTimer) {
        m_hoverTimer->stop();
        delete m_hoverTimer;
        m_hoverTimer = nullptr;
    }
    qDebug() << "closetest Widget::~Widget! timers";

    if (m_titleBar) {
        m_titleBar->deleteLater();
        m_titleBar = nullptr;
    }

    // Closed in full screen: the blank cursor must not stay on the rest of
    // the program.
    if (m_isFullScreen) {
        while (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BlankCursor)
            QApplication::restoreOverrideCursor();
    }

    // In full screen the controls sit in a container on the video surface;
    // it holds the form's slider row and control bar.
    delete m_fullScreenControls;
    m_fullScreenControls = nullptr;

    delete m_alert.data();
    qDebug() << "closetest Widget::~Widget! m_alert";
    delete m_alertB.data();
    qDebug() << "closetest Widget::~Widget! m_alertB";

    delete m_mpv;
    m_mpv = nullptr;
    qDebug() << "closetest Widget::~Widget! m_mpv";

    delete ui;
    qDebug() << "closetest Widget::~Widget!! end";
}

void Widget::buildTitleBar()
{
    m_titleBar = new QWidget(this);
    m_titleBar->setFixedHeight(45);
    m_titleBar->setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
    m_titleBar->setObjectName(QStringLiteral("titleBar"));

    m_titleLabel = new QLabel(m_titleBar);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setStyleSheet(QStringLiteral(
        "QLabel { color: white; font-size: 15px; font-weight: 600; background: transparent; }"));
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setWordWrap(false);

    auto makeButton = [this](const char *name) {
        auto *button = new QToolButton(m_titleBar);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(40, 40);
        button->setStyleSheet(QString::fromLatin1(titleButtonStyle));
        return button;
    };
    m_reportBtn = makeButton("reportBtn");
    m_minBtn = makeButton("minBtn");
    m_maxBtn = makeButton("maxBtn");
    m_maxBtn->setCheckable(true);
    m_closeBtn = makeButton("closeBtn");

    auto *layout = new QHBoxLayout(m_titleBar);
    layout->setContentsMargins(15, 2, 5, 5);
    layout->setSpacing(0);
    layout->addWidget(m_titleLabel, 1);
    layout->addWidget(m_reportBtn, 0);
    layout->addWidget(m_minBtn, 0);
    layout->addWidget(m_maxBtn, 0);
    layout->addWidget(m_closeBtn, 0);

    connect(m_reportBtn, &QToolButton::clicked, this, &Widget::onReportButtonClicked);
    connect(m_minBtn, &QToolButton::clicked, this, &QWidget::showMinimized);
    connect(m_maxBtn, &QToolButton::clicked, this, &Widget::onMaximizeButtonClicked);
    connect(m_closeBtn, &QToolButton::clicked, this, &Widget::onCloseButtonClicked);

    ui->verticalLayout->insertWidget(0, m_titleBar, 0);
    updateMaxButtonState();
}

void Widget::buildVolumePopup()
{
    // A window that neither grabs the mouse and keyboard nor takes the focus,
    // as a pop-up menu would: it opens on hovering, and the next click
    // elsewhere and every key must still reach the player window.
    m_volumePopup = new QWidget(this, Qt::ToolTip | Qt::FramelessWindowHint);
    m_volumePopup->setWindowFlags(m_volumePopup->windowFlags() | Qt::NoDropShadowWindowHint
                                  | Qt::WindowDoesNotAcceptFocus);
    m_volumePopup->setAttribute(Qt::WA_ShowWithoutActivating);
    m_volumePopup->setAttribute(Qt::WA_TranslucentBackground);
    m_volumePopup->setAttribute(Qt::WA_NoSystemBackground);
    m_volumePopup->setStyleSheet(QStringLiteral("background: transparent;"));
    m_volumePopup->setObjectName(QStringLiteral("volumePopup"));
    m_volumePopup->setFixedSize(26, 150);
    m_volumePopup->installEventFilter(this);

    auto *layout = new QVBoxLayout(m_volumePopup);
    layout->setContentsMargins(0, 7, 0, 7);
    layout->setAlignment(Qt::AlignCenter);

    m_volumeSlider = new QSlider(Qt::Vertical, m_volumePopup);
    m_volumeSlider->setObjectName(QStringLiteral("horizontalSlider_AudioValue"));
    m_volumeSlider->setFixedSize(12, 134);
    m_volumeSlider->setRange(0, 100);
    m_volumeSlider->setValue(100);
    m_volumeSlider->setStyleSheet(QStringLiteral(
        "QSlider { border: none; background: transparent; }"
        "QSlider::groove:vertical { width: 8px; background: transparent; border-radius: 4px; }"
        "QSlider::sub-page:vertical { background: rgba(144, 144, 144, 0.2); width: 8px; border-radius: 4px; }"
        "QSlider::add-page:vertical { background: #BF076C; width: 8px; border-radius: 4px; }"
        "QSlider::handle:vertical { background: #D9D9D9; width: 12px; height: 12px; border-radius: 6px;"
        " margin: 0 -2px; }"
        "QSlider::handle:vertical:hover, QSlider::handle:vertical:pressed { background: #FFFFFF; }"));
    layout->addWidget(m_volumeSlider);

    // Every change of the value reaches libmpv and the button, whatever made
    // it (drag, a click on the groove, Page Up/Down, the wheel, a key): the
    // value the window saves is then always the one that was applied.
    connect(m_volumeSlider, &QSlider::valueChanged, this, qOverload<int>(&Widget::slot_AudioValue_seek));
    connect(m_volumeSlider, &QSlider::sliderPressed, this, qOverload<>(&Widget::slot_AudioValue_seek));
}

void Widget::buildSpeedMenu()
{
    m_speedMenu.setStyleSheet(QStringLiteral(
        "QMenu {    background-color: rgba(28, 28, 28, 0.7);    border-radius: 8px;    padding: 4px;}"
        "QMenu::item {    background-color: transparent;    color: #ffffff;    font-size: 15px;"
        "    padding: 8px 16px;    border-radius: 6px;    min-width: 60px;    max-width: 60px;    width: 60px;}"
        "QMenu::item:selected {    background-color: rgba(82, 82, 82, 0.7);    margin: 0px 2px;}"
        "QMenu::indicator {    width: 0px;    height: 0px;}"));
    m_speedMenu.setWindowFlags(m_speedMenu.windowFlags() | Qt::FramelessWindowHint);
    m_speedMenu.setAttribute(Qt::WA_TranslucentBackground);

    m_speedGroup = new QActionGroup(this);
    m_speedGroup->setExclusive(true);
    const QList<QPair<QString, double>> speeds = {
        {QStringLiteral("4.0X"), 4.0}, {QStringLiteral("2.0X"), 2.0}, {QStringLiteral("1.5X"), 1.5},
        {QStringLiteral("1.0X"), 1.0}, {QStringLiteral("0.5X"), 0.5}};
    for (const auto &speed : speeds) {
        auto *action = new QAction(QStringLiteral("   ") + speed.first + QStringLiteral("   "), m_speedGroup);
        action->setData(speed.second);
        action->setCheckable(true);
        action->setIconVisibleInMenu(false);
        m_speedMenu.addAction(action);
        m_speedGroup->addAction(action);
        if (speed.second == 1.0)
            action->setChecked(true);
    }
}

QRect Widget::minButtonGlobalRect() const
{
    return m_titleBar ? globalRectOf(m_minBtn) : QRect();
}

QRect Widget::maxButtonGlobalRect() const
{
    return m_titleBar ? globalRectOf(m_maxBtn) : QRect();
}

QRect Widget::closeButtonGlobalRect() const
{
    return m_titleBar ? globalRectOf(m_closeBtn) : QRect();
}

void Widget::setFullScreenControlsVisible(bool visible)
{
    if (!m_isFullScreen)
        return;
    if (m_fullScreenControls) {
        m_fullScreenControls->setVisible(visible);
    } else {
        ui->sliderContainer->setVisible(visible);
        ui->widget->setVisible(visible);
    }
    if (!visible)
        QApplication::setOverrideCursor(Qt::BlankCursor);
    else
        QApplication::restoreOverrideCursor();
}

void Widget::positionOverlays()
{
    const QRect g = ui->scrollArea->geometry();
    if (m_loadingLabel)
        m_loadingLabel->move(g.x() + (g.width() - m_loadingLabel->width()) / 2,
                             g.y() + (g.height() - m_loadingLabel->height()) / 2);
    if (m_freeBadge)
        m_freeBadge->move(g.x() + g.width() - 140 - 10, g.y() + 20);
}

int Widget::playlistPanelWidth() const
{
    return static_cast<int>(width() * 0.2);
}

void Widget::setChildrenNoFocus()
{
    const auto children = findChildren<QWidget *>();
    for (QWidget *child : children)
        child->setFocusPolicy(Qt::NoFocus);
}

// No compositor shadow on this platform: reported as not applied.
bool Widget::enableDwmShadow()
{
    qDebug() << "Widget::enableDwmShadow not applied";
    return false;
}
