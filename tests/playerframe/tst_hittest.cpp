// The frame's hit-test table and sizing rules, without a display.
#include "hittest.h"

#include <QtTest>

using namespace platform;

namespace {

// A window at (100, 50), 800 x 600: right edge 900 and bottom 650 exclusive.
const QRect Window(100, 50, 800, 600);

// Buttons of a 45 px title bar at the right end, 40 x 40 from 2 px down.
HitTest::CaptionButtons buttons()
{
    // Brace order follows CaptionButtons' members; the table rows show that x 770 gives MinButton,
    // 820 MaxButton and 860 Close. Each button is 40 wide, so close ends at 880, 20 px short of
    // the right edge at 900.
    return {QRect(760, 52, 40, 40), QRect(800, 52, 40, 40), QRect(840, 52, 40, 40)};
}

} // namespace

// Only pure functions of HitTest are called, so each case runs without a window.
class TestHitTest : public QObject
{
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void noButtonsMatchNothing();
    void resizeCodes_data();
    void resizeCodes();
    void evenSizing_data();
    void evenSizing();
    void resizedGeometry_data();
    void resizedGeometry();
};

void TestHitTest::table_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("code");

    // right and bottom lie one past the window's last pixel, so the last pixel rows use right - 1
    // and bottom - 1.
    const int left = 100, top = 50, right = 900, bottom = 650;
    QTest::newRow("top-left corner") << QPoint(left, top) << int(HitTest::TopLeft);
    // Each side band is 8 px deep, offsets 0 to 7; offset 8 is already inside, as the left+8 row
    // shows.
    QTest::newRow("top-left band end") << QPoint(left + 7, top + 7) << int(HitTest::TopLeft);
    QTest::newRow("left edge") << QPoint(left + 3, top + 300) << int(HitTest::Left);
    QTest::newRow("left at bottom-8 is left") << QPoint(left + 3, bottom - 8) << int(HitTest::Left);
    // The bottom corners are one row shorter than the bottom band: at bottom-8 the side edges
    // still win, while the middle of that row is already Bottom.
    QTest::newRow("left at bottom-7 is corner") << QPoint(left + 3, bottom - 7) << int(HitTest::BottomLeft);
    QTest::newRow("bottom-left last pixel") << QPoint(left, bottom - 1) << int(HitTest::BottomLeft);
    QTest::newRow("top-right") << QPoint(right - 1, top) << int(HitTest::TopRight);
    // right-8 (x 892) is the band's innermost column, and right-9 (891) is Client.
    QTest::newRow("right edge") << QPoint(right - 8, top + 300) << int(HitTest::Right);
    QTest::newRow("right at bottom-8 is right") << QPoint(right - 3, bottom - 8) << int(HitTest::Right);
    QTest::newRow("bottom-right") << QPoint(right - 3, bottom - 7) << int(HitTest::BottomRight);
    QTest::newRow("top edge") << QPoint(left + 300, top) << int(HitTest::Top);
    QTest::newRow("top band end") << QPoint(left + 300, top + 7) << int(HitTest::Top);
    QTest::newRow("bottom band at bottom-8") << QPoint(left + 100, bottom - 8) << int(HitTest::Bottom);
    QTest::newRow("bottom last pixel") << QPoint(left + 100, bottom - 1) << int(HitTest::Bottom);
    QTest::newRow("left+8 is inside") << QPoint(left + 8, top + 300) << int(HitTest::Client);
    QTest::newRow("right-9 is inside") << QPoint(right - 9, top + 300) << int(HitTest::Client);
    // The caption strip runs from top+8 to top+14, the 7 rows below the top band; top+15 is
    // Client.
    QTest::newRow("caption strip") << QPoint(left + 300, top + 8) << int(HitTest::Caption);
    QTest::newRow("caption last row") << QPoint(left + 300, top + 14) << int(HitTest::Caption);
    QTest::newRow("below strip") << QPoint(left + 300, top + 15) << int(HitTest::Client);
    QTest::newRow("close in strip") << QPoint(860, top + 10) << int(HitTest::Close);
    // Buttons count only inside the strip: close at x 860 is Close at y 60 but Client at y 70,
    // even though its rectangle spans y 52 to 91.
    QTest::newRow("close below strip") << QPoint(860, top + 20) << int(HitTest::Client);
    QTest::newRow("maximise in strip") << QPoint(820, top + 10) << int(HitTest::MaxButton);
    QTest::newRow("minimise in strip") << QPoint(770, top + 10) << int(HitTest::MinButton);
    QTest::newRow("middle") << QPoint(left + 400, top + 300) << int(HitTest::Client);
}

