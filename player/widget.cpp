#include "widget.h"

#include "alertb.h"
#include "dbutils.h"
#include "framelesshelper.h"
#include "globals.h"
#include "mpvwidget.h"
#include "playeralert.h"
#include "playercommands.h"
#include "playerwindowrules.h"
#include "playlistmanager.h"
#include "slider.h"
#include "widgetform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace {

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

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

const char *const volumeButtonTemplate =
    "#VolumeBtn{    border-image: url(%1);    width: 25px;    height: 25px;    background: transparent;"
    "    border: none;}#VolumeBtn:hover{    border-image: url(%2);}";

const char *const speedButtonOpen =
    "#MediaSpeedBtn {    background-color: transparent;    color: #ffffff;    font-size: 16px;"
    "    font-weight: 600;    border: none;}";
const char *const speedButtonClosed =
    "#MediaSpeedBtn {    background-color: transparent;    color: #cccccc;    font-size: 16px;"
    "    font-weight: 600;    border: none;}";

QRect globalRectOf(const QWidget *widget)
{
    if (!widget)
        return QRect();
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace

Widget::Widget(QWidget *parent) : QWidget(parent), ui(new Ui_Widget)
{
    ui->setupUi(this);

    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    setMinimumSize(400, 300);
    setMaximumSize(16777215, 16777215);

    m_settings = new QSettings(QString::fromLatin1(Settings_Organization),
                               QString::fromLatin1(Settings_Application));

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    buildTitleBar();
    buildVolumePopup();

    if (QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(PlayerWindowRules::initialGeometry(screen->geometry().size()));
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
    connect(timeSlider, &QSlider::sliderPressed, this, qOverload<>(&Widget::position_seek));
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

    // Loading animation: runs from construction until the first frame.
    m_loadingLabel = new QLabel(this);
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    m_loadingLabel->setStyleSheet(QStringLiteral("background:transparent"));
    auto *movie = new QMovie(QStringLiteral(":/resource/loading1.gif"), QByteArray(), m_loadingLabel);
    movie->setScaledSize(QSize(40, 40));
    m_loadingLabel->setMovie(movie);
    movie->start();
    m_loadingLabel->setFixedSize(40, 40);
    const QRect video(ui->openGLWidget_videoDisplay->mapTo(this, QPoint(0, 0)),
                      ui->openGLWidget_videoDisplay->size());
    m_loadingLabel->move(video.center() - QPoint(20, 20));
    m_loadingLabel->raise();
    m_loadingLabel->show();

    createPlayerAlert();
    m_alert->move(geometry().center() - m_alert->rect().center());
    m_alert->hide();

    m_cursorTimer = new QTimer(this);
    connect(m_cursorTimer, &QTimer::timeout, this, &Widget::checkMouseMovement);
    m_cursorTimer->start(3000);
    m_cursorTimer->stop();
    m_lastCursorPos = QCursor::pos();
    m_controlsShown = false;

    m_volumeHideTimer = new QTimer(this);
    m_volumeHideTimer->setSingleShot(true);
    connect(m_volumeHideTimer, &QTimer::timeout, this, &Widget::hideVolumePopup);
    m_volumePopupShown = false;

    m_freeBadge = new QLabel(this);
    m_freeBadge->setFixedSize(140, 28);
    const QPixmap badge(QStringLiteral(":/resource/free-play-14028.png"));
    if (!badge.isNull())
        m_freeBadge->setPixmap(badge.scaled(140, 28, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    m_freeBadge->setStyleSheet(QStringLiteral("QLabel {   background-color: transparent;   border: none;}"));
    m_freeBadge->hide();

    createAlertB();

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

    m_playlistManager = new PlaylistManager(this);
    connect(m_playlistManager, &PlaylistManager::playlistItemClicked, this, &Widget::playlistItemClicked);
    connect(m_playlistManager, &PlaylistManager::playlistimgClicked, this, &Widget::slot_playlistImgClicked);
    m_playlistOpen = false;
    m_playlistWidth = 0;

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

// ---------------------------------------------------------------------------
// Construction helpers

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

    connect(m_volumeSlider, &QSlider::sliderMoved, this, qOverload<int>(&Widget::slot_AudioValue_seek));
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

// ---------------------------------------------------------------------------
// Small operations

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

// ---------------------------------------------------------------------------
// Starting playback

bool Widget::mpvIsPlayingAFile() const
{
    // The entry being played stays in the playlist from its start until a
    // stop or a new load removes it; libmpv reports its end for every file
    // it started, so exactly these files still owe the window an end.
    const QVariant index = m_mpv->getProperty(QStringLiteral("playlist-playing-pos"));
    bool ok = false;
    const qlonglong value = index.toLongLong(&ok);
    return index.isValid() && ok && value >= 0;
}

void Widget::loadIntoMpv(const QString &text)
{
    if (mpvIsPlayingAFile())
        ++m_replacedEnds;
    m_urlBytes = text.toUtf8();
    qDebug() << "Widget::loadIntoMpv url=" << text;
    m_mpv->command(QVariantList{QStringLiteral("loadfile"), QString::fromUtf8(m_urlBytes)});
}

void Widget::stopMpv()
{
    if (!m_mpv)
        return;
    if (mpvIsPlayingAFile())
        ++m_replacedEnds;
    m_mpv->command(QVariantList{QStringLiteral("stop")});
}

void Widget::armStartupTimer()
{
    if (m_startupTimer) {
        m_startupTimer->stop();
        m_startupTimer->deleteLater();
    }
    m_startupTimer = new QTimer(this);
    m_startupTimer->setSingleShot(true);
    connect(m_startupTimer, &QTimer::timeout, this, &Widget::slot_ThreadOperation);
    m_startupTimer->start(m_startupTimeoutMs);
}

void Widget::PlayVideo(QString url, bool)
{
    is_magnet = false;
    m_freeBadge->hide();
    if (url.isEmpty()) {
        qDebug() << "文件为空....";
        return;
    }
    // The position belongs to the file being left; the fid may already name the new one.
    m_lastPosition = 0;
    // Request headers of an earlier service video are not for this address.
    m_mpv->setHeaders(QJsonArray());
    loadIntoMpv(url);
    ui->MediaPauseBtn->setChecked(false);
    m_mpv->setProperty(QStringLiteral("pause"), false);
    m_playStartTime = nowSeconds();
}

void Widget::PlayVideoMagnet(MagnetVideo video, bool)
{
    is_magnet = true;
    m_video = video;
    m_switching = false;
    if (m_video.videourl.isEmpty()) {
        qDebug() << "PlayVideoMagnet 文件为空....";
        return;
    }
    qDebug() << "PlayVideoMagnet name=" << m_video.videourl << " is_enc=" << m_video.is_enc;
    if (!m_mpv) {
        qDebug() << "PlayVideoMagnet m_mpv == null";
        return;
    }

    resetPlaybackDisplay();

    QString text;
    if (m_video.is_enc) {
        qDebug() << "PlayVideoMagnet playtype 加密视频 ";
        qDebug() << "PlayVideoMagnet playtype 加密视频 ";
        m_mpv->setProtoCB(m_video.videourl, m_video.is_enc, m_video.headers, m_video.filesize);
        text = m_mpv->getProtocolName() + QStringLiteral("://") + m_video.videourl;
    } else if (!m_video.headers.isEmpty()) {
        qDebug() << "PlayVideoMagnet playtype header视频";
        m_mpv->setHeaders(m_video.headers);
        text = m_video.videourl;
    } else {
        qDebug() << "PlayVideoMagnet playtype 不加密没有header视频";
        // Headers of an earlier video must not travel to this one's host.
        m_mpv->setHeaders(QJsonArray());
        text = m_video.videourl;
    }

    m_lastPosition = 0;
    loadIntoMpv(text);
    ui->MediaPauseBtn->setChecked(false);
    m_mpv->setProperty(QStringLiteral("pause"), false);
    armStartupTimer();
    m_playStartTime = nowSeconds();
}

void Widget::setFilename(QString name)
{
    qDebug() << "setFilename:" << name;
    m_filename = name;
    if (m_titleLabel)
        m_titleLabel->setText(PlayerWindowRules::titleText(name));
    if (m_playlistManager)
        m_playlistManager->setCurrentVideo(m_fid, m_path, m_filename, m_filesize);
}

void Widget::setUserTag(QString tag)
{
    qDebug() << "Widget::setUserTag user_tag=" << tag;
    if (tag == QStringLiteral("free") && is_magnet) {
        m_freeBadge->show();
        m_freeBadge->raise();
    } else {
        m_freeBadge->hide();
    }
    if (tag != m_userTag && m_playlistManager)
        m_playlistManager->setUsertag(tag);
    m_userTag = tag;
}

void Widget::get_playlist_info()
{
    qDebug() << "Widget::get_playlist_info m_fid=" << m_fid << " m_path=" << m_path;
    if (!m_path.isEmpty())
        emit sig_get_playlist_info(m_fid, m_path, QStringLiteral("three"));
    emit sig_get_playlist_info(m_fid, m_path, QStringLiteral("like"));
    if (!m_path.isEmpty())
        emit sig_get_playlist_info(m_fid, m_path, QStringLiteral("all"));
}

// A list for another video or folder comes too late: the panel keeps what it shows.
void Widget::slot_get_playlist_all(QString fid, QString path, QList<PlaylistItem> items)
{
    qDebug() << "Widget::slot_get_playlist_all fid:" << fid << " path:" << path << " items count:" << items.size();
    if (fid != m_fid) {
        qDebug() << "Widget::slot_get_playlist_all 当前id不一致 fid:" << fid << " m_fid:" << m_fid;
        return;
    }
    if (path != m_path) {
        qDebug() << "Widget::slot_get_playlist_all 当前path不一致 path:" << path << " m_path:" << m_path;
        return;
    }
    if (!m_playlistManager)
        return;
    m_playlistManager->updateAllPlaylistItems(items);
    qDebug() << "All playlist data updated successfully";
}

void Widget::slot_get_playlist_like(QString fid, QString path, QList<PlaylistItem> items)
{
    qDebug() << "Widget::slot_get_playlist_like fid:" << fid << " path:" << path << " items count:" << items.size();
    if (!m_playlistManager)
        return;
    m_playlistManager->updateRecommendationItems(items);
    qDebug() << "Recommendation data updated successfully";
}

void Widget::slot_get_playlist_three(QString fid, QString path, QList<PlaylistItem> items)
{
    qDebug() << "Widget::slot_get_playlist_three fid:" << fid << " path:" << path << " items count:" << items.size();
    if (path != m_path) {
        qDebug() << "Widget::slot_get_playlist_three 当前path不一致 path:" << path << " m_path:" << m_path;
        return;
    }
    if (!m_playlistManager)
        return;
    m_playlistManager->updateThreePlaylistItems(items);
    qDebug() << "Three playlist data updated successfully";
}

void Widget::onMediaSnapshot()
{
    if (!m_mpv) {
        qDebug() << "onMediaSnapshot 截图失败: MPV未初始化";
        return;
    }
    if (m_lastPosition <= 0) {
        qDebug() << "onMediaSnapshot 截图失败: 视频未播放";
        return;
    }
    // The fid becomes a file name: it must name a file inside the cover folder.
    if (!PlayerWindowRules::isUsableFid(m_fid)) {
        qDebug() << "onMediaSnapshot 截图失败: fid不可用" << m_fid;
        return;
    }

    showTips(QString(), 1);

    m_coverDir = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                      + QStringLiteral("/videocut_cache"));
    if (!m_coverDir.exists())
        m_coverDir.mkpath(QStringLiteral("."));
    const QString target = PlayerWindowRules::coverFilePath(m_coverDir.absolutePath(), m_fid);

    const QImage frame = m_mpv->grabFramebuffer();
    if (frame.isNull()) {
        qDebug() << "截图失败: 无法从OpenGL控件获取图像";
        return;
    }
    const QImage scaled = frame.scaled(400, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    // The old cover stays in place until the new one is complete.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || !scaled.save(&file, "PNG", 80) || !file.commit()) {
        qDebug() << "截图失败: 无法保存文件" << file.errorString();
        return;
    }
    qDebug() << "截图成功:" << target << "原始尺寸:" << frame.size() << "强制缩放后尺寸:" << scaled.size()
             << "刷新播放列表封面, FID:" << m_fid;
    if (m_playlistManager)
        m_playlistManager->updateCoverForFid(m_fid);
}

void Widget::resetPlaybackDisplay()
{
    if (m_mpv)
        stopMpv();
    ui->horizontalSlider_PlayPosition->setValue(0);
    ui->label_current_Time->setText(QStringLiteral("00:00:00"));
    ui->label_Total_Time->setText(QStringLiteral("00:00:00"));
}

void Widget::showTips(QString text, int seconds)
{
    if (m_mpv)
        m_mpv->command(PlayerCommands::showTextCommand(text, seconds));
    qDebug() << "showTips tips=" << text;
}

void Widget::stopCurrentPlayback()
{
    if (m_switching) {
        qDebug() << "Widget::stopCurrentPlayback 正在停止中，忽略重复调用";
        return;
    }
    m_switching = true;
    qDebug() << "=== Widget::stopCurrentPlayback 开始停止当前播放 ===";
    try {
        if (m_mpv) {
            if (mpvIsPlayingAFile())
                ++m_replacedEnds;
            m_mpv->stopPlayback();
            qDebug() << "mpv停止播放完成";
        } else {
            qDebug() << "m_mpv为null，跳过mpv停止";
        }
        qDebug() << "Widget::stopCurrentPlayback 停止播放流程完成";
    } catch (const std::exception &e) {
        qDebug() << "Widget::stopCurrentPlayback 停止播放时出现异常:" << e.what();
    } catch (...) {
        qDebug() << "Widget::stopCurrentPlayback 停止播放时出现未知异常";
    }
}

void Widget::playlistItemClicked(QString fid, QString path, QString filename, int64_t filesize)
{
    qDebug() << "Widget::playlistItemClicked fid=" << fid << " path" << path;
    if (fid == m_fid)
        qDebug() << "Widget::playlistItemClicked 点击的是当前播放视频 fid=" << fid;

    onMediaSnapshot();
    if (m_lastPosition > 0 && m_db && !m_fid.isEmpty())
        m_db->saveLastPlayTime(m_fid, m_uid, m_lastPosition);
    // Saved under the video being left; it must not follow into the next one.
    m_lastPosition = 0;

    resetPlaybackDisplay();
    stopCurrentPlayback();

    if (m_alert)
        m_alert->hide();
    if (m_alertB)
        m_alertB->hide();
    if (m_startupTimer)
        m_startupTimer->stop();

    m_loadingLabel->raise();
    m_loadingLabel->show();
    isVideoPlayed = false;
    m_loadingEndTime = 0;

    if (!path.isEmpty())
        emit sig_get_playlist_info(fid, path, QStringLiteral("three"));
    if (path != m_path) {
        emit sig_get_playlist_info(fid, path, QStringLiteral("like"));
        emit sig_get_playlist_info(fid, path, QStringLiteral("all"));
    }

    m_fid = fid;
    m_filename = filename;
    m_path = path;
    m_filesize = filesize;
    setFilename(filename);
    emit sig_switch_video(fid);
}

// ---------------------------------------------------------------------------
// Closing

void Widget::scheduleWidgetClosed(int delayMs)
{
    m_isClosing = true;
    if (m_closeAnnounced)
        return;
    m_closeAnnounced = true;
    // Nothing of the video surface matters any more, and a receiver of its
    // signals must not end up deleting this window inside the event drain.
    if (m_mpv)
        disconnect(m_mpv, nullptr, this, nullptr);
    QTimer::singleShot(delayMs, this, [this] { emit widgetClosed(); });
}

void Widget::onCloseButtonClicked()
{
    qDebug() << "请求关闭窗口...";
    onMediaSnapshot();

    setEnabled(false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    m_isClosing = true;

    for (QToolButton *button : {m_minBtn.data(), m_maxBtn.data(), m_closeBtn.data()}) {
        if (button) {
            button->setEnabled(false);
            button->blockSignals(true);
        }
    }

    QTimer::singleShot(0, this, [this] {
        if (m_mpv)
            stopMpv();
        scheduleWidgetClosed(10);
    });
}

void Widget::closeEvent(QCloseEvent *event)
{
    qDebug() << "closetest closeEvent!";
    setEnabled(false);
    hide();

    if (!m_startupSettled && m_playStartTime >= 1 && nowSeconds() - m_playStartTime < 30) {
        m_report.status = Event_play_time_out_finish;
        if (is_magnet)
            emit sig_video_report(m_video, m_report);
    }

    m_isClosing = true;
    if (m_mpv) {
        QTimer::singleShot(0, this, [this] {
            if (m_mpv)
                stopMpv();
        });
    }
    scheduleWidgetClosed(10);
    event->accept();
}

// ---------------------------------------------------------------------------
// Playback events

void Widget::slot_videoplayerror(QString error)
{
    qDebug() << "slot_videoplayerror error=" << error;
    // Events arrive in order: the next end after the window replaced or
    // stopped a file is that file's own end, not a failure of the new one.
    if (m_replacedEnds > 0) {
        --m_replacedEnds;
        qDebug() << "slot_videoplayerror 被替换的文件已结束";
        return;
    }
    if (m_switching) {
        qDebug() << "slot_videoplayerror 当前正在切换中";
        return;
    }

    m_isClosing = true;
    if (error != QStringLiteral("success") && !isVideoPlayed) {
        m_report.error_code1 = error;
        m_report.status = Event_play_error;
        if (is_magnet)
            emit sig_video_report(m_video, m_report);
        m_startupSettled = true;
        player_error_report();
    }
    stopMpv();
    scheduleWidgetClosed(0);
}

void Widget::player_error_report()
{
    qDebug() << "player_error_report";
    emit sig_video_player_error();
}

void Widget::slot_ThreadOperation()
{
    qDebug() << "Widget::slot_ThreadOperation timeout 30s";
    if (m_startupSettled || m_playStartTime < 1 || m_loadingEndTime != 0)
        return;
    m_report.status = Event_play_time_out_30;
    if (is_magnet)
        emit sig_video_report(m_video, m_report);
    m_startupSettled = true;
    m_isClosing = true;
    if (!isVideoPlayed)
        player_error_report();
    stopMpv();
    scheduleWidgetClosed(0);
}

void Widget::slot_playEnd()
{
    qDebug() << "slot_playEnd";
    if (m_replacedEnds > 0) {
        // A replaced file may end by reaching its end as well; counted once.
        --m_replacedEnds;
        return;
    }
    showTips(QStringLiteral("播放完成，已自动重播"), 5);
    m_mpv->command(QVariantList{QStringLiteral("seek"), 0});
}

void Widget::slot_setSliderDuration(double duration)
{
    qDebug() << "duration:" << duration;
    if (m_replacedEnds > 0)
        return;
    m_duration = static_cast<qint64>(duration);
    m_report.duration = m_duration;
    ui->horizontalSlider_PlayPosition->setRange(0, static_cast<int>(duration * 1000));
    ui->label_current_Time->setText(QStringLiteral("00:00:00"));
    ui->label_Total_Time->setText(PlayerWindowRules::clockText(static_cast<qint64>(duration * 1000)));
}

void Widget::slot_MediaPosition(double pos)
{
    // Until its end arrives, a replaced file may still report positions; they
    // must not count for the video that follows it.
    if (m_replacedEnds > 0)
        return;
    const int ms = static_cast<int>(pos * 1000);
    const int s = ms / 1000;
    // Only a known duration has a last second: without one every position
    // of the first second would read as the end.
    if (PlayerCommands::isLastSecond(s, m_duration)) {
        qDebug() << "播放结束开始重播";
        showTips(QStringLiteral("播放完成，已自动重播"), 5);
    }
    m_lastPosition = s;
    ui->label_current_Time->setText(PlayerWindowRules::clockText(ms));
    ui->horizontalSlider_PlayPosition->setValue(ms);
}

void Widget::slot_vidoSizeChanged(int64_t w, int64_t h)
{
    if (m_replacedEnds > 0)
        return;
    m_videoWidth = w;
    m_videoHeight = h;
    ui->ResoltionLabel->setText(PlayerWindowRules::resolutionText(static_cast<int>(w), static_cast<int>(h)));
    m_report.video_width = w;
    m_report.video_height = h;
}

void Widget::slot_loadingShow(bool is_show)
{
    // The replaced file's last frame is no start of the next video.
    if (m_replacedEnds > 0) {
        qDebug() << "slot_loadingShow 被替换的文件:" << is_show;
        return;
    }
    if (is_show) {
        const bool paused = m_mpv->getProperty(QStringLiteral("pause")).toBool();
        qDebug() << "slot_loadingShow  paused:" << paused;
        if (paused) {
            qDebug() << "slot_loadingShow  ispaused is_show:" << is_show;
        } else {
            m_loadingLabel->show();
        }
        qDebug() << "slot_loadingShow:" << is_show;
        return;
    }

    m_loadingLabel->hide();
    // A restart is no start: libmpv restarts after a failed read as well.
    // Loading ends once a frame is shown or the position moves.
    if (m_loadingEndTime == 0 && m_mpv->hasPlaybackStarted()) {
        m_loadingEndTime = nowSeconds();
        qDebug() << "slot_loadingShow  end_loading_time:" << m_loadingEndTime
                 << " start_loading_time=" << m_playStartTime;

        if (m_loadingEndTime > m_playStartTime) {
            m_report.loading_time = m_loadingEndTime - m_playStartTime;
            qDebug() << "slot_loadingShow  m_report.loadingtime:" << m_report.loading_time;
        }
        m_report.status = Event_play_success;
        m_report.video_bitrate = m_mpv->getVideoBitrate();
        if (is_magnet)
            emit sig_video_report(m_video, m_report);

        m_startupSettled = true;
        isVideoPlayed = true;

        if (!ui->MediaPauseBtn->isChecked()) {
            qDebug() << "slot_loadingShow  第一次显示 当前状态:" << ui->MediaPauseBtn->isChecked();
            m_mpv->setProperty(QStringLiteral("pause"), false);
        }

        // A position stored under an empty fid would belong to no file.
        const qint64 last = (m_db && !m_fid.isEmpty()) ? m_db->getLastPlayTime(m_fid, m_uid) : 0;
        if (last < 1) {
            qDebug() << "dbutils Data not found or error occurred.";
        } else {
            qDebug() << "dbutils Last play time: " << last;
            position_seek(static_cast<int>(last * 1000));
            showTips(QStringLiteral("已为您定位至") + PlayerWindowRules::clockText(last * 1000), 3);
        }
    }
    qDebug() << "slot_loadingShow:" << is_show;
}

// ---------------------------------------------------------------------------
// Time line and buttons

void Widget::position_seek(int ms)
{
    if (m_duration <= PlayerCommands::ExactSeekLimit)
        qDebug() << "position_seek 使用精准seek 总时长为:" << m_duration;
    else
        qDebug() << "position_seek 使用快速seek 总时长为:" << m_duration;
    m_mpv->command(PlayerCommands::seekCommand(ms, m_duration));
    qDebug() << "点击位置:" << ms / 1000.0;
}

void Widget::position_seek()
{
    qDebug() << "position_seek";
    position_seek(ui->horizontalSlider_PlayPosition->value());
}

void Widget::onTimeSliderLeave() {}

void Widget::onTimeSliderHover(int, int) {}

void Widget::on_MediaPrevBtn_clicked()
{
    const QVariantList command = PlayerCommands::stepSeekCommand(
        ui->horizontalSlider_PlayPosition->value(), ui->horizontalSlider_PlayPosition->maximum(), -5);
    if (command.isEmpty())
        return;
    m_mpv->command(command);
    showTips(QStringLiteral("快退5秒"), 2);
}

void Widget::on_MediaPlayBtn_clicked()
{
    const QVariantList command = PlayerCommands::stepSeekCommand(
        ui->horizontalSlider_PlayPosition->value(), ui->horizontalSlider_PlayPosition->maximum(), 5);
    if (command.isEmpty())
        return;
    m_mpv->command(command);
    showTips(QStringLiteral("快进5秒"), 2);
}

void Widget::on_MediaPauseBtn_clicked(bool checked)
{
    m_mpv->setProperty(QStringLiteral("pause"), checked);
}

void Widget::on_FullScreenBtn_clicked(bool)
{
    toggleFullScreen();
}

void Widget::on_Svipbutton_clicked()
{
    if (m_isFullScreen)
        toggleFullScreen();
    if (m_userTag == QStringLiteral("free"))
        emit sig_player_message(QStringLiteral("jumpvip"));
    else
        emit sig_jump_svip();
}

void Widget::onReportButtonClicked()
{
    qDebug() << "请求举报视频...";
    if (m_fid.isEmpty()) {
        qDebug() << "当前没有播放中的视频，无法举报";
        return;
    }
    qDebug() << "当前播放视频的fid:" << m_fid;
    const QString message = QStringLiteral("reportvideo:%1").arg(m_fid);
    emit sig_player_message(message);
    qDebug() << "已发送举报消息:" << message;
}

void Widget::slot_openurl(QString openurl)
{
    qDebug() << "Widget::slot_openurl openurl=" << openurl;
    emit signal_openurl(openurl);
}

void Widget::slot_testsuper()
{
    qDebug() << "slot_testsuper";
}

// ---------------------------------------------------------------------------
// Server pop-ups

PlayerAlert *Widget::createPlayerAlert()
{
    m_alert = new PlayerAlert(this);
    connect(m_alert, &PlayerAlert::signal_openurl, this, &Widget::slot_openurl);
    connect(m_alert, &PlayerAlert::signal_testsuper, this, &Widget::slot_testsuper);
    connect(m_alert, &PlayerAlert::signal_show_alert, this, &Widget::showalert);
    connect(m_alert, &PlayerAlert::signalskeyPressEvent, this, &Widget::slot_mpvKeyPressed);
    return m_alert;
}

AlertB *Widget::createAlertB()
{
    m_alertB = new AlertB(this);
    connect(m_alertB, &AlertB::signal_openurl, this, &Widget::slot_openurl);
    connect(m_alertB, &AlertB::signal_show_alert, this, &Widget::showalert);
    connect(m_alertB, &AlertB::buttonClicked, this, &Widget::slot_alertb_action);
    connect(m_alertB, &AlertB::signalskeyPressEvent, this, &Widget::slot_mpvKeyPressed);
    return m_alertB;
}

bool Widget::anyPopupVisible() const
{
    return (m_alert && m_alert->isVisible()) || (m_alertB && m_alertB->isVisible());
}

QString Widget::popupType(QString popup)
{
    const QJsonDocument document = QJsonDocument::fromJson(popup.toUtf8());
    const QJsonValue type = document.object().value(QStringLiteral("popup")).toObject().value(QStringLiteral("popup_type"));
    return type.isString() ? type.toString() : QString();
}

void Widget::showalert(QString popup)
{
    if (popupType(popup) == QStringLiteral("pc183")) {
        qDebug() << "Widget::showalert pc183格式弹窗";
        if (m_alert)
            m_alert->hide();
        const QJsonDocument document = QJsonDocument::fromJson(popup.toUtf8());
        if (!document.isObject())
            return;
        AlertB *alert = m_alertB ? m_alertB.data() : createAlertB();
        alert->setConfig(document.object(), m_video.uid, m_video.phone, m_video.fid);
        return;
    }

    if (m_alertB)
        m_alertB->hide();
    PlayerAlert *alert = m_alert ? m_alert.data() : createPlayerAlert();
    alert->activeSelf(m_video.token, popup, m_video.uid, m_video.phone, m_video.fid);
}

void Widget::slot_alertb_action(QString buttonType, int)
{
    qDebug() << "Widget::slot_alertb_action buttonType:" << buttonType;
    emit sig_player_message(buttonType);
}

// The main window stores the pop-up texts itself; nothing is shown from here.
void Widget::slot_get_popups_client(QString popdata, PopupsType type)
{
    qDebug() << "Widget::slot_get_popups_client type=" << static_cast<int>(type) << " popdata=" << popdata;
}

// ---------------------------------------------------------------------------
// Volume and speed

void Widget::slot_AudioValue_seek(int vol)
{
    m_mpv->setProperty(QStringLiteral("volume"), vol);
    isMuted = vol < 1;
    updateVolumeButtonState(vol);
    if (m_volumePopup && m_volumePopup->isVisible())
        m_volumeHideTimer->start(3000);
}

void Widget::saveVolume(int volume)
{
    // Only a change made in this window is written: a window on its way out
    // must not put back a value that a newer window has replaced.
    if (!m_settings || volume == m_savedVolume)
        return;
    m_savedVolume = volume;
    m_settings->setValue(QStringLiteral("lastvolume"), volume);
}

void Widget::slot_AudioValue_seek()
{
    slot_AudioValue_seek(m_volumeSlider->value());
}

void Widget::updateVolumeButtonState(int volume)
{
    const bool mute = isMuted || volume == 0;
    const QString icon = mute ? QStringLiteral(":/resource/cont-mute.png") : QStringLiteral(":/resource/cont-volume.png");
    const QString hover = mute ? QStringLiteral(":/resource/cont-mute-hover.png")
                               : QStringLiteral(":/resource/cont-volume-hover.png");
    ui->VolumeBtn->setStyleSheet(QString::fromLatin1(volumeButtonTemplate).arg(icon, hover));
}

void Widget::showVolumePopup()
{
    if (!m_volumePopup || m_volumePopup->isVisible())
        return;
    placeAndShowVolumePopup(true);
    qDebug() << "showVolumePopup: 显示音量弹窗（键盘触发）";
}

void Widget::showVolumePopupByHover()
{
    if (!m_volumePopup || m_volumePopup->isVisible())
        return;
    ui->VolumeBtn->setAttribute(Qt::WA_UnderMouse, true);
    ui->VolumeBtn->update();
    placeAndShowVolumePopup(false);
    qDebug() << "showVolumePopupByHover: 通过悬浮显示音量弹窗";
}

void Widget::placeAndShowVolumePopup(bool byKey)
{
    // Centred 5 px above the button, or below it when the screen ends above.
    const QPoint b = ui->VolumeBtn->mapToGlobal(QPoint(0, 0));
    int x = b.x() - (m_volumePopup->width() - ui->VolumeBtn->width()) / 2;
    int y = b.y() - (m_volumePopup->height() + 5);
    if (QScreen *screen = QGuiApplication::screenAt(b)) {
        const QRect available = screen->availableGeometry();
        x = std::clamp(x, available.left(), std::max(available.left(), available.right() - m_volumePopup->width()));
        if (y < available.top())
            y = b.y() + ui->VolumeBtn->height() + 5;
    }
    m_volumePopup->move(x, y);
    m_volumePopup->show();
    m_volumePopup->raise();
    m_volumePopupShown = true;
    m_volumePopupByKey = byKey;
    m_volumeHideTimer->start(3000);
}

void Widget::hideVolumePopup()
{
    if (!m_volumePopup || !m_volumePopup->isVisible())
        return;
    m_volumePopup->hide();
    m_volumePopupShown = false;
    m_volumePopupByKey = false;
    ui->VolumeBtn->setAttribute(Qt::WA_UnderMouse, false);
    ui->VolumeBtn->update();
    qDebug() << "hideVolumePopup: 隐藏音量弹窗";
}

void Widget::updateHoverState()
{
    const QPoint p = QCursor::pos();
    if (!isActiveWindow() || isMinimized() || isHidden()) {
        if (m_speedMenu.isVisible())
            hideSpeedMenu();
        // A server pop-up over the player takes the focus; the volume pop-up stays then.
        if (m_volumePopup && m_volumePopup->isVisible() && !anyPopupVisible()) {
            qDebug() << "updateHoverState 隐藏音量";
            hideVolumePopup();
        }
        return;
    }

    const bool overSpeed = isPointInButton(p);
    const bool overMenu = m_speedMenu.isVisible() && isPointInMenu(p);
    if (overSpeed && !m_speedMenu.isVisible())
        showSpeedMenu();
    else if (!overSpeed && !overMenu && m_speedMenu.isVisible())
        hideSpeedMenu();

    const bool overVolume = isPointInVolumeButton(p);
    const bool overPopup = m_volumePopupShown && isPointInVolumePopup(p);
    if (overVolume && !m_volumePopup->isVisible()) {
        showVolumePopupByHover();
        return;
    }
    if (!overVolume && !overPopup && m_volumePopupShown && !m_volumePopupByKey) {
        qDebug() << "隐藏音量弹窗（悬浮离开，非键盘触发）";
        hideVolumePopup();
    }
}

bool Widget::isPointInButton(QPoint globalPos)
{
    QToolButton *button = ui->MediaSpeedBtn;
    if (!button->isVisible() || !button->isEnabled() || button->isHidden())
        return false;
    if (!isActiveWindow() && !isVisible())
        return false;
    if (!frameGeometry().contains(globalPos))
        return false;
    return button->rect().adjusted(-5, -5, 5, 5).contains(button->mapFromGlobal(globalPos));
}

bool Widget::isPointInMenu(QPoint globalPos)
{
    if (!m_speedMenuShown)
        return false;
    return m_speedMenu.geometry().adjusted(-10, -10, 10, 10).contains(globalPos);
}

bool Widget::isPointInVolumeButton(QPoint globalPos)
{
    if (!ui->VolumeBtn->isVisible())
        return false;
    return ui->VolumeBtn->rect().adjusted(-5, -5, 5, 5).contains(ui->VolumeBtn->mapFromGlobal(globalPos));
}

bool Widget::isPointInVolumePopup(QPoint globalPos)
{
    if (!m_volumePopupShown || !m_volumePopup || !m_volumePopup->isVisible())
        return false;
    return m_volumePopup->geometry().adjusted(-10, -10, 10, 10).contains(globalPos);
}

void Widget::showSpeedMenu()
{
    if (m_speedMenu.isVisible())
        return;
    ui->MediaSpeedBtn->setStyleSheet(QString::fromLatin1(speedButtonOpen));
    const QSize hint = m_speedMenu.sizeHint();
    const QPoint b = ui->MediaSpeedBtn->mapToGlobal(QPoint(0, 0));
    m_speedMenu.popup(QPoint(b.x() + (ui->MediaSpeedBtn->width() - hint.width()) / 2, b.y() - hint.height() - 5));
    m_speedMenuShown = true;
}

void Widget::hideSpeedMenu()
{
    if (!m_speedMenuShown)
        return;
    m_speedMenu.hide();
    m_speedMenuShown = false;
    ui->MediaSpeedBtn->setStyleSheet(QString::fromLatin1(speedButtonClosed));
}

void Widget::slot_onSetTimeSpeed(QAction *action)
{
    hideSpeedMenu();
    action->setChecked(true);
    ui->MediaSpeedBtn->setText(action->text().trimmed());
    const double speed = action->data().toDouble();
    m_mpv->setProperty(QStringLiteral("speed"), speed);
    showTips(PlayerCommands::speedTip(speed), 2);
}

// ---------------------------------------------------------------------------
// Keys

void Widget::keyPressEvent(QKeyEvent *event)
{
    qDebug() << "Released Key: 0x" + QString::number(event->key(), 16);
    processKeyPressEvent(event);
}

void Widget::slot_mpvKeyPressed(QKeyEvent *event)
{
    qDebug() << "slot_mpvKeyPressed key=" << event->key();
    processKeyPressEvent(event);
}

void Widget::slot_fullScreenChange()
{
    toggleFullScreen();
}

void Widget::processKeyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    qDebug() << "processKeyPressEvent key=" << key;

    auto stepVolume = [this](int delta, const char *log) {
        showVolumePopup();
        if (isMuted) {
            isMuted = false;
            m_mpv->setProperty(QStringLiteral("mute"), QStringLiteral("no"));
        }
        const int v = std::clamp(m_volumeSlider->value() + delta, m_volumeSlider->minimum(), m_volumeSlider->maximum());
        qDebug() << log << m_volumeSlider->maximum() << " minValue=" << m_volumeSlider->minimum() << " value=" << v;
        m_volumeSlider->setValue(v);
        slot_AudioValue_seek(v);
        m_volumeHideTimer->start(3000);
    };

    switch (key) {
    case Qt::Key_Space: {
        qDebug() << "keyPressEvent Key_Space 空格键按下...事件";
        const bool old = ui->MediaPauseBtn->isChecked();
        qDebug() << "keyPressEvent Key_Space 空格键按下...old check=" << old;
        ui->MediaPauseBtn->setChecked(!old);
        m_mpv->setProperty(QStringLiteral("pause"), !old);
        qDebug() << "keyPressEvent Key_Space 空格键按下 set check=" << !old;
        break;
    }
    case Qt::Key_VolumeUp:
    case Qt::Key_Up:
        stepVolume(2, "keyPressEvent Key_VolumeUp maxValue=");
        break;
    case Qt::Key_VolumeDown:
    case Qt::Key_Down:
        stepVolume(-2, "keyPressEvent Key_VolumeDown maxValue=");
        break;
    case Qt::Key_VolumeMute:
        qDebug() << "keyPressEvent Key_F4 ...静音事件";
        if (isMuted) {
            isMuted = false;
            m_mpv->setProperty(QStringLiteral("mute"), QStringLiteral("no"));
            m_volumeSlider->setValue(m_volumeBeforeMute);
        } else {
            isMuted = true;
            m_volumeBeforeMute = m_volumeSlider->value();
            m_mpv->setProperty(QStringLiteral("mute"), QStringLiteral("yes"));
            m_volumeSlider->setValue(0);
        }
        updateVolumeButtonState(m_volumeSlider->value());
        qDebug() << "keyPressEvent Key_F4 ...静音事件 isMuted:" << isMuted;
        break;
    case Qt::Key_Left:
        qDebug() << "keyPressEvent Key_Left 左键按下...事件";
        on_MediaPrevBtn_clicked();
        break;
    case Qt::Key_Right:
        qDebug() << "keyPressEvent Key_Right 右键按下...事件";
        on_MediaPlayBtn_clicked();
        break;
    case Qt::Key_Escape:
        qDebug() << "keyPressEvent ESC...事件";
        if (m_isFullScreen)
            toggleFullScreen();
        break;
    case Qt::Key_F:
        qDebug() << "keyPressEvent F...事件";
        toggleFullScreen();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Frame, mouse and full screen

bool Widget::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    return QWidget::nativeEvent(eventType, message, result);
}

void Widget::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_isFullScreen && !(windowState() & Qt::WindowMaximized) && !m_isMaximized) {
        QPainterPath path;
        path.addRoundedRect(rect(), 8, 8);
        painter.fillPath(path, Qt::black);
    } else {
        painter.fillRect(rect(), Qt::black);
        clearMask();
    }
    QWidget::paintEvent(event);
}

void Widget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange)
        update();
    QWidget::changeEvent(event);
}

void Widget::mousePressEvent(QMouseEvent *event)
{
    if (m_isClosing) {
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && m_titleBar
        && m_titleBar->geometry().contains(event->position().toPoint())) {
        m_dragging = true;
        m_dragPosition = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void Widget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_isClosing) {
        event->accept();
        return;
    }
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragPosition);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void Widget::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_isClosing) {
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void Widget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        qDebug() << "mouseDoubleClickEvent 处理鼠标双击事件 isVideoPlayed=" << isVideoPlayed;
    QWidget::mouseDoubleClickEvent(event);
}

