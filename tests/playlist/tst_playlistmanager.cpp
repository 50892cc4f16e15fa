// The episode panel in a window under a real X display, with the stand-in
// service for the folder list and the tier banners: opening, the short
// lists, the full list paged in by scrolling, the current mark, clicks,
// covers and the banner following the tier word.
#include "coverimages.h"
#include "globals.h"
#include "imagecachemanager.h"
#include "playlistcover.h"
#include "playlistitemwidget.h"
#include "playlistmanager.h"
#include "records.h"
#include "requestcommon.h"
#include "standinprocess.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Colours are compared as QColor::name() strings, lowercase "#rrggbb", matching the c= value in
// the banner URLs set in initTestCase.
const QString Red = QStringLiteral("#ff0000");
const QString Green = QStringLiteral("#00ff00");
const QString Blue = QStringLiteral("#0000ff");

// A window laid out like the player's: the video column, then the panel.
struct PanelWindow
{
    // The left widget has stretch 1 and takes all spare width; the panel's container has stretch
    // 0, so its own width decides its size (0 hidden, 200 shown).
    explicit PanelWindow(int width = 1000, int height = 700)
        : window(new QWidget)
    {
        window->resize(width, height);
        auto *layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(new QWidget(window.get()), 1);
        // The panel is a child of the window, so destroying the window through the unique_ptr also
        // destroys the panel and its rows; the panel pointer is not an owner.
        panel = new PlaylistManager(window.get());
        layout->addWidget(panel->getPlaylistContainer(), 0);
        window->show();
    }

    template<typename T>
    T *child(const char *name) const { return window->findChild<T *>(QLatin1String(name)); }
    QListWidget *list(const char *name) const { return child<QListWidget>(name); }
    QToolButton *banner() const { return child<QToolButton>("currentVideoImageBtn"); }
    QWidget *container() const { return panel->getPlaylistContainer(); }

    std::unique_ptr<QWidget> window;
    PlaylistManager *panel = nullptr;
};

// Returns null when the item has no widget or the widget is not a PlaylistItemWidget; the callers
// dereference it.
PlaylistItemWidget *rowAt(QListWidget *list, int index)
{
    return qobject_cast<PlaylistItemWidget *>(list->itemWidget(list->item(index)));
}

QStringList fidsOf(QListWidget *list)
{
    QStringList fids;
    for (int i = 0; i < list->count(); ++i)
        fids << rowAt(list, i)->getFid();
    return fids;
}

// Returns the indices of selected rows, plus a -1 for every row whose playing mark and selected
// state disagree, so a mismatch shows up as an extra entry in the compared list.
QList<int> selectedRows(QListWidget *list)
{
    QList<int> rows;
    for (int i = 0; i < list->count(); ++i) {
        PlaylistItemWidget *row = rowAt(list, i);
        if (row->isSelected())
            rows << i;
        // isVisibleTo(row) checks the mark relative to its own row, so this works even when the
        // list itself is hidden.
        const bool marked = row->findChild<QLabel *>(QStringLiteral("playingMark"))->isVisibleTo(row);
        if (marked != row->isSelected())
            rows << -1;   // mark and frame disagree
    }
    return rows;
}

// Builds fids prefix+i, names "prefix i.mp4", size 1024*(i+1) and path /show, flagging only index
// current, or none for -1; for example records("e", 25, 3) flags e3, and e10 has size 11264.
QList<PlaylistItem> records(const QString &prefix, int count, int current = -1)
{
    QList<PlaylistItem> items;
    for (int i = 0; i < count; ++i)
        items << PlaylistItem(prefix + QString::number(i), QStringLiteral("%1 %2.mp4").arg(prefix).arg(i),
                              1024 * (i + 1), QStringLiteral("/show"), i == current);
    return items;
}

// Gives an empty string while the icon has no pixmap, so QTRY loops keep waiting instead of
// reading a null image.
QString bannerColour(QToolButton *button)
{
    const QImage image = button->icon().pixmap(button->iconSize()).toImage();
    if (image.isNull())
        return QString();
    return centreColour(image).name();
}

