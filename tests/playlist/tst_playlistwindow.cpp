// The episode panel inside the player window: built into the form, opened
// by its toggle button, fed by the window's three list slots, and a click on
// a row switching the window to that file.
#include "globals.h"
#include "playertestmain.h"
#include "playlistitemwidget.h"
#include "records.h"
#include "requestcommon.h"
#include "standinprocess.h"
#include "widget.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

QList<PlaylistItem> records(const QString &prefix, int count, int current = -1)
{
    QList<PlaylistItem> items;
    for (int i = 0; i < count; ++i)
        items << PlaylistItem(prefix + QString::number(i), QStringLiteral("%1 %2.mp4").arg(prefix).arg(i),
                              1048576 * (i + 1), QStringLiteral("/show"), i == current);
    return items;
}

PlaylistItemWidget *rowAt(QListWidget *list, int index)
{
    return qobject_cast<PlaylistItemWidget *>(list->itemWidget(list->item(index)));
}

// Where a widget lies in the panel's scrolled content.
QRect rectIn(QWidget *widget, QWidget *content)
{
    return QRect(widget->mapTo(content, QPoint(0, 0)), widget->size());
}

// Pairs of the named rectangles that overlap, as "a / b".
QStringList overlaps(const QList<QPair<QString, QRect>> &rects)
{
    QStringList found;
    for (int i = 0; i < rects.size(); ++i) {
        for (int j = i + 1; j < rects.size(); ++j) {
            if (rects.at(i).second.intersects(rects.at(j).second))
                found << rects.at(i).first + " / " + rects.at(j).first;
        }
    }
    return found;
}

} // namespace

class TestPlaylistWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void toggleOpensAndClosesPanel();
    void listSlotsFeedPanel();
    void rowClickSwitchesVideo();
    void switchMarksPickedEpisode();
    void bannerClickAsksForUpgrade_data();
    void bannerClickAsksForUpgrade();
    void toldBeforeThePanelIsBuilt();
    void nothingOverlapsAtAnySize_data();
    void nothingOverlapsAtAnySize();

private:
    template<typename T>
    T *child(const char *name) const { return m_window->findChild<T *>(QLatin1String(name)); }
    QWidget *container() const { return child<QWidget>("playlistContainer"); }

    StandinProcess m_standin;
    std::unique_ptr<Widget> m_window;
};

void TestPlaylistWindow::initTestCase()
{
    QVERIFY(m_standin.start());
    global_playlist_free = m_standin.url("/img/win-free.png?w=400&h=148&c=ff0000");
    global_playlist_vip = m_standin.url("/img/win-vip.png?w=400&h=148&c=00ff00");
    global_playlist_svip = m_standin.url("/img/win-svip.png?w=400&h=148&c=0000ff");
    global_playlist_eternal = m_standin.url("/img/win-eternal.png?w=400&h=148&c=ffff00");
}

