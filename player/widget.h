#pragma once

#include "records.h"

#include <QActionGroup>
#include <QDir>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>

class AlertB;
class DBUtils;
class PlayerAlert;
namespace platform {
class FramelessHelper;
}
class MpvWidget;
class PlaylistManager;
class QLabel;
class QPropertyAnimation;
class QSettings;
class QSlider;
class QTimer;
class QToolButton;
class Ui_Widget;

// The frameless player window around libmpv. The main window creates it when
// a video is to be played, writes the current video's identity into its
// public members, calls the play operations and releases it once it emits
// widgetClosed.
class Widget : public QWidget
{
    Q_OBJECT

public:
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

    void PlayVideo(QString url, bool);
    void PlayVideoMagnet(MagnetVideo video, bool);
    void setUserTag(QString tag);
    void setFilename(QString name);
    void get_playlist_info();

    void onMediaSnapshot();
    void resetPlaybackDisplay();
    void showTips(QString text, int seconds);
    void stopCurrentPlayback();

    QRect minButtonGlobalRect() const;
    QRect maxButtonGlobalRect() const;
    QRect closeButtonGlobalRect() const;
    void setFullScreenControlsVisible(bool visible);
    void positionOverlays();
    int playlistPanelWidth() const;
    void setChildrenNoFocus();
    bool enableDwmShadow();

    // The pop-up kind of a pop-up text: "popup"."popup_type", or empty.
    static QString popupType(QString popup);

    // How long a service video may take to start before the window gives up
    // (30 s); applies to the next start.
    void setStartupTimeout(int ms) { m_startupTimeoutMs = ms; }
    // A service video was asked for (video: what the request knows of it).
    // The start-up time-out runs from here, the address request included.
    void serviceVideoRequested(const MagnetVideo &video);
    // The service gave no address for the video the window waits for: its
    // start ends now, as on the time-out.
    void serviceAddressFailed();