QString thumbnailColour(PlaylistItemWidget *row)
{
    return centreColour(row->findChild<QLabel *>(QStringLiteral("thumbnailLabel"))->pixmap().toImage()).name();
}

// Requires a scrollable list: with a maximum of 0 every row already fits and there is no end to
// scroll to.
void scrollToEnd(QListWidget *list)
{
    QScrollBar *bar = list->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
}

} // namespace

class TestPlaylistManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void openingSizesPanelAndBanner();
    void bannerFollowsTier_data();
    void bannerFollowsTier();
    void redirectedBannerArrives();
    void lateBannerOfEarlierTierIsDropped();
    void lateBannerAfterPanelIsGone();

    void shortLists();
    void currentVideoStandsAloneUntilListComes();
    void folderOf45PagesIn();
    void clicksMoveTheCurrentMark();
    void recommendationWaitsForCollapsedView();
    void coversFallBackToDefault();

private:
    // Started once in initTestCase and shared by all tests; scenarios set on it are cleared in
    // cleanup.
    StandinProcess m_standin;
    // Holds the free, vip and svip banner URLs so cleanup can restore them after a test points one
    // elsewhere.
    QString m_banners[3];
};

void TestPlaylistManager::initTestCase()
{
    registerRecordTypes();
    QVERIFY(m_standin.start());
    // Every global URL points at the local service; the tests expect a banner to show the colour
    // in its c= parameter, for example c=123456 gives "#123456".
    global_api_url = m_standin.url("/web_api/");
    global_stats_url = m_standin.url("/access_data/");
    global_playlist_free = m_standin.url("/img/banner-free.png?w=400&h=148&c=ff0000");
    global_playlist_vip = m_standin.url("/img/banner-vip.png?w=400&h=148&c=00ff00");
    global_playlist_svip = m_standin.url("/img/banner-svip.png?w=400&h=148&c=0000ff");
    global_playlist_eternal = m_standin.url("/img/banner-eternal.png?w=400&h=148&c=ffff00");
    m_banners[0] = global_playlist_free;
    m_banners[1] = global_playlist_vip;
    m_banners[2] = global_playlist_svip;
}

void TestPlaylistManager::cleanup()
{
    global_playlist_free = m_banners[0];
    global_playlist_vip = m_banners[1];
    global_playlist_svip = m_banners[2];
    // Clears the hang and count scenarios so one test's delays or folder size do not carry into
    // the next.
    m_standin.clearScenario(QStringLiteral("images"));
    m_standin.clearScenario(QStringLiteral("folder_files"));
}

void TestPlaylistManager::openingSizesPanelAndBanner()
{
    PanelWindow w(1000, 700);
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QCOMPARE(w.container()->objectName(), QStringLiteral("playlistContainer"));
    // A hidden panel is 0 px wide; shown, it is 200 px, with a 170×62 banner inside.
    QCOMPARE(w.container()->width(), 0);

    w.panel->setPlaylistVisible(true);
    QTRY_COMPARE(w.container()->width(), 200);
    QTRY_COMPARE(w.banner()->size(), QSize(170, 62));
    QTRY_COMPARE(bannerColour(w.banner()), Red);   // "free" from the start

    w.panel->setPlaylistVisible(false);
    QTRY_COMPARE(w.container()->width(), 0);
}

void TestPlaylistManager::bannerFollowsTier_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("colour");
    // "supreme" maps to the svip banner (blue), "free" to free (red), and "member", "eternal" and
    // an empty word all to vip (green), so the yellow eternal URL is never shown for these words.
    QTest::newRow("supreme") << "supreme" << Blue;
    QTest::newRow("free") << "free" << Red;
    QTest::newRow("member") << "member" << Green;
    QTest::newRow("eternal") << "eternal" << Green;
    QTest::newRow("empty word") << "" << Green;
}