void TestPlaylistWindow::init()
{
    m_window = std::make_unique<Widget>();
    m_window->resize(1000, 600);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestPlaylistWindow::cleanup()
{
    m_window.reset();
}

void TestPlaylistWindow::toggleOpensAndClosesPanel()
{
    QWidget *panel = container();
    QVERIFY(panel);
    QCOMPARE(panel->parentWidget(), m_window.get());
    QCOMPARE(panel->width(), 0);
    auto *toggle = child<QToolButton>("playlistToggleBtn");
    QVERIFY(toggle->isVisible());
    QCOMPARE(toggle->size(), QSize(50, 100));
    QCOMPARE(toggle->geometry().right(), m_window->width() - 1);

    QTest::mouseClick(toggle, Qt::LeftButton);
    QTRY_COMPARE(panel->width(), 200);
    QTRY_VERIFY(toggle->isVisible());
    QTRY_COMPARE(toggle->geometry().right(), m_window->width() - 200 - 1);
    QCOMPARE(panel->geometry().right(), m_window->width() - 1);   // at the right edge

    QTest::mouseClick(toggle, Qt::LeftButton);
    QTRY_COMPARE(panel->width(), 0);
    QTRY_COMPARE(toggle->geometry().right(), m_window->width() - 1);
}

void TestPlaylistWindow::listSlotsFeedPanel()
{
    m_window->m_fid = QStringLiteral("a3");
    m_window->m_path = QStringLiteral("/show");
    m_window->m_filesize = 4 * 1048576;
    m_window->setFilename(QStringLiteral("a 3.mp4"));
    QCOMPARE(child<QLabel>("currentFileNameLabel")->toolTip(), QStringLiteral("a 3.mp4"));
    QCOMPARE(child<QLabel>("currentFileSizeLabel")->text(), QStringLiteral("文件大小：4.0 MB"));

    QTest::mouseClick(child<QToolButton>("playlistToggleBtn"), Qt::LeftButton);
    QTRY_COMPARE(container()->width(), 200);
    auto *three = child<QListWidget>("playlistWidget");
    auto *all = child<QListWidget>("allPlaylistWidget");
    // The panel opening shows the current video alone until the lists come.
    QTRY_COMPARE(three->count(), 1);

    m_window->slot_get_playlist_three(QStringLiteral("x"), QStringLiteral("/elsewhere"), records("t", 3));
    QCOMPARE(three->count(), 1);
    m_window->slot_get_playlist_three(QStringLiteral("x"), QStringLiteral("/show"), records("t", 5));
    QCOMPARE(three->count(), 3);

    m_window->slot_get_playlist_like(QStringLiteral("other"), QStringLiteral("/elsewhere"), records("r", 2));
    QCOMPARE(child<QListWidget>("recommendationWidget")->count(), 1);

    m_window->slot_get_playlist_all(QStringLiteral("a9"), QStringLiteral("/show"), records("a", 30, 9));
    m_window->slot_get_playlist_all(QStringLiteral("a3"), QStringLiteral("/elsewhere"), records("a", 30, 3));
    QTest::mouseClick(child<QPushButton>("viewAllButton"), Qt::LeftButton);
    QCOMPARE(all->count(), 0);

    m_window->slot_get_playlist_all(QStringLiteral("a3"), QStringLiteral("/show"), records("a", 30, 3));
    QCOMPARE(all->count(), 20);
    QVERIFY(rowAt(all, 3)->isSelected());
}

void TestPlaylistWindow::rowClickSwitchesVideo()
{
    m_window->m_fid = QStringLiteral("a3");
    m_window->m_path = QStringLiteral("/show");
    m_window->setFilename(QStringLiteral("a 3.mp4"));
    QSignalSpy switched(m_window.get(), &Widget::sig_switch_video);
    QSignalSpy requests(m_window.get(), &Widget::sig_get_playlist_info);

    QTest::mouseClick(child<QToolButton>("playlistToggleBtn"), Qt::LeftButton);
    QTRY_COMPARE(container()->width(), 200);
    m_window->slot_get_playlist_all(QStringLiteral("a3"), QStringLiteral("/show"), records("a", 30, 3));
    QTest::mouseClick(child<QPushButton>("viewAllButton"), Qt::LeftButton);
    auto *all = child<QListWidget>("allPlaylistWidget");
    QCOMPARE(all->count(), 20);

    all->scrollToItem(all->item(7));
    PlaylistItemWidget *row = rowAt(all, 7);
    QTRY_VERIFY(row->isVisible());
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(row->width() - 10, 45));

    QCOMPARE(switched.size(), 1);
    QCOMPARE(switched.first().at(0).toString(), QStringLiteral("a7"));
    QCOMPARE(m_window->m_fid, QStringLiteral("a7"));
    QCOMPARE(m_window->m_filesize, qint64(8 * 1048576));
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.first().at(0).toString(), QStringLiteral("a7"));
    QCOMPARE(requests.first().at(2).toString(), QStringLiteral("three"));
    QCOMPARE(child<QLabel>("currentFileNameLabel")->toolTip(), QStringLiteral("a 7.mp4"));
    QVERIFY(rowAt(all, 7)->isSelected());
    QVERIFY(!rowAt(all, 3)->isSelected());
}

