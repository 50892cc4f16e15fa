#pragma once

#include "records.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>

class OverlayScrollArea;
class QLabel;
class QListWidget;
class QPushButton;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The episode panel at the right of the player window: the current video with
// its tier banner, "选集" (up to three episodes), "猜你喜欢" (one
// recommendation) and, on request, "全部选集" (the whole folder, added page by
// page). It builds and owns one container widget that the player window lays
// out and opens by animating its minimum width.
class PlaylistManager : public QObject
{
    Q_OBJECT

public:
    explicit PlaylistManager(QWidget *playerWindow);
    ~PlaylistManager() override;

    QWidget *getPlaylistContainer() const;
    void setPlaylistVisible(bool show);
    void updateLayout();
    void refreshPlaylistDisplay();
    void setCurrentVideo(QString fid, QString path, QString filename, qint64 filesize);
    void setUsertag(QString tag);
    void updateThreePlaylistItems(QList<PlaylistItem> items);
    void updateRecommendationItems(QList<PlaylistItem> items);
    void updateAllPlaylistItems(QList<PlaylistItem> items);
    void updateCoverForFid(QString fid);

signals:
    void playlistItemClicked(QString fid, QString path, QString filename, qint64 filesize);
    void layoutUpdated();
    void playlistimgClicked();

private slots:
    void onCurrentVideoImageClicked();
    void onAddToPlaylistClicked();
    void onClearPlaylistClicked();
    void onPlaylistItemClicked(QString fid, QString path, QString filename, qint64 filesize);
    void onAllPlaylistScroll(int value);
    void onCoverImageLoaded(QString fid, QPixmap pixmap);

private:
    void setupCurrentVideoSection();
    void setupPlaylistSection();
    void setupRecommendationSection();
    void setupAllPlaylistSection();

    void showAllPlaylist();
    void collapseAllPlaylist();
    void loadAllPlaylistPage();
    void updateRecommendationDisplay();
    void preloadCovers(int start, int count);
    void loadCoverForFid(const QString &fid);
    void applyCoverToVisibleItems(const QString &fid);
    void updateSelectionStates(const QString &oldFid, const QString &newFid);
    void updateCurrentDisplaySelectionStates(const QString &oldFid, const QString &newFid);
    void updateImageButtonSize();
    void updateFileNameDisplay();
    void updateCurrentVideoImage();
    void loadCurrentVideoImage();
    void onCurrentVideoImageLoaded(const QPixmap &pixmap);
    void addRow(QListWidget *list, const PlaylistItem &record, int rowWidth, bool selected);
    void layoutRows(QListWidget *list, int maxRows);
    void updateParentGeometry();

    QString m_fid;
    QString m_filename;
    qint64 m_filesize = 0;
    QString m_path;
    QString m_vipImgUrl;

    // The container goes with the player window; deferred work checks it.
    QPointer<QWidget> m_container;
    // Inside the container: the scrolling area and the sections' holder.
    OverlayScrollArea *m_scrollArea = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_playerWindow = nullptr;

    QWidget *m_playlistHeader = nullptr;
    QPushButton *viewAllButton = nullptr;
    QLabel *currentFileNameLabel = nullptr;
    QLabel *currentFileSizeLabel = nullptr;
    QToolButton *currentVideoImageBtn = nullptr;
    QWidget *m_bannerSeparator = nullptr;
    QLabel *playlistTitle = nullptr;
    QListWidget *playlistWidget = nullptr;
    QVBoxLayout *m_mainLayout = nullptr;
    QList<PlaylistItem> m_threeList;

    QWidget *m_recommendationSeparator = nullptr;
    QLabel *recommendationTitle = nullptr;
    QListWidget *recommendationWidget = nullptr;
    QList<PlaylistItem> m_likeList;

    QWidget *m_allPlaylistHeader = nullptr;
    QLabel *allPlaylistTitle = nullptr;
    QPushButton *collapseButton = nullptr;
    QListWidget *allPlaylistWidget = nullptr;
    bool m_allShown = false;
    QList<PlaylistItem> m_allList;

    QWidget *m_currentVideoSection = nullptr;
    QSpacerItem *m_bottomSpacer = nullptr;

    int m_currentPage = 0;
    int m_pageSize = 20;
    bool m_hasMore = true;
    int m_pageAskedAtMaximum = -1; // the full list's scroll range when its last page was asked for
    QHash<QString, QPixmap> m_coverCache;
    QSet<QString> m_loadingCovers;

    QWidget *m_recommendationSection = nullptr;
};