void TestPlaylistManager::bannerFollowsTier()
{
    QFETCH(QString, tag);
    QFETCH(QString, colour);
    PanelWindow w;
    w.panel->setPlaylistVisible(true);
    QTRY_COMPARE(w.banner()->size(), QSize(170, 62));
    // The banner starts at the free colour before any tier word is given.
    QTRY_COMPARE(bannerColour(w.banner()), Red);
    w.panel->setUsertag(tag);
    QTRY_COMPARE(bannerColour(w.banner()), colour);
}

void TestPlaylistManager::redirectedBannerArrives()
{
    // This banner URL goes through the service's redirect path, so the picture only arrives if the
    // redirect is followed; the timeout is raised to 10 s.
    global_playlist_vip = m_standin.url("/img-redirect/banner-moved.png?w=400&h=148&c=123456");
    PanelWindow w;
    w.panel->setPlaylistVisible(true);
    w.panel->setUsertag(QStringLiteral("member"));
    QTRY_COMPARE_WITH_TIMEOUT(bannerColour(w.banner()), QStringLiteral("#123456"), 10000);
}

// The panel asks for the "free" banner when it is built; the window then
// sets the user's tier at once. A slow "free" picture must not replace it.
void TestPlaylistManager::lateBannerOfEarlierTierIsDropped()
{
    // The service delays by 1.5 s every request whose URL matches "slow-free".
    QVERIFY(m_standin.setScenario(QStringLiteral("images"),
                                  QJsonObject{{"hang", 1.5}, {"match", "slow-free"}}));
    global_playlist_free = m_standin.url("/img/slow-free.png?w=400&h=148&c=ff00ff");
    // The cache file for the slow URL appears once that download has finished, which is what the
    // test waits for.
    const QString slowFile = ImageCacheManager::instance()->cacheFilePath(global_playlist_free);

    PanelWindow w;
    w.panel->setPlaylistVisible(true);
    w.panel->setUsertag(QStringLiteral("supreme"));
    QTRY_COMPARE(bannerColour(w.banner()), Blue);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(slowFile), 15000);   // the slow one has come
    // Runs any queued delivery of the slow picture before the final comparison, so a late free
    // banner would show up here.
    QCoreApplication::processEvents();
    QCOMPARE(bannerColour(w.banner()), Blue);
}

void TestPlaylistManager::lateBannerAfterPanelIsGone()
{
    QVERIFY(m_standin.setScenario(QStringLiteral("images"),
                                  QJsonObject{{"hang", 1.0}, {"match", "slow-gone"}}));
    global_playlist_free = m_standin.url("/img/slow-gone.png?w=400&h=148&c=ff00ff");
    const QString slowFile = ImageCacheManager::instance()->cacheFilePath(global_playlist_free);
    {
        PanelWindow w;
        w.panel->setPlaylistVisible(true);
        // Waits until the service has seen the banner request, so the download is still in flight
        // when the block ends and the window and panel are destroyed.
        QTRY_VERIFY(!m_standin.requests().isEmpty());
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(slowFile), 15000);
    // Lets the finished download be delivered after the panel is gone.
    QCoreApplication::processEvents();
    // Reaching here without touching the destroyed panel is the point.
}

