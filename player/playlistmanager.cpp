/*
 * Builds and drives the player window's side panel. It is a container held at zero width until
 * shown, wrapping a scroll area with the current video's name, size and banner, up to three
 * episode rows, one recommendation row, and a full episode list that stands in place of them.
 * Lists arrive through updateThreePlaylistItems, updateRecommendationItems and
 * updateAllPlaylistItems; each keeps its copy and rebuilds its rows through addRow, and
 * updateLayout refits them to the panel width. The full list is filled page by page as its scroll
 * bar nears the end, with covers loaded ahead into m_coverCache on staggered timers. A row click
 * updates m_fid and the selection state before being passed on as playlistItemClicked.
 */
#include "playlistmanager.h"

#include "globals.h"
#include "imagecachemanager.h"
#include "overlayscrollarea.h"
#include "playlistcover.h"
#include "playlistitemwidget.h"
#include "playlisttext.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>

namespace {

// This must equal the row widget's fixed height and the 90px in both list style sheets; list
// heights are computed as rows x RowHeight.
constexpr int RowHeight = 90;
// The main layout's gaps under the "选集" header and under the full list's
// header; the first stays in the layout in the full view too.
constexpr int ThreeListGap = 6;
constexpr int AllListGap = 12;

// Used for the three-row and recommendation lists, whose scroll bars are turned off. ListStyleL2
// adds the styled vertical bar of the full list and hides the horizontal one.
const QString ListStyleL1 = QStringLiteral(
    "QListWidget{background-color: transparent;border: none;outline: none;margin: 0px;padding: 0px;}"
    "QListWidget::item{background-color: transparent;border: none;padding: 0px;margin: 0px;height: 90px;}"
    "QListWidget::item:selected{background-color: transparent;border: none;}");

const QString ListStyleL2 = QStringLiteral(
    "QListWidget { background-color: transparent; border: none; outline: none; margin: 0px; padding: 0px; }"
    "QListWidget::item { background-color: transparent; border: none; padding: 0px; margin: 0px; height: 90px; }"
    "QListWidget::item:selected { background-color: transparent; border: none; }"
    "QScrollBar:vertical { background: #000000; width: 12px; margin: 0px; border: none; }"
    "QScrollBar::handle:vertical { background: #666666; border-radius: 6px; min-height: 30px; margin: 2px; }"
    "QScrollBar::handle:vertical:hover { background: #888888; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { border: none; background: #000000; height: 0px; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: #000000; }"
    "QScrollBar:horizontal { height: 0px; background: transparent; border: none; }"
    "QScrollBar::handle:horizontal { height: 0px; background: transparent; border: none; }"
    "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { height: 0px; background: transparent; border: none; }"
    "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { height: 0px; background: transparent; border: none; }");

QWidget *makeSeparator(QWidget *parent)
{
    auto *separator = new QWidget(parent);
    separator->setMinimumHeight(1);
    separator->setMaximumHeight(1);
    separator->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    separator->setStyleSheet(QStringLiteral("background-color: #282828; margin: 0px; padding: 0px;"));
    return separator;
}

// The result is null when the item holds some other widget; every caller checks for that.
PlaylistItemWidget *rowAt(QListWidget *list, int index)
{
    return qobject_cast<PlaylistItemWidget *>(list->itemWidget(list->item(index)));
}

} // namespace