void Widget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    qDebug() << "Widget resizeEvent width=" << width() << " height=" << height();
    if (((width() | height()) & 1) && !m_isMaximized) {
        QTimer::singleShot(0, this, [this] { resize(width() & ~1, height() & ~1); });
    }
    m_playlistWidth = playlistPanelWidth();
    if (m_playlistOpen && m_playlistManager) {
        m_playlistManager->setPlaylistVisible(true);
        QTimer::singleShot(10, this, [this] {
            m_playlistManager->updateLayout();
            m_playlistManager->refreshPlaylistDisplay();
            positionOverlays();
            updatePlaylistButtonPosition();
        });
    }
    positionOverlays();
    updatePlaylistButtonPosition();
}

void Widget::updatePlaylistButtonPosition()
{
    QToolButton *button = ui->playlistToggleBtn;
    const int x = m_playlistOpen ? width() - m_playlistWidth - button->width() : width() - button->width();
    button->move(x, (height() - button->height()) / 2);
    button->raise();
}

void Widget::onMaximizeButtonClicked()
{
    if (m_isFullScreen) {
        toggleFullScreen();
    } else if (m_isMaximized) {
        showNormal();
        m_isMaximized = false;
    } else {
        m_isMaximized = true;
        showMaximized();
    }
    updateMaxButtonState();
}

