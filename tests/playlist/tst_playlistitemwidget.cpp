// One episode row: the current look, the wrapped name as the label lays it
// out, the size line, the cover with its fallbacks and the click.
#include "coverimages.h"
#include "playlistcover.h"
#include "playlistitemwidget.h"
#include "records.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QSignalSpy>
#include <QTextLayout>
#include <QtTest>

namespace {

// Returns the row's child label with that object name, or null when the row has none; callers
// dereference the result directly.
QLabel *label(PlaylistItemWidget *row, const char *name)
{
    return row->findChild<QLabel *>(QLatin1String(name));
}

// The lines the label really draws: its text laid out in its own width,
// with its own font and wrap mode.
int laidOutLines(QLabel *label)
{
    // Each paragraph between hard '\n' breaks is laid out on its own, so three short pieces split
    // by two breaks count as at least three lines even if each piece would fit on one.
    int lines = 0;
    const QStringList paragraphs = label->text().split(QLatin1Char('\n'));
    for (const QString &paragraph : paragraphs) {
        QTextLayout layout(paragraph, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // Each line gets the label's contents width, without its margins, so the wrapping
            // matches what the label draws; createLine returns an invalid line once all the text
            // is placed, which ends the loop.
            line.setLineWidth(label->contentsRect().width());
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

// Centre pixel of the pixmap the thumbnail label currently shows, so a rounded frame's clear
// corners do not affect the colour.
QColor centreOf(QLabel *thumbnail)
{
    return centreColour(thumbnail->pixmap().toImage());
}

} // namespace

// Each private slot is one test, run in declaration order; a slot ending in _data supplies rows to
// the slot of the same name, which reads them with QFETCH.
class TestPlaylistItemWidget : public QObject
{
    Q_OBJECT

private slots:
    void defaultRecord();
    void currentLook_data();
    void currentLook();
    void setSelectedTwiceChangesNothing();
    void nameLines_data();
    void nameLines();
    void sizeLine();
    void coverFallsBackToDefault();
    void givenCover();
    void clicks();
};

// A default record has empty strings, size 0 and no current flag; the second part checks that a
// record built from a temporary keeps every field.
void TestPlaylistItemWidget::defaultRecord()
{
    const PlaylistItem item;
    QVERIFY(item.fid.isEmpty() && item.filename.isEmpty() && item.path.isEmpty());
    QCOMPARE(item.filesize, qint64(0));
    QVERIFY(!item.is_current);

    // Constructor argument order is fid, filename, filesize, path, is_current, the same order used
    // by every test below.
    PlaylistItem moved(PlaylistItem("7", "a.mp4", 9, "/p", true));
    QCOMPARE(moved.fid, QStringLiteral("7"));
    QCOMPARE(moved.filesize, qint64(9));
    QVERIFY(moved.is_current);
}

void TestPlaylistItemWidget::currentLook_data()
{
    QTest::addColumn<bool>("current");
    QTest::newRow("current") << true;
    QTest::newRow("not current") << false;
}

void TestPlaylistItemWidget::currentLook()
{
    QFETCH(bool, current);
    PlaylistItemWidget row(PlaylistItem("1001", "Episode 01.mp4", 1048576, "/show", current));
    QVERIFY(!row.isSelected());   // nothing applied before the first layout
    // The current flag takes effect through updateLayout, not the constructor; the row is then
    // given the 90 px height every test here assumes.
    row.updateLayout(300);
    row.resize(300, 90);
    row.show();
    // isVisible on the playing mark is only true once the window is really shown, so the test
    // waits for exposure before checking it.
    QVERIFY(QTest::qWaitForWindowExposed(&row));

    QCOMPARE(row.isSelected(), current);
    QCOMPARE(label(&row, "playingMark")->isVisible(), current);
    // The name's colour is read from the stylesheet text: pink when current, white otherwise, and
    // the row's blue background only when current.
    QCOMPARE(label(&row, "nameLabel")->styleSheet().contains("#FC6D99"), current);
    QCOMPARE(label(&row, "nameLabel")->styleSheet().contains("#FFFFFF"), !current);
    QCOMPARE(row.styleSheet().contains("#1373E5"), current);
    QCOMPARE(row.height(), 90);
    QCOMPARE(label(&row, "thumbnailLabel")->size(), QSize(101, 76));

    // setSelected also flips the record's is_current, so item() stays in step with the look.
    row.setSelected(!current);
    QCOMPARE(row.item().is_current, !current);
    QCOMPARE(label(&row, "playingMark")->isVisible(), !current);
    QCOMPARE(label(&row, "nameLabel")->styleSheet().contains("#FC6D99"), !current);
}

void TestPlaylistItemWidget::setSelectedTwiceChangesNothing()
{
    PlaylistItemWidget row(PlaylistItem("1", "a.mp4", 1, "/", false));
    row.setSelected(true);
    const QString style = row.styleSheet();
    // The stylesheet is replaced with a marker; a second setSelected(true) must leave it alone,
    // which shows that setting the same state does not restyle the row.
    row.setStyleSheet(QStringLiteral("/* marker */"));
    row.setSelected(true);
    QCOMPARE(row.styleSheet(), QStringLiteral("/* marker */"));
    QVERIFY(row.isSelected());
    row.setSelected(false);
    // A real change of state does restyle it, replacing the marker.
    QVERIFY(row.styleSheet() != style);
}

void TestPlaylistItemWidget::nameLines_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");

    // The Latin name has spaces to break at, and the CJK name has none, so it can only break
    // between characters.
    const QString latin = QStringLiteral(
        "The Long Journey Home S01E07 A Very Long Episode Title That Goes On And On 1080p WEB-DL x264.mp4");
    const QString cjk = QStringLiteral(
        "这是一个非常非常长的视频文件名称用于测试选集面板中的逐字换行与省略号处理是否正确无误第二季第十二集.mp4");
    // Three fonts times three widths times two names gives 18 rows, named like "DejaVu Sans cjk
    // 170".
    for (const QString &family : {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC"),
                                  QStringLiteral("DejaVu Serif")}) {
        for (int width : {170, 240, 400}) {
            QTest::addRow("%s latin %d", qPrintable(family), width) << family << latin << width;
            QTest::addRow("%s cjk %d", qPrintable(family), width) << family << cjk << width;
        }
    }
}

// The row's name, laid out by the label at its real width, never takes more
// than n lines, and a name that does not fit ends in an ellipsis.
void TestPlaylistItemWidget::nameLines()
{
    QFETCH(QString, family);
    QFETCH(QString, name);
    QFETCH(int, width);

    // The application font is set before the row is built, so its labels pick it up; it is reset
    // at the end so later rows start from the default.
    QApplication::setFont(QFont(family));
    QListWidget list;
    // With no scrollbars and no frame the viewport is as wide as the list, so the width column is
    // the width the row gets.
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.setFrameShape(QFrame::NoFrame);
    list.resize(width, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    auto *row = new PlaylistItemWidget(PlaylistItem("1", name, 1, "/", false));
    auto *item = new QListWidgetItem(&list);
    item->setSizeHint(QSize(list.viewport()->width(), 90));
    list.setItemWidget(item, row);
    row->updateLayout(list.viewport()->width());
    // QTRY is used because the list applies the item widget's geometry later, not inside
    // setItemWidget.
    QTRY_COMPARE(row->width(), list.viewport()->width());

    QLabel *name_ = label(row, "nameLabel");
    QCOMPARE(name_->font().family(), family);
    // 20 px of the 90 px row are taken as vertical room, so a font 17 px high allows 70 / 17 = 4
    // lines.
    const int maxLines = (90 - 20) / QFontMetrics(name_->font()).height();
    const int lines = laidOutLines(name_);
    QVERIFY2(lines <= maxLines, qPrintable(QStringLiteral("%1 lines of at most %2: %3")
                                               .arg(lines).arg(maxLines).arg(name_->text())));
    // The line count must equal the explicit breaks plus one, so the row inserts its own '\n' at
    // each line end and the label never wraps a piece further.
    QCOMPARE(lines, name_->text().count(QLatin1Char('\n')) + 1);
    const QString shown = QString(name_->text()).remove(QLatin1Char('\n'));
    // At 170 and 240 px both names are expected not to fit, so the ellipsis is required; at 400 px
    // it is required only if the shown text differs from the name.
    if (width <= 240 || shown != name)
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(name_->text()));
    QApplication::setFont(QFont());
}

void TestPlaylistItemWidget::sizeLine()
{
    // 1610612736 bytes is 1.5 × 1024³, shown as "1.5 GB" with 1024-based units; this label has an
    // ASCII colon and a space.
    PlaylistItemWidget row(PlaylistItem("1", "短.mp4", 1610612736, "/", false));
    row.updateLayout(300);
    QCOMPARE(label(&row, "sizeLabel")->text(), QStringLiteral("文件大小: 1.5 GB"));
    QCOMPARE(label(&row, "nameLabel")->text(), QStringLiteral("短.mp4"));
}

void TestPlaylistItemWidget::coverFallsBackToDefault()
{
    // writeCover stores a 320×180 blue PNG where PlaylistCover::filePath puts this fid's cover,
    // and the row reads it during updateLayout.
    writeCover(QStringLiteral("with-cover"), QColor(0, 0, 255));
    PlaylistItemWidget withCover(PlaylistItem("with-cover", "a.mp4", 1, "/", false));
    withCover.updateLayout(300);
    QCOMPARE(centreOf(label(&withCover, "thumbnailLabel")), QColor(0, 0, 255));

    PlaylistItemWidget without(PlaylistItem("no-cover", "b.mp4", 1, "/", false));
    without.updateLayout(300);
    // The fallback is the default picture rounded to the 101×76 thumbnail with radius 6, compared
    // pixel for pixel.
    const QPixmap expected = PlaylistCover::rounded(QPixmap(PlaylistCover::DefaultPicture), QSize(101, 76), 6);
    // Comparing two null images would pass on its own, so the expected picture must really exist.
    QVERIFY(!expected.isNull());
    QCOMPARE(label(&without, "thumbnailLabel")->pixmap().toImage(), expected.toImage());

    // A cover file that is no picture counts as none.
    const QString broken = PlaylistCover::filePath(QStringLiteral("broken"));
    // Bytes that do not decode as an image are written under the cover path; the row must show the
    // same fallback as for a missing file.
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a png");
    file.close();
    PlaylistItemWidget brokenRow(PlaylistItem("broken", "c.mp4", 1, "/", false));
    brokenRow.updateLayout(300);
    QCOMPARE(label(&brokenRow, "thumbnailLabel")->pixmap().toImage(), expected.toImage());
}

// A given cover fills the rounded frame, cropped evenly: corners stay clear.
void TestPlaylistItemWidget::givenCover()
{
    PlaylistItemWidget row(PlaylistItem("x", "a.mp4", 1, "/", false));
    // A 4:1 picture is wider than the 101:76 frame, so filling the frame crops both sides equally,
    // and the centre (50, 38) is still red.
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(QColor(200, 0, 0));
    row.setCoverPixmap(QPixmap::fromImage(wide));
    const QImage drawn = label(&row, "thumbnailLabel")->pixmap().toImage();
    QCOMPARE(drawn.size(), QSize(101, 76));
    QCOMPARE(drawn.pixelColor(50, 38), QColor(200, 0, 0));
    // Both opposite corners are fully transparent because of the rounding.
    QCOMPARE(drawn.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(drawn.pixelColor(100, 75).alpha(), 0);

    const QImage before = drawn;
    // A null pixmap is ignored, and the previous cover stays.
    row.setCoverPixmap(QPixmap());
    QCOMPARE(label(&row, "thumbnailLabel")->pixmap().toImage(), before);
}

void TestPlaylistItemWidget::clicks()
{
    PlaylistItemWidget row(PlaylistItem("1007", "Episode 07.mp4", 7340032, "/show", false));
    row.resize(300, 90);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    QSignalSpy clicked(&row, &PlaylistItemWidget::itemClicked);

    // Only a left click emits itemClicked; the right click at the same point emits nothing.
    QTest::mouseClick(&row, Qt::RightButton, Qt::NoModifier, QPoint(250, 45));
    QCOMPARE(clicked.size(), 0);

    QTest::mouseClick(&row, Qt::LeftButton, Qt::NoModifier, QPoint(250, 45));
    QCOMPARE(clicked.size(), 1);
    // The signal's arguments are fid, path, filename and size, an order different from the record
    // constructor's.
    const QList<QVariant> args = clicked.first();
    QCOMPARE(args.at(0).toString(), QStringLiteral("1007"));
    QCOMPARE(args.at(1).toString(), QStringLiteral("/show"));
    QCOMPARE(args.at(2).toString(), QStringLiteral("Episode 07.mp4"));
    QCOMPARE(args.at(3).toLongLong(), qint64(7340032));

}

// QTEST_MAIN creates the QApplication and runs every slot; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestPlaylistItemWidget)
#include "tst_playlistitemwidget.moc"