void TestHitTest::table()
{
    QFETCH(QPoint, point);
    QFETCH(int, code);
    QCOMPARE(HitTest::code(Window, point, buttons()), code);
}

void TestHitTest::noButtonsMatchNothing()
{
    // Without button rectangles, the point where close would be falls back to Caption.
    QCOMPARE(HitTest::code(Window, QPoint(860, 60), {}), int(HitTest::Caption));
}

void TestHitTest::resizeCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("edges");
    QTest::addColumn<int>("sizing");
    QTest::addColumn<int>("cursor");
    // sizing is the number sizingEdge gives, pinned here per row: 1 to 8 for the eight resize
    // directions in the order listed, and 0 for codes without edges.
    QTest::newRow("left") << int(HitTest::Left) << int(Qt::LeftEdge) << 1 << int(Qt::SizeHorCursor);
    QTest::newRow("right") << int(HitTest::Right) << int(Qt::RightEdge) << 2 << int(Qt::SizeHorCursor);
    QTest::newRow("top") << int(HitTest::Top) << int(Qt::TopEdge) << 3 << int(Qt::SizeVerCursor);
    QTest::newRow("top-left") << int(HitTest::TopLeft) << int(Qt::TopEdge | Qt::LeftEdge) << 4 << int(Qt::SizeFDiagCursor);
    QTest::newRow("top-right") << int(HitTest::TopRight) << int(Qt::TopEdge | Qt::RightEdge) << 5 << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom") << int(HitTest::Bottom) << int(Qt::BottomEdge) << 6 << int(Qt::SizeVerCursor);
    // The diagonal cursors pair up: top-left and bottom-right take SizeFDiagCursor, top-right and
    // bottom-left take SizeBDiagCursor.
    QTest::newRow("bottom-left") << int(HitTest::BottomLeft) << int(Qt::BottomEdge | Qt::LeftEdge) << 7 << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom-right") << int(HitTest::BottomRight) << int(Qt::BottomEdge | Qt::RightEdge) << 8 << int(Qt::SizeFDiagCursor);
    QTest::newRow("caption") << int(HitTest::Caption) << 0 << 0 << int(Qt::ArrowCursor);
    QTest::newRow("close") << int(HitTest::Close) << 0 << 0 << int(Qt::ArrowCursor);
    QTest::newRow("client") << int(HitTest::Client) << 0 << 0 << int(Qt::ArrowCursor);
}

void TestHitTest::resizeCodes()
{
    QFETCH(int, code);
    QFETCH(int, edges);
    QFETCH(int, sizing);
    QFETCH(int, cursor);
    // A code counts as a resize code exactly when it maps to edges; caption, close and client map
    // to none, sizing 0 and the arrow cursor.
    QCOMPARE(HitTest::isResizeCode(code), edges != 0);
    QCOMPARE(int(HitTest::edges(code)), edges);
    // sizingEdge takes the edges, not the code, so the whole chain from code to edges to sizing is
    // pinned.
    QCOMPARE(HitTest::sizingEdge(HitTest::edges(code)), sizing);
    QCOMPARE(int(HitTest::cursorShape(code)), cursor);
}