    // Written directly by the main window.
    DownloadInfo m_downloadInfo;
    DBUtils *m_db = nullptr;
    QString m_uid;
    QString m_fid;
    QString m_dragPopupData;
    QString m_playPopupData;
    qint64 m_filesize = 0;
    QString m_path = QStringLiteral("");

signals:
    void widgetClosed();
    void signal_openurl(QString openurl);
    void sig_add_download(DownloadInfo info);
    void sig_update_download(MagnetVideo video);
    void sig_video_report(MagnetVideo video, VideoReportInfo info);
    void sig_jump_feedback();
    void sig_jump_svip();
    void sig_player_message(QString message);
    void sig_video_player_error();
    void sig_get_playlist_info(QString fid, QString path, QString type);
    void sig_switch_video(QString fid);

public slots:
    void slot_get_playlist_all(QString fid, QString path, QList<PlaylistItem> items);
    void slot_get_playlist_like(QString fid, QString path, QList<PlaylistItem> items);
    void slot_get_playlist_three(QString fid, QString path, QList<PlaylistItem> items);
    // Shows a server pop-up: "pc183" in the native pop-up, any other kind in
    // the web pop-up.
    void showalert(QString popup);
    void slot_get_popups_client(QString popdata, PopupsType type);

protected:
    bool eventFilter(QObject *obj, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
    void changeEvent(QEvent *event) override;

private slots:
    // Form buttons, connected by name.
    void on_MediaPrevBtn_clicked();
    void on_MediaPauseBtn_clicked(bool checked);
    void on_MediaPlayBtn_clicked();
    void on_FullScreenBtn_clicked(bool checked);
    void on_Svipbutton_clicked();

    // Title bar.
    void onReportButtonClicked();
    void onMaximizeButtonClicked();
    void onCloseButtonClicked();
    void updateMaxButtonState();
    void updateButtonIcons();

    // Video surface.
    void slot_fullScreenChange();
    void slot_mpvKeyPressed(QKeyEvent *event);
    void slot_playEnd();
    void slot_videoplayerror(QString error);
    void slot_setSliderDuration(double duration);
    void slot_MediaPosition(double pos);
    void slot_vidoSizeChanged(int64_t w, int64_t h);
    void slot_loadingShow(bool is_show);

    // Time line.
    void position_seek(int ms);
    void position_seek();
    void onTimeSliderLeave();
    void onTimeSliderHover(int pos, int value);

    // Volume and speed.
    void slot_AudioValue_seek(int vol);
    void slot_AudioValue_seek();
    void updateVolumeButtonState(int volume);
    void showVolumePopup();
    void showVolumePopupByHover();
    void hideVolumePopup();
    void onVolumeHideTimeout();
    void updateHoverState();
    void showSpeedMenu();
    void hideSpeedMenu();
    void slot_onSetTimeSpeed(QAction *action);

    // Frame and screen modes.
    void toggleFullScreen();
    void checkMouseMovement();
    void togglePlaylist();
    void updatePlaylistButtonPosition();

    // Episodes, reports and start-up.
    void playlistItemClicked(QString fid, QString path, QString filename, int64_t filesize);
    void slot_playlistImgClicked();
    void slot_ThreadOperation();
    void slot_openurl(QString openurl);
    void slot_testsuper();
    void slot_alertb_action(QString buttonType, int pkgId = -1);

private:
    void buildTitleBar();
    void buildVolumePopup();
    void buildSpeedMenu();
    void processKeyPressEvent(QKeyEvent *event);
    void placeAndShowVolumePopup(bool byKey);
    void saveVolume(int volume);
    void player_error_report();
    bool isPointInButton(QPoint globalPos);
    bool isPointInMenu(QPoint globalPos);
    bool isPointInVolumeButton(QPoint globalPos);
    bool isPointInVolumePopup(QPoint globalPos);

    // Readies the built window for its first show and opens the video
    // surface's libmpv client; throws (the window is not made) without it.
    void openSurface();
    // The episode panel, built on its first use (or the event loop's first turn).
    PlaylistManager *playlistPanel();
    // Every "loadfile" and "stop" of the window goes through these two, so
    // that the end of a file the window itself replaced is recognised.
    void loadIntoMpv(const QString &text);
    void stopMpv();
    // A file the window replaced or stopped has not reported its end yet:
    // what the surface reports until then is that file's, not the next one's.
    bool replacedFileEnding() const;
    void armStartupTimer();
    // The start-up time-out's path: report, announce the error, close.
    void endStartup();
    // Announces the close once, after the current event, and stops listening
    // to the video surface.
    void scheduleWidgetClosed(int delayMs);
    PlayerAlert *createPlayerAlert();
    AlertB *createAlertB();
    bool anyPopupVisible() const;

    QPointer<QToolButton> m_minBtn;
    QPointer<QToolButton> m_maxBtn;
    QPointer<QToolButton> m_closeBtn;
    QPointer<QToolButton> m_reportBtn;
    QPointer<QWidget> m_titleBar;
    QPointer<QLabel> m_titleLabel;
    QWidget *m_volumePopup = nullptr;
    QSlider *m_volumeSlider = nullptr;
    QPoint m_dragPosition;
    bool m_dragging = false;
    bool m_isClosing = false;
    bool isMuted = false;
    int m_volumeBeforeMute = 100;
    QString m_filename;
    QTimer *m_volumeHideTimer = nullptr;
    bool m_volumePopupShown = false;
    bool m_volumePopupByKey = false;
    QTimer *m_hoverTimer = nullptr;
    bool m_speedMenuShown = false;
    QWidget *m_fullScreenControls = nullptr;
    bool m_wasMaximized = false;
    QRect m_normalGeometry;
    bool m_isMaximized = false;
    bool m_playlistOpen = false;
    int m_playlistWidth = 0;
    QPropertyAnimation *m_playlistAnimation = nullptr;
    PlaylistManager *m_playlistManager = nullptr; // see playlistPanel()
    bool m_panelOwesTag = false;   // a user tag came before the panel
    bool m_panelOwesVideo = false; // the current video came before the panel
    QDir m_coverDir{QString()};
    Ui_Widget *ui;
    // The pop-ups are children, but a close through the window system or
    // their own clean-up must not leave the window with a dangling pointer.
    QPointer<AlertB> m_alertB;
    QActionGroup *m_speedGroup = nullptr;
    QMenu m_speedMenu;
    MpvWidget *m_mpv = nullptr;
    QLabel *m_loadingLabel = nullptr;
    QLabel *m_freeBadge = nullptr;
    QByteArray m_urlBytes;
    qint64 m_duration = 0;
    qint64 m_videoWidth = 0;
    qint64 m_videoHeight = 0;
    QPointer<PlayerAlert> m_alert;
    QString m_userTag = QStringLiteral("");
    bool is_magnet = true;
    MagnetVideo m_video;
    QTimer *m_startupTimer = nullptr;
    bool m_startupSettled = false;
    bool m_addressAwaited = false;  // a service video was asked for; no address yet
    qint64 m_playStartTime = 0;
    qint64 m_loadingEndTime = 0;
    bool isVideoPlayed = false;
    qint64 m_lastPosition = 0;
    bool m_isFullScreen = false;
    QTimer *m_cursorTimer = nullptr;
    QPoint m_lastCursorPos;
    bool m_controlsShown = false;
    VideoReportInfo m_report;
    int m_volume = 50;
    QSettings *m_settings = nullptr;
    int m_savedVolume = -1;  // the "lastvolume" this window read or last wrote
    bool m_switching = false;

    bool m_closeAnnounced = false;  // widgetClosed is scheduled or sent
    platform::FramelessHelper *m_frame = nullptr;
    int m_startupTimeoutMs = 30000;
};