void Widget::updateMaxButtonState()
{
    if (!m_maxBtn)
        return;
    m_maxBtn->setChecked(m_isMaximized);
    m_maxBtn->update();
}

void Widget::updateButtonIcons()
{
    updateMaxButtonState();
}

void Widget::toggleFullScreen()
{
    if (!m_isFullScreen) {
        m_wasMaximized = isMaximized();
        if (!m_wasMaximized)
            m_normalGeometry = geometry();
        if (!m_playlistOpen)
            ui->playlistToggleBtn->hide();

        ui->verticalLayout_content->removeWidget(ui->sliderContainer);
        ui->verticalLayout_content->removeWidget(ui->widget);
        // Deleted now, not later: a widget takes a new layout only once the
        // old one is gone, and one it refuses is owned by nobody.
        delete m_mpv->layout();

        auto *overlay = new QVBoxLayout(m_mpv);
        overlay->setContentsMargins(0, 0, 0, 50);
        overlay->setSpacing(0);
        overlay->addStretch();

        m_fullScreenControls = new QWidget();
        m_fullScreenControls->setObjectName(QStringLiteral("FullScreenControlContainer"));
        m_fullScreenControls->setStyleSheet(QStringLiteral(
            "QWidget#FullScreenControlContainer {    background-color: rgba(0, 0, 0, 150);    border-radius: 8px;}"));
        auto *controls = new QVBoxLayout(m_fullScreenControls);
        controls->setContentsMargins(10, 5, 10, 5);
        controls->setSpacing(0);
        controls->addWidget(ui->sliderContainer);
        controls->addWidget(ui->widget);

        overlay->addWidget(m_fullScreenControls, 0, Qt::AlignHCenter);
        if (QScreen *screen = QGuiApplication::primaryScreen())
            m_fullScreenControls->setFixedWidth(static_cast<int>(0.7 * screen->availableGeometry().width()));

        if (m_titleBar)
            m_titleBar->hide();
        m_fullScreenControls->hide();
        QApplication::setOverrideCursor(Qt::BlankCursor);
        showFullScreen();
        m_cursorTimer->start(3000);
    } else {
        setFullScreenControlsVisible(true);
        if (m_fullScreenControls) {
            if (QLayout *controls = m_fullScreenControls->layout()) {
                controls->removeWidget(ui->sliderContainer);
                controls->removeWidget(ui->widget);
            }
        }
        QWidget *holder = ui->scrollArea->parentWidget();
        ui->sliderContainer->setParent(holder);
        ui->widget->setParent(holder);
        if (m_fullScreenControls) {
            m_fullScreenControls->deleteLater();
            m_fullScreenControls = nullptr;
        }
        delete m_mpv->layout();

        if (ui->verticalLayout_content->indexOf(ui->scrollArea) < 0)
            ui->verticalLayout_content->insertWidget(0, ui->scrollArea);
        if (ui->verticalLayout_content->indexOf(ui->sliderContainer) < 0)
            ui->verticalLayout_content->insertWidget(1, ui->sliderContainer);
        if (ui->verticalLayout_content->indexOf(ui->widget) < 0)
            ui->verticalLayout_content->insertWidget(2, ui->widget);
        ui->sliderContainer->show();
        ui->widget->show();

        if (m_playlistManager) {
            ui->playlistToggleBtn->show();
            ui->playlistToggleBtn->raise();
        }
        if (m_titleBar)
            m_titleBar->show();
        m_cursorTimer->stop();
        QApplication::restoreOverrideCursor();

        if (!m_wasMaximized) {
            setGeometry(m_normalGeometry);
            showNormal();
        } else {
            showMaximized();
        }
        ui->verticalLayout_content->invalidate();
        ui->verticalLayout_content->activate();
    }

    m_isFullScreen = !m_isFullScreen;
    updateButtonIcons();
    ui->FullScreenBtn->setChecked(m_isFullScreen);
    update();
}