void TestHitTest::evenSizing_data()
{
    QTest::addColumn<QRect>("proposed");
    QTest::addColumn<int>("edge");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("right to 801") << QRect(0, 0, 801, 600) << 2 << QRect(0, 0, 802, 600);
    // An odd side grows by one on the dragged edge: dragging the left edge, 801 wide at x 10
    // becomes 802 at x 9, and the right edge stays at 811.
    QTest::newRow("left to 801") << QRect(10, 0, 801, 600) << 1 << QRect(9, 0, 802, 600);
    QTest::newRow("top-left odd both") << QRect(10, 20, 801, 601) << 4 << QRect(9, 19, 802, 602);
    // For corners, each odd side grows toward its dragged edge: top-right moves only y (20 to 19),
    // bottom-left only x (10 to 9).
    QTest::newRow("top-right odd both") << QRect(10, 20, 801, 601) << 5 << QRect(10, 19, 802, 602);
    QTest::newRow("bottom-left odd both") << QRect(10, 20, 801, 601) << 7 << QRect(9, 20, 802, 602);
    QTest::newRow("bottom-right odd both") << QRect(10, 20, 801, 601) << 8 << QRect(10, 20, 802, 602);
    QTest::newRow("top odd height") << QRect(10, 20, 800, 601) << 3 << QRect(10, 19, 800, 602);
    QTest::newRow("bottom odd height") << QRect(10, 20, 800, 601) << 6 << QRect(10, 20, 800, 602);
    // Even sides come back unchanged, whatever edge is given.
    QTest::newRow("even stays") << QRect(10, 20, 800, 600) << 4 << QRect(10, 20, 800, 600);
}

void TestHitTest::evenSizing()
{
    QFETCH(QRect, proposed);
    QFETCH(int, edge);
    QFETCH(QRect, expected);
    QCOMPARE(HitTest::evenSizing(proposed, edge), expected);
}

void TestHitTest::resizedGeometry_data()
{
    QTest::addColumn<int>("edges");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("expected");
    // From a window at (100, 100), 800 x 600, with a 400 x 300 minimum.
    QTest::newRow("right +1 grows to even") << int(Qt::RightEdge) << QPoint(1, 0) << QRect(100, 100, 802, 600);
    // Left -1 gives x 99 and width 801; the rounding pixel also goes left, so x ends at 98 and the
    // right edge stays at 900.
    QTest::newRow("left -1 moves left edge") << int(Qt::LeftEdge) << QPoint(-1, 0) << QRect(98, 100, 802, 600);
    // 851 x 633 rounds up to 852 x 634.
    QTest::newRow("bottom-right +51 +33") << int(Qt::BottomEdge | Qt::RightEdge) << QPoint(51, 33)
                                          << QRect(100, 100, 852, 634);
    // Shrinking by 40 and 20 gives 760 x 580, already even, with the top-left corner following the
    // drag.
    QTest::newRow("top-left shrinks") << int(Qt::TopEdge | Qt::LeftEdge) << QPoint(40, 20) << QRect(140, 120, 760, 580);
    QTest::newRow("right below minimum") << int(Qt::RightEdge) << QPoint(-700, 0) << QRect(100, 100, 400, 600);
    // Below the minimum the size clamps to 400 or 300 and the opposite edge holds: the left-edge
    // drag keeps the right edge at 900, so x becomes 500.
    QTest::newRow("left below minimum keeps right") << int(Qt::LeftEdge) << QPoint(700, 0) << QRect(500, 100, 400, 600);
    // 600 - 500 = 100 is under 300, so the height clamps to 300 and the bottom stays at 700,
    // giving y 400.
    QTest::newRow("top below minimum keeps bottom") << int(Qt::TopEdge) << QPoint(0, 500) << QRect(100, 400, 800, 300);
    // Only the dragged edge's axis counts: a right-edge drag of (10, 77) changes the width alone,
    // to 810, already even.
    QTest::newRow("vertical move ignored on side edge") << int(Qt::RightEdge) << QPoint(10, 77) << QRect(100, 100, 810, 600);
}

void TestHitTest::resizedGeometry()
{
    QFETCH(int, edges);
    QFETCH(QPoint, delta);
    QFETCH(QRect, expected);
    const QRect result = HitTest::resizedGeometry(QRect(100, 100, 800, 600), Qt::Edges(edges), delta, QSize(400, 300));
    QCOMPARE(result, expected);
    // Beyond the table, every result must have even sides.
    QCOMPARE(result.width() % 2, 0);
    QCOMPARE(result.height() % 2, 0);
}

QTEST_GUILESS_MAIN(TestHitTest)
#include "tst_hittest.moc"