// The player window is the QObject parent, so the manager is deleted with the window.
PlaylistManager::PlaylistManager(QWidget *playerWindow)
    : QObject(playerWindow), m_vipImgUrl(global_playlist_free), m_playerWindow(playerWindow)
{
    m_container = new QWidget(playerWindow);
    m_container->setObjectName(QStringLiteral("playlistContainer"));
    m_container->setStyleSheet(QStringLiteral("#playlistContainer{background-color: #131313;border-left: 1px solid #13313;}"));
    m_container->setMinimumWidth(0);
    // A maximum width of 0 keeps the panel closed; setPlaylistVisible opens it by fixing both
    // limits to one width.
    m_container->setMaximumWidth(0);

    // The sections have fixed heights; where the window is too low for all
    // of them, the panel scrolls rather than drawing them over each other.
    auto *outer = new QVBoxLayout(m_container);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_scrollArea = new OverlayScrollArea(m_container);
    m_scrollArea->setObjectName(QStringLiteral("playlistScrollArea"));
    m_scrollArea->setStyleSheet(QStringLiteral("#playlistScrollArea{background: transparent;}"));
    m_scrollArea->viewport()->setAutoFillBackground(false);
    // The content has no parent until setWidget below takes it into the scroll area.
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("playlistContent"));
    outer->addWidget(m_scrollArea);

    m_mainLayout = new QVBoxLayout(m_content);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setContentsMargins(15, 25, 15, 15);
    m_mainLayout->setAlignment(Qt::AlignTop);

    // The call order is the order in the main layout: current video, episode header and list,
    // recommendation, full header and list, then the bottom spacer that pushes them all up.
    setupCurrentVideoSection();
    setupPlaylistSection();
    setupRecommendationSection();
    setupAllPlaylistSection();

    m_bottomSpacer = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    m_mainLayout->addItem(m_bottomSpacer);
    m_scrollArea->setWidget(m_content);
    // The container's dark background shows through (setWidget fills it).
    m_content->setAutoFillBackground(false);

    // The panel is worked with the mouse. Its buttons and lists must never
    // hold the keyboard focus, even while the panel is closed: Space would
    // press the banner button instead of pausing the player.
    m_container->setFocusPolicy(Qt::NoFocus);
    // This walks every descendant built by the setup calls above.
    const auto widgets = m_container->findChildren<QWidget *>();
    for (QWidget *widget : widgets)
        widget->setFocusPolicy(Qt::NoFocus);
}

PlaylistManager::~PlaylistManager()
{
    // In the full view the spacer is out of the layout, so nobody else owns it.
    if (m_allShown)
        delete m_bottomSpacer;
}

void PlaylistManager::setupCurrentVideoSection()
{
    m_currentVideoSection = new QWidget(m_content);
    m_currentVideoSection->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(m_currentVideoSection);
    layout->setSpacing(2);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignTop);

    currentFileNameLabel = new QLabel(m_currentVideoSection);
    currentFileNameLabel->setObjectName(QStringLiteral("currentFileNameLabel"));
    // No wrapping: updateFileNameDisplay shortens the name with an ellipsis to one line.
    currentFileNameLabel->setWordWrap(false);
    currentFileNameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    currentFileNameLabel->setStyleSheet(QStringLiteral(
        "#currentFileNameLabel{color: #FFFFFF;font-weight: 500;font-size: 15px;background-color: transparent;"
        "qproperty-alignment: 'AlignTop | AlignLeft';margin: 0px;padding: 0px;}"));
    layout->addWidget(currentFileNameLabel);
    layout->addSpacing(2);

    currentFileSizeLabel = new QLabel(m_currentVideoSection);
    currentFileSizeLabel->setObjectName(QStringLiteral("currentFileSizeLabel"));
    currentFileSizeLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    currentFileSizeLabel->setStyleSheet(QStringLiteral(
        "#currentFileSizeLabel{color: #999999;font-weight: 400;font-size: 12px;background-color: transparent;"
        "margin: 0px;padding: 0px;}"));
    layout->addWidget(currentFileSizeLabel);
    layout->addSpacing(12);

    currentVideoImageBtn = new QToolButton(m_currentVideoSection);
    currentVideoImageBtn->setObjectName(QStringLiteral("currentVideoImageBtn"));
    currentVideoImageBtn->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The button's real size is fixed later by updateImageButtonSize from the panel width.
    currentVideoImageBtn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    currentVideoImageBtn->setStyleSheet(QStringLiteral(
        "#currentVideoImageBtn{border: none;background-color: transparent;margin: 0px;padding: 0px;}"));
    connect(currentVideoImageBtn, &QToolButton::clicked, this, &PlaylistManager::onCurrentVideoImageClicked);
    layout->addWidget(currentVideoImageBtn);
    layout->addSpacing(12);

    m_bannerSeparator = makeSeparator(m_currentVideoSection);
    layout->addWidget(m_bannerSeparator);
    layout->addSpacing(12);

    m_mainLayout->addWidget(m_currentVideoSection);
    // The banner for the free tier is asked for at once; currentVideoImageBtn must already exist,
    // as it does here.
    setUsertag(QStringLiteral("free"));
}