void Widget::checkMouseMovement()
{
    qDebug() << "checkMouseMovement";
    const QPoint pos = QCursor::pos();
    if (pos != m_lastCursorPos) {
        m_lastCursorPos = pos;
        m_controlsShown = true;
        QApplication::restoreOverrideCursor();
        if (!m_playlistOpen) {
            ui->playlistToggleBtn->show();
            ui->playlistToggleBtn->raise();
        }
        setFullScreenControlsVisible(true);
    } else if (m_controlsShown) {
        m_controlsShown = false;
        QApplication::setOverrideCursor(Qt::BlankCursor);
        setFullScreenControlsVisible(false);
        if (!m_playlistOpen)
            ui->playlistToggleBtn->hide();
    }
}

void Widget::togglePlaylist()
{
    if (m_playlistAnimation->state() == QAbstractAnimation::Running)
        return;
    m_playlistOpen = !m_playlistOpen;
    m_playlistWidth = playlistPanelWidth();
    ui->playlistToggleBtn->hide();

    // The video column's share of the row; the panel's own width is animated.
    ui->horizontalLayout_main->setStretch(0, m_playlistOpen ? 8 : 10);
    m_playlistAnimation->setStartValue(m_playlistOpen ? 0 : m_playlistWidth);
    m_playlistAnimation->setEndValue(m_playlistOpen ? m_playlistWidth : 0);
    m_playlistAnimation->start();

    disconnect(m_playlistAnimation, &QPropertyAnimation::finished, this, nullptr);
    connect(m_playlistAnimation, &QPropertyAnimation::finished, this, [this] {
        m_playlistManager->setPlaylistVisible(m_playlistOpen);
        QTimer::singleShot(50, this, [this] {
            positionOverlays();
            updatePlaylistButtonPosition();
            ui->playlistToggleBtn->show();
            ui->playlistToggleBtn->raise();
            updatePlaylistButtonPosition();
            if (m_playlistOpen) {
                m_playlistManager->updateLayout();
                m_playlistManager->refreshPlaylistDisplay();
            }
        });
    });
}