void TestPlaylistManager::shortLists()
{
    PanelWindow w;
    // The current video is known before any list arrives.
    w.panel->setCurrentVideo("t1", "/show", "t 1.mp4", 2048);
    w.panel->setPlaylistVisible(true);
    QTRY_VERIFY(w.container()->width() > 0);
    QListWidget *three = w.list("playlistWidget");
    QListWidget *like = w.list("recommendationWidget");
    QWidget *likeSection = like->parentWidget();
    // The recommendation section stays hidden until it has items.
    QVERIFY(!likeSection->isVisible());

    // Only the first 3 of 5 records are shown, and t1 is drawn as current only because it matches
    // the current fid.
    w.panel->updateThreePlaylistItems(records("t", 5));
    QCOMPARE(fidsOf(three), (QStringList{"t0", "t1", "t2"}));
    QCOMPARE(selectedRows(three), QList<int>{1});   // drawn by the current fid
    // The list is sized to rows × 90 px.
    QCOMPARE(three->height(), 3 * 90);

    // A name over several lines keeps every row at 90 px, so the list, sized
    // to rows x 90, shows all of them.
    QList<PlaylistItem> longNamed = records("t", 3);
    // 40 copies of one CJK character with no spaces, so the name wraps over several lines.
    longNamed[0].filename = QString(40, QChar(0x96C6)) + QStringLiteral(".mp4");
    w.panel->updateThreePlaylistItems(longNamed);
    for (int i = 0; i < three->count(); ++i) {
        const QRect rect = three->visualItemRect(three->item(i));
        QCOMPARE(rect.height(), 90);
        QCOMPARE(rect.width(), three->viewport()->width());
        // Every row lies fully inside the viewport, so all rows are visible without scrolling.
        QVERIFY(three->viewport()->rect().contains(rect));
    }

    // A record flagged by the service is drawn as current too.
    w.panel->updateThreePlaylistItems(records("u", 2, 0));
    QCOMPARE(selectedRows(three), QList<int>{0});

    w.panel->updateRecommendationItems(records("r", 4));
    // Only the first of 4 recommendations is shown.
    QCOMPARE(fidsOf(like), QStringList{"r0"});
    QVERIFY(likeSection->isVisible());
    QCOMPARE(selectedRows(like), QList<int>());

    // An empty list clears the rows and hides the section again.
    w.panel->updateRecommendationItems({});
    QCOMPARE(like->count(), 0);
    QVERIFY(!likeSection->isVisible());
}

void TestPlaylistManager::currentVideoStandsAloneUntilListComes()
{
    PanelWindow w;
    w.panel->setPlaylistVisible(true);
    QTRY_VERIFY(w.container()->width() > 0);
    w.panel->setCurrentVideo("42", "/show", "Now Playing.mp4", 1536);
    // With an empty list, the current video appears alone as a marked row.
    w.panel->updateThreePlaylistItems({});
    QListWidget *three = w.list("playlistWidget");
    QCOMPARE(fidsOf(three), QStringList{"42"});
    QCOMPARE(selectedRows(three), QList<int>{0});
    QCOMPARE(rowAt(three, 0)->item().filename, QStringLiteral("Now Playing.mp4"));

    auto *size = w.child<QLabel>("currentFileSizeLabel");
    auto *name = w.child<QLabel>("currentFileNameLabel");
    // 1536 bytes shows as 1.5 KB; this label uses a full-width colon with no space.
    QCOMPARE(size->text(), QStringLiteral("文件大小：1.5 KB"));
    QCOMPARE(name->toolTip(), QStringLiteral("Now Playing.mp4"));
    QCOMPARE(name->text(), QStringLiteral("Now Playing.mp4"));

    const QString longName = QString(200, QLatin1Char('x')) + QStringLiteral(".mp4");
    w.panel->setCurrentVideo("43", "/show", longName, 5);
    QCOMPARE(name->toolTip(), longName);
    QVERIFY(name->text().endsWith(QChar(0x2026)));
    // A long name is elided to fit the container width minus 30, so 170 px when the panel is 200
    // px wide.
    QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= w.container()->width() - 30);
}