// With the stand-in's folder and lists asked for as the main window does:
// after picking another episode in "选集", the list that comes for it marks
// the picked episode, in the place where the user picked it, and only it.
void TestPlaylistWindow::switchMarksPickedEpisode()
{
    global_api_url = m_standin.url("/web_api/");
    RequestCommon service;
    Widget *window = m_window.get();
    connect(window, &Widget::sig_get_playlist_info, &service, [&service](QString fid, QString path, QString type) {
        if (type == QStringLiteral("three"))
            service.get_playlist_three(QStringLiteral("tok"), QStringLiteral("u1"), fid, path);
        else if (type == QStringLiteral("like"))
            service.get_playlist_like(QStringLiteral("tok"), QStringLiteral("u1"), fid, path);
        else
            service.get_playlist_all(QStringLiteral("tok"), QStringLiteral("u1"), fid, path);
    });
    connect(&service, &RequestCommon::signal_get_playlist_three, window, &Widget::slot_get_playlist_three);
    connect(&service, &RequestCommon::signal_get_playlist_like, window, &Widget::slot_get_playlist_like);
    connect(&service, &RequestCommon::signal_get_playlist_all, window, &Widget::slot_get_playlist_all);
    QSignalSpy threeLists(&service, &RequestCommon::signal_get_playlist_three);

    window->m_fid = QStringLiteral("1003");
    window->m_path = QStringLiteral("/demo");
    window->setFilename(QStringLiteral("第01集.mp4"));
    window->get_playlist_info();
    QTest::mouseClick(child<QToolButton>("playlistToggleBtn"), Qt::LeftButton);
    QTRY_COMPARE(container()->width(), 200);

    auto *three = child<QListWidget>("playlistWidget");
    auto shown = [three] {
        QStringList rows;
        for (int i = 0; i < three->count(); ++i)
            rows << rowAt(three, i)->getFid() + (rowAt(three, i)->isSelected() ? QStringLiteral("*") : QString());
        return rows;
    };
    QTRY_COMPARE_WITH_TIMEOUT(threeLists.size(), 1, 15000);
    QTRY_COMPARE(shown(), (QStringList{"1003*", "1003-02", "1003-03"}));

    PlaylistItemWidget *second = rowAt(three, 1);
    QTRY_VERIFY(second->isVisible());
    QTest::mouseClick(second, Qt::LeftButton, Qt::NoModifier, QPoint(second->width() - 10, 45));
    QCOMPARE(window->m_fid, QStringLiteral("1003-02"));
    QTRY_COMPARE_WITH_TIMEOUT(threeLists.size(), 2, 15000);
    QTRY_COMPARE(shown(), (QStringList{"1003", "1003-02*", "1003-03"}));
    QCOMPARE(child<QLabel>("currentFileNameLabel")->toolTip(), QStringLiteral("第02集.mp4"));
}

void TestPlaylistWindow::bannerClickAsksForUpgrade_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("jumpVip");
    QTest::newRow("free") << "free" << true;
    QTest::newRow("eternal") << "eternal" << true;
    QTest::newRow("member") << "member" << false;
    QTest::newRow("supreme") << "supreme" << false;
}