void Widget::slot_playlistImgClicked()
{
    qDebug() << "slot_playlistImgClicked";
    if (m_isFullScreen)
        toggleFullScreen();
    if (m_userTag == QStringLiteral("free") || m_userTag == QStringLiteral("eternal"))
        emit sig_player_message(QStringLiteral("jumpvip"));
    else
        emit sig_jump_svip();
}

void Widget::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void Widget::dropEvent(QDropEvent *event)
{
    const auto urls = event->mimeData()->urls();
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        qDebug() << "拖入的文件名称:" << path;
        if (!path.isEmpty()) {
            // The dropped file is no service file: what the window keeps under
            // the fid (position, cover) belongs to the video being left.
            if (m_lastPosition > 0 && m_db && PlayerWindowRules::isUsableFid(m_fid))
                m_db->saveLastPlayTime(m_fid, m_uid, m_lastPosition);
            m_fid.clear();
            PlayVideo(path, false);
            return;
        }
    }
}

bool Widget::eventFilter(QObject *obj, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (m_isClosing
        && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
            || type == QEvent::MouseButtonDblClick || type == QEvent::KeyPress || type == QEvent::KeyRelease)) {
        event->accept();
        return true;
    }
    if (m_volumePopupShown && type == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    // However the pop-up went (the timer, the hover poll, the window
    // system), its state goes with it.
    if (obj == m_volumePopup && type == QEvent::Hide) {
        m_volumePopupShown = false;
        m_volumePopupByKey = false;
        ui->VolumeBtn->setAttribute(Qt::WA_UnderMouse, false);
        ui->VolumeBtn->update();
    }
    if (obj == m_volumePopup && type == QEvent::Paint) {
        QPainter painter(m_volumePopup);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(m_volumePopup->rect(), 8, 8);
        painter.fillPath(path, QColor(28, 28, 28, 178));
        return true;
    }
    return QWidget::eventFilter(obj, event);
}