void PlaylistManager::setupPlaylistSection()
{
    m_playlistHeader = new QWidget(m_content);
    m_playlistHeader->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *header = new QHBoxLayout(m_playlistHeader);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(12);

    playlistTitle = new QLabel(QStringLiteral("选集"), m_playlistHeader);
    playlistTitle->setObjectName(QStringLiteral("playlistTitle"));
    playlistTitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    playlistTitle->setStyleSheet(QStringLiteral(
        "#playlistTitle{color: #ffffff;font-size: 16px;font-weight: bold;padding: 0px;margin: 0px;}"));
    header->addWidget(playlistTitle);

    viewAllButton = new QPushButton(QStringLiteral("查看全部>"), m_playlistHeader);
    viewAllButton->setObjectName(QStringLiteral("viewAllButton"));
    viewAllButton->setCursor(Qt::PointingHandCursor);
    viewAllButton->setStyleSheet(QStringLiteral(
        "#viewAllButton{color: #999999;font-size: 12px;background-color: transparent;border: none;padding: 0px;margin: 0px;}"
        "#viewAllButton:hover{color: #cccccc;}"));
    connect(viewAllButton, &QPushButton::clicked, this, &PlaylistManager::showAllPlaylist);
    header->addWidget(viewAllButton);

    m_mainLayout->addWidget(m_playlistHeader);
    m_mainLayout->addSpacing(ThreeListGap);

    playlistWidget = new QListWidget(m_content);
    playlistWidget->setObjectName(QStringLiteral("playlistWidget"));
    playlistWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both bars are off because refreshPlaylistDisplay sets the list's height to hold every row.
    playlistWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    playlistWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    playlistWidget->setStyleSheet(ListStyleL1);
    m_mainLayout->addWidget(playlistWidget);

    // The container is still 0 wide, so updateLayout only emits layoutUpdated. With no m_fid yet,
    // the list gets no rows and a height of 0.
    updateThreePlaylistItems(QList<PlaylistItem>());
}

void PlaylistManager::setupRecommendationSection()
{
    m_recommendationSection = new QWidget(m_content);
    m_recommendationSection->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(m_recommendationSection);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignTop);

    layout->addSpacing(12);
    m_recommendationSeparator = makeSeparator(m_recommendationSection);
    layout->addWidget(m_recommendationSeparator);
    layout->addSpacing(12);

    auto *titleHolder = new QWidget(m_recommendationSection);
    titleHolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *titleLayout = new QVBoxLayout(titleHolder);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setAlignment(Qt::AlignTop);
    recommendationTitle = new QLabel(QStringLiteral("猜你喜欢"), titleHolder);
    recommendationTitle->setObjectName(QStringLiteral("recommendationTitle"));
    recommendationTitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    recommendationTitle->setStyleSheet(QStringLiteral(
        "#recommendationTitle{color: #ffffff;font-size: 16px;font-weight: bold;padding: 0px;margin: 0px;}"));
    titleLayout->addWidget(recommendationTitle);
    layout->addWidget(titleHolder);
    layout->addSpacing(4);

    recommendationWidget = new QListWidget(m_recommendationSection);
    recommendationWidget->setObjectName(QStringLiteral("recommendationWidget"));
    recommendationWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    recommendationWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    recommendationWidget->setStyleSheet(ListStyleL1);
    // One row high, as only the first recommended item is ever shown.
    recommendationWidget->setFixedHeight(RowHeight);
    layout->addWidget(recommendationWidget);

    m_mainLayout->addWidget(m_recommendationSection);
    // An empty list hides the section until items arrive.
    updateRecommendationItems(QList<PlaylistItem>());
}