// The folder comes from the service, 45 files with the asked one flagged.
void TestPlaylistManager::folderOf45PagesIn()
{
    // The folder answer lists 45 files; the checks below expect fids 1001 to 1045.
    QVERIFY(m_standin.setScenario(QStringLiteral("folder_files"), QJsonObject{{"count", 45}}));
    RequestCommon client;
    QSignalSpy answered(&client, &RequestCommon::signal_get_playlist_all);

    PanelWindow w(1000, 700);
    w.panel->setCurrentVideo("1003", "/show", "Episode 03.mp4", 3 * 1048576);
    // The lambda's context is w.panel, so the connection ends when the panel is destroyed.
    connect(&client, &RequestCommon::signal_get_playlist_all, w.panel,
            [&w](QString, QString, QList<PlaylistItem> items) { w.panel->updateAllPlaylistItems(items); });
    w.panel->setPlaylistVisible(true);
    QTRY_VERIFY(w.container()->width() > 0);
    client.get_playlist_all(QStringLiteral("token"), QStringLiteral("u1"), QStringLiteral("1003"),
                            QStringLiteral("/show"));
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 15000);

    QListWidget *all = w.list("allPlaylistWidget");
    // The full list stays empty until "view all" is clicked, even though all 45 items have
    // arrived.
    QCOMPARE(all->count(), 0);   // nothing before the full view is asked for
    QVERIFY(!all->isVisible());

    QTest::mouseClick(w.child<QPushButton>("viewAllButton"), Qt::LeftButton);
    QVERIFY(all->isVisible());
    QVERIFY(!w.list("playlistWidget")->isVisible());
    // The first page holds 20 rows: 1001 at index 0, so the current 1003 is at index 2.
    QCOMPARE(all->count(), 20);
    QCOMPARE(rowAt(all, 0)->getFid(), QStringLiteral("1001"));
    QCOMPARE(selectedRows(all), QList<int>{2});
    w.panel->updateLayout();
    QTRY_COMPARE(rowAt(all, 0)->width(), all->viewport()->width());

    // Each scroll to the end adds the next page: 20 rows, then 40, then the last 5 for 45.
    scrollToEnd(all);
    QTRY_COMPARE(all->count(), 40);
    scrollToEnd(all);
    QTRY_COMPARE(all->count(), 45);
    QCOMPARE(rowAt(all, 44)->getFid(), QStringLiteral("1045"));
    all->verticalScrollBar()->setValue(0);
    scrollToEnd(all);
    // After scrolling back to the top and down again there are no more pages; the 300 ms wait
    // shows that no further rows are appended.
    QTest::qWait(300);
    QCOMPARE(all->count(), 45);
    QCOMPARE(selectedRows(all), QList<int>{2});

    // Collapsing brings back the view of the start, spacer last; the next
    // full view starts again at page 0.
    // The sections' layout sits in the panel's scrolled content.
    auto *layout = qobject_cast<QVBoxLayout *>(w.container()->findChild<QWidget *>("playlistContent")->layout());
    // Collapsing restores the short view, with a spacer as the layout's last item and margins of
    // 15, 25, 15, 15.
    QTest::mouseClick(w.child<QPushButton>("collapseButton"), Qt::LeftButton);
    QVERIFY(!all->isVisible());
    QVERIFY(w.list("playlistWidget")->isVisible());
    QVERIFY(layout->itemAt(layout->count() - 1)->spacerItem());
    QCOMPARE(layout->contentsMargins(), QMargins(15, 25, 15, 15));
    QTest::mouseClick(w.child<QPushButton>("viewAllButton"), Qt::LeftButton);
    // Reopening starts again at page 0 with 20 rows and no spacer, and the wait shows that no page
    // loads by itself.
    QCOMPARE(all->count(), 20);
    QVERIFY(!layout->itemAt(layout->count() - 1)->spacerItem());
    QTest::qWait(300);
    QCOMPARE(all->count(), 20);
}