void TestPlaylistWindow::bannerClickAsksForUpgrade()
{
    QFETCH(QString, tag);
    QFETCH(bool, jumpVip);
    m_window->setUserTag(tag);
    QSignalSpy message(m_window.get(), &Widget::sig_player_message);
    QSignalSpy svip(m_window.get(), &Widget::sig_jump_svip);

    QTest::mouseClick(child<QToolButton>("playlistToggleBtn"), Qt::LeftButton);
    QTRY_COMPARE(container()->width(), 200);
    auto *banner = child<QToolButton>("currentVideoImageBtn");
    QTRY_COMPARE(banner->size(), QSize(170, 62));
    QTest::mouseClick(banner, Qt::LeftButton);

    QCOMPARE(message.size(), jumpVip ? 1 : 0);
    if (jumpVip)
        QCOMPARE(message.first().at(0).toString(), QStringLiteral("jumpvip"));
    QCOMPARE(svip.size(), jumpVip ? 0 : 1);
}

void TestPlaylistWindow::toldBeforeThePanelIsBuilt()
{
    // As the main window does right after making and showing the window:
    // its video and the user's tier come before the event loop has run, so
    // before the panel exists; the panel shows them once it is built.
    m_window = std::make_unique<Widget>();
    m_window->resize(1000, 600);
    m_window->show();
    m_window->m_fid = QStringLiteral("b1");
    m_window->m_path = QStringLiteral("/show");
    m_window->m_filesize = 3 * 1048576;
    m_window->setFilename(QStringLiteral("b 1.mp4"));
    m_window->setUserTag(QStringLiteral("supreme"));
    QVERIFY(!container()); // the case under test: not built yet
    QTRY_VERIFY(container());
    QCOMPARE(child<QLabel>("currentFileNameLabel")->toolTip(), QStringLiteral("b 1.mp4"));
    QCOMPARE(child<QLabel>("currentFileSizeLabel")->text(), QStringLiteral("文件大小：3.0 MB"));
    // The supreme tier's banner (blue), not the free one the panel starts with.
    auto *banner = child<QToolButton>("currentVideoImageBtn");
    const auto bannerColour = [banner] {
        const QImage image = banner->icon().pixmap(banner->iconSize()).toImage();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    };
    QTRY_COMPARE_WITH_TIMEOUT(bannerColour(), QColor(0, 0, 255), 10000);
}

void TestPlaylistWindow::nothingOverlapsAtAnySize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("the minimum") << QSize(400, 300);
    QTest::newRow("1366x768 at 150 %, 80 % of it") << QSize(728, 409);
    QTest::newRow("1366x768, 80 % of it") << QSize(1092, 614);
    QTest::newRow("wide and low") << QSize(1600, 500);
    QTest::newRow("tall") << QSize(1000, 1000);
}