void PlaylistManager::setupAllPlaylistSection()
{
    m_allPlaylistHeader = new QWidget(m_content);
    m_allPlaylistHeader->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The full header and list stay hidden until showAllPlaylist.
    m_allPlaylistHeader->hide();
    auto *header = new QHBoxLayout(m_allPlaylistHeader);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);

    allPlaylistTitle = new QLabel(QStringLiteral("全部选集"), m_allPlaylistHeader);
    allPlaylistTitle->setObjectName(QStringLiteral("allPlaylistTitle"));
    allPlaylistTitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    allPlaylistTitle->setStyleSheet(QStringLiteral(
        "#allPlaylistTitle{color: #ffffff;font-size: 16px;font-weight: bold;padding: 0px;margin: 0px;}"));
    header->addWidget(allPlaylistTitle);

    collapseButton = new QPushButton(QStringLiteral("<收起"), m_allPlaylistHeader);
    collapseButton->setObjectName(QStringLiteral("collapseButton"));
    collapseButton->setCursor(Qt::PointingHandCursor);
    collapseButton->setStyleSheet(QStringLiteral(
        "#collapseButton{color: #999999;font-size: 12px;background-color: transparent;border: none;padding: 0px;margin: 0px;}"
        "#collapseButton:hover{color: #cccccc;}"));
    connect(collapseButton, &QPushButton::clicked, this, &PlaylistManager::collapseAllPlaylist);
    header->addWidget(collapseButton);

    m_mainLayout->addWidget(m_allPlaylistHeader);
    m_mainLayout->addSpacing(AllListGap);

    allPlaylistWidget = new QListWidget(m_content);
    allPlaylistWidget->setObjectName(QStringLiteral("allPlaylistWidget"));
    allPlaylistWidget->hide();
    allPlaylistWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    allPlaylistWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    allPlaylistWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    allPlaylistWidget->setWrapping(false);
    // Adjust lays the items out again when the viewport is resized.
    allPlaylistWidget->setResizeMode(QListView::Adjust);
    allPlaylistWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    allPlaylistWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    allPlaylistWidget->setStyleSheet(ListStyleL2);
    // Scroll-bar moves drive the paging in onAllPlaylistScroll.
    connect(allPlaylistWidget->verticalScrollBar(), &QScrollBar::valueChanged,
            this, &PlaylistManager::onAllPlaylistScroll);
    m_mainLayout->addWidget(allPlaylistWidget);
}

QWidget *PlaylistManager::getPlaylistContainer() const
{
    return m_container;
}