void TestPlaylistManager::clicksMoveTheCurrentMark()
{
    PanelWindow w;
    w.panel->setCurrentVideo("e3", "/show", "e 3.mp4", 4096);
    w.panel->setPlaylistVisible(true);
    QTRY_VERIFY(w.container()->width() > 0);
    w.panel->updateAllPlaylistItems(records("e", 25, 3));
    QTest::mouseClick(w.child<QPushButton>("viewAllButton"), Qt::LeftButton);
    QListWidget *all = w.list("allPlaylistWidget");
    QCOMPARE(all->count(), 20);
    QSignalSpy switched(w.panel, &PlaylistManager::playlistItemClicked);

    // Scrolls the row into view and waits until it is visible, then clicks 10 px from its right
    // edge at y 45, the middle of the 90 px row.
    auto click = [all](int index) {
        all->scrollToItem(all->item(index));
        PlaylistItemWidget *row = rowAt(all, index);
        QTRY_VERIFY(row->isVisible());
        QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(row->width() - 10, 45));
    };

    // Clicking the row already marked current emits nothing.
    click(3);   // the current video
    QCOMPARE(switched.size(), 0);

    click(10);
    QCOMPARE(switched.size(), 1);
    QCOMPARE(switched.first().at(0).toString(), QStringLiteral("e10"));
    QCOMPARE(switched.first().at(1).toString(), QStringLiteral("/show"));
    QCOMPARE(switched.first().at(2).toString(), QStringLiteral("e 10.mp4"));
    // e10 has size (10 + 1) × 1024.
    QCOMPARE(switched.first().at(3).toLongLong(), qint64(11 * 1024));
    QCOMPARE(selectedRows(all), QList<int>{10});

    // e10 is now current, so clicking it again emits nothing more.
    click(10);
    QCOMPARE(switched.size(), 1);

    // A fresh list from the service carries its own mark.
    w.panel->updateAllPlaylistItems(records("e", 25, 10));
    QCOMPARE(selectedRows(all), QList<int>{10});
    // Index 19 is the last row of the first 20-row page.
    click(19);   // last row of the page
    QCOMPARE(switched.size(), 2);
    QCOMPARE(switched.last().at(0).toString(), QStringLiteral("e19"));
    QCOMPARE(selectedRows(all), QList<int>{19});
}

void TestPlaylistManager::recommendationWaitsForCollapsedView()
{
    PanelWindow w;
    w.panel->setPlaylistVisible(true);
    QTRY_VERIFY(w.container()->width() > 0);
    QTest::mouseClick(w.child<QPushButton>("viewAllButton"), Qt::LeftButton);
    QWidget *likeSection = w.list("recommendationWidget")->parentWidget();

    // Recommendations that arrive while the full view is open stay hidden until the view is
    // collapsed.
    w.panel->updateRecommendationItems(records("r", 1));
    QVERIFY(!likeSection->isVisible());
    QVERIFY(w.list("allPlaylistWidget")->isVisible());

    QTest::mouseClick(w.child<QPushButton>("collapseButton"), Qt::LeftButton);
    QVERIFY(likeSection->isVisible());
    QCOMPARE(fidsOf(w.list("recommendationWidget")), QStringList{"r0"});
}

void TestPlaylistManager::coversFallBackToDefault()
{
    writeCover(QStringLiteral("c0"), QColor(0, 0, 255));
    // Removes any c1 cover so that row must use the fallback.
    QFile::remove(PlaylistCover::filePath(QStringLiteral("c1")));

    PanelWindow w;
    w.panel->setPlaylistVisible(true);
    QTRY_VERIFY(w.container()->width() > 0);
    w.panel->updateAllPlaylistItems(records("c", 2));
    QTest::mouseClick(w.child<QPushButton>("viewAllButton"), Qt::LeftButton);
    QListWidget *all = w.list("allPlaylistWidget");
    QCOMPARE(all->count(), 2);

    const QImage fallback =
        PlaylistCover::rounded(QPixmap(PlaylistCover::DefaultPicture), QSize(101, 76), 6).toImage();
    auto thumbnail = [all](int index) {
        return rowAt(all, index)->findChild<QLabel *>(QStringLiteral("thumbnailLabel"))->pixmap().toImage();
    };
    // QTRY is used because covers may be applied after the rows are built.
    QTRY_COMPARE(thumbnailColour(rowAt(all, 0)), Blue);
    QTRY_COMPARE(thumbnail(1), fallback);

    // The player wrote a cover for c1: the panel drops its cached picture.
    writeCover(QStringLiteral("c1"), QColor(0, 255, 0));
    // updateCoverForFid reloads c1's picture from disk; the next line checks it without QTRY, so
    // the reload takes effect before the call returns.
    w.panel->updateCoverForFid(QStringLiteral("c1"));
    QCOMPARE(thumbnailColour(rowAt(all, 1)), Green);
}

QTEST_MAIN(TestPlaylistManager)
#include "tst_playlistmanager.moc"