// The panel's rows and headings never lie over each other: where the window
// is too low for them, the panel scrolls, and scrolled to its end it shows
// the last row whole. The same holds for the full list.
void TestPlaylistWindow::nothingOverlapsAtAnySize()
{
    QFETCH(QSize, size);
    m_window->resize(size);
    QTRY_COMPARE(m_window->size(), size);
    m_window->m_fid = QStringLiteral("t1");
    m_window->m_path = QStringLiteral("/show");
    m_window->m_filesize = 2 * 1048576;
    m_window->setFilename(QStringLiteral("t 1.mp4"));
    QTest::mouseClick(child<QToolButton>("playlistToggleBtn"), Qt::LeftButton);
    QTRY_COMPARE(container()->width(), int(size.width() * 0.2));
    m_window->slot_get_playlist_three(QStringLiteral("t1"), QStringLiteral("/show"), records("t", 3, 1));
    m_window->slot_get_playlist_like(QStringLiteral("t1"), QStringLiteral("/show"), records("r", 1));
    auto *three = child<QListWidget>("playlistWidget");
    auto *like = child<QListWidget>("recommendationWidget");
    QTRY_COMPARE(three->count(), 3);
    QTRY_COMPARE(like->count(), 1);
    QTest::qWait(300); // the opening's deferred layout pass

    QWidget *content = container()->findChild<QWidget *>("playlistContent");
    if (!content)
        content = container();
    // On a slow run the opening's refresh may come later than the wait above
    // and make the rows anew. A new row widget stands where it was made until
    // the list view's own deferred pass places it, in the next turn of the
    // event loop (a row left at the top then lies over the first row): the
    // panel is measured once every row sits where its view lays it out, and
    // the layouts' own pending passes have run.
    const auto rowsPlaced = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (QListWidget *list : {three, like}) {
            for (int i = 0; i < list->count(); ++i) {
                const QRect placed = rowAt(list, i)->geometry();
                // (Asking the view for the item's place runs a pass it still owes.)
                if (placed != list->visualItemRect(list->item(i))
                    || !rectIn(list, content).contains(rectIn(rowAt(list, i), content)))
                    return false;
            }
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rowsPlaced(), 5000);
    QScrollArea *area = container()->findChild<QScrollArea *>();
    QList<QPair<QString, QRect>> rects;
    for (const char *name : {"currentFileNameLabel", "currentFileSizeLabel", "currentVideoImageBtn", "playlistTitle",
                             "recommendationTitle"})
        rects << qMakePair(QString::fromLatin1(name), rectIn(child<QWidget>(name), content));
    rects << qMakePair(QStringLiteral("viewAllButton"), rectIn(child<QWidget>("viewAllButton"), content));
    for (QListWidget *list : {three, like}) {
        const QRect listRect = rectIn(list, content);
        for (int i = 0; i < list->count(); ++i) {
            const QRect row = rectIn(rowAt(list, i), content);
            const QString name = list->objectName() + " row " + QString::number(i);
            QVERIFY2(listRect.contains(row), qPrintable(name + " is cut by its list"));
            rects << qMakePair(name, row);
        }
    }
    const QStringList collapsed = overlaps(rects);
    QVERIFY2(collapsed.isEmpty(), qPrintable(collapsed.join(", ")));
    // The panel stays dark in its margins.
    const QColor margin = container()->grab().toImage().pixelColor(5, container()->height() / 2);
    QCOMPARE(margin.name(), QStringLiteral("#131313"));

    // The end of the panel can be reached.
    const QRect lastRow = rectIn(rowAt(like, 0), content);
    QWidget *viewport = area ? area->viewport() : container();
    if (area)
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QVERIFY2(rowAt(like, 0)->mapTo(viewport, QPoint(0, lastRow.height())).y() <= viewport->height(),
             qPrintable(QStringLiteral("last row ends at %1 of %2")
                            .arg(rowAt(like, 0)->mapTo(viewport, QPoint(0, lastRow.height())).y())
                            .arg(viewport->height())));
    // The content keeps the panel's width (no bar takes room from it), and
    // where it is wider than a narrow panel, its right edge can be reached.
    if (area) {
        QCOMPARE(content->width() >= viewport->width(), true);
        QVERIFY(content->width() <= viewport->width() + area->horizontalScrollBar()->maximum());
    }
    if (area)
        area->verticalScrollBar()->setValue(0);

    m_window->slot_get_playlist_all(QStringLiteral("t1"), QStringLiteral("/show"), records("t", 30, 1));
    QTest::mouseClick(child<QPushButton>("viewAllButton"), Qt::LeftButton);
    auto *all = child<QListWidget>("allPlaylistWidget");
    QTRY_COMPARE(all->count(), 20);
    QTest::qWait(100);
    const QStringList full = overlaps({qMakePair(QStringLiteral("allPlaylistTitle"), rectIn(child<QWidget>("allPlaylistTitle"), content)),
                                       qMakePair(QStringLiteral("allPlaylistWidget"), rectIn(all, content))});
    QVERIFY2(full.isEmpty(), qPrintable(full.join(", ")));
    QVERIFY(rectIn(all, content).bottom() < content->height());
    // Tall enough for the full list's least height: it scrolls itself, the panel does not.
    if (area && area->viewport()->height() >= 300)
        QTRY_COMPARE(area->verticalScrollBar()->maximum(), 0);
}

QUENLORA_PLAYER_TEST_MAIN(TestPlaylistWindow)

#include "tst_playlistwindow.moc"