void PlaylistManager::setPlaylistVisible(bool show)
{
    if (!m_container)
        return;
    if (show) {
        // The panel is a fifth of the window: 256 px for a 1280 px window.
        const int w = static_cast<int>(m_playerWindow->width() * 0.2);
        m_container->setMinimumWidth(w);
        m_container->setMaximumWidth(w);
        m_container->show();
        QPointer<PlaylistManager> self(this);
        // Pending events may delete the manager or its container, so the QPointer and the
        // container are checked before going on.
        QCoreApplication::processEvents();
        if (!self || !m_container)
            return;
        // The timer is bound to this object, so it is dropped if the manager is deleted. After 100
        // ms the container has its new width, so the rows are rebuilt against real viewport
        // widths.
        QTimer::singleShot(100, this, [this]() {
            if (!m_container)
                return;
            if (m_allShown) {
                loadAllPlaylistPage();
            } else {
                refreshPlaylistDisplay();
                updateRecommendationDisplay();
            }
            updateLayout();
        });
        m_container->setSizePolicy(QSizePolicy::Fixed, m_allShown ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    } else {
        m_container->setMinimumWidth(0);
        m_container->setMaximumWidth(0);
    }
    // The player window must recompute its layout to make room for, or reclaim, the panel's width.
    updateParentGeometry();
}

void PlaylistManager::updateParentGeometry()
{
    if (m_container && m_container->parentWidget())
        m_container->parentWidget()->updateGeometry();
}

void PlaylistManager::setCurrentVideo(QString fid, QString path, QString filename, qint64 filesize)
{
    // The fields are stored even without a container, so refreshPlaylistDisplay can later add the
    // current video as a row.
    m_fid = fid;
    m_path = path;
    m_filename = filename;
    m_filesize = filesize;
    if (!m_container)
        return;
    // The tooltip holds the full name that updateFileNameDisplay elides from. An empty filename
    // leaves the tooltip empty, and the displayed text then stays as it was.
    currentFileNameLabel->setToolTip(filename);
    updateFileNameDisplay();
    currentFileSizeLabel->setText(QStringLiteral("文件大小：%1").arg(PlaylistText::formatFileSize(filesize)));
}

void PlaylistManager::updateFileNameDisplay()
{
    if (!m_container || currentFileNameLabel->toolTip().isEmpty())
        return;
    // 30 is the main layout's 15 px left and right margins. Before the container is laid out, 20 %
    // of a 1280 px window gives 256 - 30 = 226; the result never drops below 50.
    int w = m_container->width() - 30;
    if (w < 1)
        w = static_cast<int>(m_playerWindow->width() * 0.2 - 30.0);
    w = qMax(w, 50);
    currentFileNameLabel->ensurePolished();
    currentFileNameLabel->setText(
        currentFileNameLabel->fontMetrics().elidedText(currentFileNameLabel->toolTip(), Qt::ElideRight, w));
}

void PlaylistManager::setUsertag(QString tag)
{
    // Any tag other than "free" or "supreme", an empty one included, selects the vip banner.
    if (tag == QLatin1String("free"))
        m_vipImgUrl = global_playlist_free;
    else if (tag == QLatin1String("supreme"))
        m_vipImgUrl = global_playlist_svip;
    else
        m_vipImgUrl = global_playlist_vip;
    updateCurrentVideoImage();
}

void PlaylistManager::updateCurrentVideoImage()
{
    if (currentVideoImageBtn)
        loadCurrentVideoImage();
}

void PlaylistManager::loadCurrentVideoImage()
{
    if (m_vipImgUrl.isEmpty())
        return;
    const QString url = m_vipImgUrl;
    // Bound to the panel: a download that ends after the player window is
    // gone is dropped. A banner of an earlier tier that arrives late must not
    // replace the one of the tier now in force.
    ImageCacheManager::instance()->loadImage(url, this, [this, url](const QPixmap &pixmap) {
        if (url == m_vipImgUrl)
            onCurrentVideoImageLoaded(pixmap);
    });
}

void PlaylistManager::onCurrentVideoImageLoaded(const QPixmap &pixmap)
{
    if (pixmap.isNull() || !m_container)
        return;
    currentVideoImageBtn->ensurePolished();
    QSize target = currentVideoImageBtn->size();
    // A button not yet sized gives an empty size, and 200 x 74 is used in its place.
    if (target.width() < 1 || target.height() < 1)
        target = QSize(200, 74);
    // KeepAspectRatio fits the banner inside the button without cropping.
    const QPixmap scaled = pixmap.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    currentVideoImageBtn->setIcon(QIcon(scaled));
    currentVideoImageBtn->setIconSize(scaled.size());
}

void PlaylistManager::updateImageButtonSize()
{
    if (!currentVideoImageBtn || !m_container)
        return;
    const int width = qMax(0, m_container->width() - 30);
    // The banner is 0.37 times as high as it is wide: a 256 px panel gives a 226 x 83 button.
    const int height = static_cast<int>(0.37 * width);
    currentVideoImageBtn->setFixedSize(width, height);
    currentVideoImageBtn->setIconSize(QSize(width, height));
    // The banner is asked for again so it is rescaled to the new button size.
    if (!m_vipImgUrl.isEmpty())
        loadCurrentVideoImage();
}

void PlaylistManager::onCurrentVideoImageClicked()
{
    emit playlistimgClicked();
}

void PlaylistManager::onAddToPlaylistClicked()
{
    qDebug() << "PlaylistManager::onAddToPlaylistClicked";
}

void PlaylistManager::onClearPlaylistClicked()
{
    if (playlistWidget)
        playlistWidget->clear();
}

void PlaylistManager::updateThreePlaylistItems(QList<PlaylistItem> items)
{
    // Only the first three records are kept; fewer, or none, is allowed.
    m_threeList = items.mid(0, 3);
    refreshPlaylistDisplay();
    updateLayout();
}

void PlaylistManager::updateRecommendationItems(QList<PlaylistItem> items)
{
    // Only the first record is kept, as the section shows one row.
    m_likeList = items.mid(0, 1);
    updateRecommendationDisplay();
    updateLayout();
}

void PlaylistManager::updateAllPlaylistItems(QList<PlaylistItem> items)
{
    m_allList = items;
    // A new list restarts paging at page 0, and the next loadAllPlaylistPage clears the old rows.
    m_currentPage = 0;
    m_hasMore = true;
    m_pageAskedAtMaximum = -1;
    // The first page's covers start loading even while the full view is closed, so they are cached
    // when it opens.
    preloadCovers(0, qMin(m_pageSize, static_cast<int>(m_allList.size())));
    if (m_allShown)
        loadAllPlaylistPage();
}

void PlaylistManager::addRow(QListWidget *list, const PlaylistItem &record, int rowWidth, bool selected)
{
    // The row is created without a parent; setItemWidget gives it to the list.
    auto *row = new PlaylistItemWidget(record, nullptr);
    // Only the full list uses the cache, but updateLayout below reloads the cover from disk
    // anyway.
    if (list == allPlaylistWidget) {
        const auto cached = m_coverCache.constFind(record.fid);
        if (cached != m_coverCache.constEnd())
            row->setCoverPixmap(cached.value());
    }
    connect(row, &PlaylistItemWidget::itemClicked, this, &PlaylistManager::onPlaylistItemClicked);
    auto *item = new QListWidgetItem(list);
    item->setSizeHint(QSize(rowWidth, RowHeight));
    list->setItemWidget(item, row);
    // Selection is set before the layout, whose own setSelected call then sees the state already
    // in place.
    row->setSelected(selected);
    row->updateLayout(rowWidth);
}

void PlaylistManager::refreshPlaylistDisplay()
{
    if (!playlistWidget || !m_container)
        return;
    playlistWidget->clear();
    // Until the service's list comes, the current video stands alone.
    if (m_threeList.isEmpty() && !m_fid.isEmpty())
        m_threeList.append(PlaylistItem(m_fid, m_filename, m_filesize, m_path, true));

    const int rowWidth = playlistWidget->viewport()->width();
    for (const PlaylistItem &record : std::as_const(m_threeList))
        addRow(playlistWidget, record, rowWidth, record.fid == m_fid);

    // With three rows the list is 270 px high; with none it is 0.
    playlistWidget->setFixedHeight(playlistWidget->count() * RowHeight);
    m_container->adjustSize();
    m_container->updateGeometry();
    updateParentGeometry();
}

void PlaylistManager::updateRecommendationDisplay()
{
    if (!recommendationWidget || !m_recommendationSection)
        return;
    recommendationWidget->clear();
    if (m_likeList.isEmpty()) {
        m_recommendationSection->hide();
        return;
    }
    // The full view stands in place of the sections above it; a list that
    // arrives meanwhile is shown on collapsing.
    if (!m_allShown)
        m_recommendationSection->show();
    addRow(recommendationWidget, m_likeList.first(), recommendationWidget->viewport()->width(), false);
    recommendationWidget->setFixedHeight(RowHeight);
}

void PlaylistManager::showAllPlaylist()
{
    if (!m_container)
        return;
    m_allShown = true;
    // Page 0 makes loadAllPlaylistPage clear the list before refilling it.
    m_currentPage = 0;
    m_hasMore = true;
    m_pageAskedAtMaximum = -1;

    m_currentVideoSection->hide();
    m_playlistHeader->hide();
    playlistWidget->hide();
    m_recommendationSection->hide();
    m_allPlaylistHeader->show();
    allPlaylistWidget->show();

    // Without the spacer the expanding list takes the rest of the height. Taken out of the layout,
    // the spacer is owned by the manager, which the destructor relies on.
    if (m_mainLayout->indexOf(m_bottomSpacer) >= 0)
        m_mainLayout->removeItem(m_bottomSpacer);
    // No bottom margin, so the list reaches the panel's lower edge.
    m_mainLayout->setContentsMargins(15, 15, 15, 0);

    loadAllPlaylistPage();
    updateLayout();
    m_container->adjustSize();
    m_container->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void PlaylistManager::collapseAllPlaylist()
{
    if (!m_container)
        return;
    m_allShown = false;
    m_mainLayout->setContentsMargins(15, 25, 15, 15);

    m_currentVideoSection->show();
    m_playlistHeader->show();
    playlistWidget->show();
    m_recommendationSection->setVisible(!m_likeList.isEmpty());
    m_allPlaylistHeader->hide();
    allPlaylistWidget->hide();

    // The check keeps the spacer from being added twice.
    if (m_mainLayout->indexOf(m_bottomSpacer) < 0)
        m_mainLayout->addItem(m_bottomSpacer);

    updateLayout();
    m_container->adjustSize();
    m_container->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void PlaylistManager::loadAllPlaylistPage()
{
    if (!allPlaylistWidget || !m_container)
        return;
    const int w = m_container->width() - 30;
    // The width is set only once the container has a positive width.
    if (w > 0)
        allPlaylistWidget->setFixedWidth(w);
    // Only page 0 clears; each later page appends below the rows already shown.
    if (m_currentPage == 0)
        allPlaylistWidget->clear();

    const int size = static_cast<int>(m_allList.size());
    // With a page size of 20 and 45 records, page 0 adds rows 0 to 19, page 1 adds 20 to 39, and
    // page 2 adds 40 to 44, after which m_hasMore is false.
    const int start = m_currentPage * m_pageSize;
    const int end = qMin(start + m_pageSize, size);
    const int rowWidth = allPlaylistWidget->viewport()->width();
    for (int i = start; i < end; ++i) {
        const PlaylistItem &record = m_allList.at(i);
        addRow(allPlaylistWidget, record, rowWidth, record.is_current);
    }
    if (end < size)
        preloadCovers((m_currentPage + 1) * m_pageSize, m_pageSize);
    m_hasMore = end < size;
    // The page counter moves on after every call, so the next call starts after the rows just
    // added.
    ++m_currentPage;
}

void PlaylistManager::onAllPlaylistScroll(int value)
{
    if (!m_hasMore || !allPlaylistWidget)
        return;
    const QScrollBar *bar = allPlaylistWidget->verticalScrollBar();
    // A range that shrinks to nothing (the list being cleared) resets the
    // value to 0; that is no scroll by the user.
    if (bar->maximum() <= 0)
        return;
    // One page per reach of the end: the next is asked for only once the
    // list has grown past where the last ask was made, so that the scroll
    // events of one gesture, or of the list's own relayout, add no more.
    if (bar->maximum() <= m_pageAskedAtMaximum)
        return;
    // The next page is asked for at 90 % of the range: with a maximum of 1000, a value of 900 or
    // more.
    if (static_cast<double>(value) >= 0.9 * static_cast<double>(bar->maximum())) {
        // A later ask needs a larger maximum, which comes only once the new page's rows have been
        // added.
        m_pageAskedAtMaximum = bar->maximum();
        QTimer::singleShot(50, this, [this]() {
            // m_hasMore is checked again because the last page may have been loaded in the 50 ms
            // between.
            if (m_hasMore)
                loadAllPlaylistPage();
        });
    }
}

void PlaylistManager::preloadCovers(int start, int count)
{
    const int end = qMin(start + count, static_cast<int>(m_allList.size()));
    for (int i = start; i < end; ++i) {
        const QString fid = m_allList.at(i).fid;
        // A fid already cached or waiting on a timer is skipped, so there is never more than one
        // load per fid.
        if (m_coverCache.contains(fid) || m_loadingCovers.contains(fid))
            continue;
        m_loadingCovers.insert(fid);
        // Loads are spread over 0 to 90 ms by index: index 13 waits 30 ms. This splits a page's
        // disk reads across turns of the event loop.
        QTimer::singleShot((i % 10) * 10, this, [this, fid]() { loadCoverForFid(fid); });
    }
}

void PlaylistManager::loadCoverForFid(const QString &fid)
{
    // The default picture is cached too, so a fid without a cover file is not read again until
    // updateCoverForFid.
    m_coverCache.insert(fid, PlaylistCover::loadOrDefault(fid));
    m_loadingCovers.remove(fid);
    applyCoverToVisibleItems(fid);
}

void PlaylistManager::onCoverImageLoaded(QString fid, QPixmap pixmap)
{
    // A null pixmap is cached as it is; setCoverPixmap ignores it, so visible rows keep their
    // present cover.
    m_coverCache.insert(fid, pixmap);
    m_loadingCovers.remove(fid);
    applyCoverToVisibleItems(fid);
}

void PlaylistManager::applyCoverToVisibleItems(const QString &fid)
{
    if (!allPlaylistWidget || !m_container)
        return;
    const auto cached = m_coverCache.constFind(fid);
    if (cached == m_coverCache.constEnd())
        return;
    // Every row with the fid is updated, in case a fid appears more than once.
    for (int i = 0; i < allPlaylistWidget->count(); ++i) {
        PlaylistItemWidget *row = rowAt(allPlaylistWidget, i);
        if (row && row->getFid() == fid)
            row->setCoverPixmap(cached.value());
    }
}

void PlaylistManager::updateCoverForFid(QString fid)
{
    // Dropping the entry first makes loadCoverForFid read the file from disk again.
    m_coverCache.remove(fid);
    loadCoverForFid(fid);
}

void PlaylistManager::onPlaylistItemClicked(QString fid, QString path, QString filename, qint64 filesize)
{
    // Clicking the playing row changes nothing and emits nothing.
    if (fid == m_fid)
        return;
    const QString oldFid = m_fid;
    m_fid = fid;
    // The flags in m_allList decide the selection of rows built on later pages.
    updateSelectionStates(oldFid, fid);
    if (m_allShown)
        updateCurrentDisplaySelectionStates(oldFid, fid);
    // The signal is emitted after m_fid and the flags are updated, so receivers already see the
    // new selection.
    emit playlistItemClicked(fid, path, filename, filesize);
}

void PlaylistManager::updateSelectionStates(const QString &oldFid, const QString &newFid)
{
    for (PlaylistItem &record : m_allList) {
        // Both flags are handled in one pass; a click on the current fid returned earlier, so old
        // and new always differ.
        if (record.fid == oldFid)
            record.is_current = false;
        if (record.fid == newFid)
            record.is_current = true;
    }
}

void PlaylistManager::updateCurrentDisplaySelectionStates(const QString &oldFid, const QString &newFid)
{
    if (!allPlaylistWidget || !m_container)
        return;
    for (int i = 0; i < allPlaylistWidget->count(); ++i) {
        PlaylistItemWidget *row = rowAt(allPlaylistWidget, i);
        if (!row)
            continue;
        // A row has one fid, so the else-if only skips a test that could not match.
        if (row->getFid() == oldFid)
            row->setSelected(false);
        else if (row->getFid() == newFid)
            row->setSelected(true);
    }
}

void PlaylistManager::layoutRows(QListWidget *list, int maxRows)
{
    const int width = list->viewport()->width();
    // maxRows caps the work; it is 1 for the recommendation list.
    const int rows = qMin(list->count(), maxRows);
    for (int i = 0; i < rows; ++i) {
        PlaylistItemWidget *row = rowAt(list, i);
        if (!row)
            continue;
        row->updateLayout(width);
        // Not the row's own hint: a long name makes that wider than the list
        // and taller than the row's fixed 90 px, which would cut off rows in
        // the lists sized to rows x 90.
        list->item(i)->setSizeHint(QSize(width, RowHeight));
    }
}

void PlaylistManager::updateLayout()
{
    // While the panel is closed (0 wide) nothing is resized, but layoutUpdated is still emitted.
    if (m_container && m_container->width() > 0) {
        updateImageButtonSize();
        updateFileNameDisplay();
        if (m_allShown) {
            layoutRows(allPlaylistWidget, allPlaylistWidget->count());
            // The rest of the panel's height below the header, margins and
            // gaps, so that the list ends at the panel's bottom edge.
            const QMargins margins = m_mainLayout->contentsMargins();
            // Example: a 20 px header, margins of 15 and 0, and gaps of 6 and 12 make 53 px. A 700
            // px panel then gives the list at least 647 px, and never less than 200.
            const int around = m_allPlaylistHeader->height() + margins.top() + margins.bottom() + ThreeListGap + AllListGap;
            if (m_container->height() > 0)
                allPlaylistWidget->setMinimumHeight(qMax(m_container->height() - around, 200));
        } else {
            layoutRows(playlistWidget, playlistWidget->count());
            layoutRows(recommendationWidget, 1);
            // The heights are fixed again, as the row count may have changed since the last
            // rebuild.
            playlistWidget->setFixedHeight(playlistWidget->count() * RowHeight);
            recommendationWidget->setFixedHeight(RowHeight);
        }
    }
    emit layoutUpdated();
}
