// The episode panel's texts: the two size formats and the character-wise
// wrap of a row's file name, checked in several fonts.
#include "playlisttext.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QtTest>

namespace {

// The single-character ellipsis that marks a cut name. wrap() chops exactly one character off the
// joined lines for it before comparing the rest with the name.
const QChar Ellipsis(0x2026);

// Dotted parts with no spaces, so no line can break at a word boundary and every break falls
// between two characters.
QString longLatin()
{
    return QStringLiteral("The.Long.Journey.Home.S01E07.A.Very.Long.Episode.Title.That.Goes.On.And.On.1080p.WEB-DL.x264.mp4");
}

// Wide glyphs with no spaces and an ASCII extension at the end. Each glyph is wider than a Latin
// letter at the same pixel size, so each line holds fewer characters.
QString longCjk()
{
    return QStringLiteral("这是一个非常非常长的视频文件名称用于测试选集面板中的逐字换行与省略号处理是否正确无误第二季第十二集高清版本.mp4");
}

// Thirty pieces, each a character given as raw UTF-8 bytes, the text 片段 with the index 0 to 29,
// and a space. The surrogate check in wrap() applies to these.
QString longEmoji()
{
    QString name;
    for (int i = 0; i < 30; ++i)
        name += QString::fromUtf8("\xF0\x9F\x8E\xAC") + QStringLiteral("片段%1 ").arg(i);
    return name;
}

} // namespace

class TestPlaylistText : public QObject
{
    Q_OBJECT

private slots:
    void panelSize_data();
    void panelSize();
    void rowSize_data();
    void rowSize();
    void wrap_data();
    void wrap();
    void wrapShortNameIsUnchanged();
    void wrapWithoutRoom();
};

// The rows trace steps of 1024. Below 1024 the count is shown whole with " B", including 0 and -5.
// From 1024 up it is one decimal in the next unit. 1048575 / 1024 = 1023.999…, which rounds to
// "1024.0 KB" rather than stepping to MB. 1610612736 / 1024³ = 1.5 GB.
void TestPlaylistText::panelSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0 B";
    QTest::newRow("negative") << qint64(-5) << "-5 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    QTest::newRow("1.5 KiB") << qint64(1536) << "1.5 KB";
    QTest::newRow("just under MiB") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("1 MiB") << qint64(1048576) << "1.0 MB";
    QTest::newRow("1.5 GiB") << qint64(1610612736) << "1.5 GB";
    QTest::newRow("1 TiB") << qint64(1099511627776LL) << "1.0 TB";
    QTest::newRow("3 TiB") << qint64(3 * 1099511627776LL) << "3.0 TB";
}

void TestPlaylistText::panelSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(PlaylistText::formatFileSize(bytes), text);
}

// The same sizes after the row's label, but the units stop at GB: 2 TiB = 2199023255552 / 1024³ =
// 2048, shown as "2048.0 GB".
void TestPlaylistText::rowSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("512 B") << qint64(512) << QStringLiteral("文件大小: 512 B");
    QTest::newRow("1 KiB") << qint64(1024) << QStringLiteral("文件大小: 1.0 KB");
    QTest::newRow("7 MiB") << qint64(7340032) << QStringLiteral("文件大小: 7.0 MB");
    QTest::newRow("1.5 GiB") << qint64(1610612736) << QStringLiteral("文件大小: 1.5 GB");
    QTest::newRow("2 TiB has no TB step") << qint64(2 * 1099511627776LL) << QStringLiteral("文件大小: 2048.0 GB");
}

void TestPlaylistText::rowSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(PlaylistText::rowSizeText(bytes), text);
}

void TestPlaylistText::wrap_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("avail");

    // Five family and pixel-size pairs. If a family is absent, QFont falls back to another one.
    // The checks still hold because they measure with the same metrics the wrap was given.
    const QList<QPair<QString, int>> fonts{{"DejaVu Sans", 12}, {"DejaVu Serif", 15},
                                           {"Noto Sans CJK SC", 12}, {"Noto Sans Mono CJK SC", 20},
                                           {"DejaVu Sans Mono", 9}};
    const QList<QPair<const char *, QString>> names{{"latin", longLatin()}, {"cjk", longCjk()},
                                                    {"emoji", longEmoji()}};
    for (const auto &font : fonts) {
        for (const auto &name : names) {
            // Room from a few characters to several tens per line. 5 fonts × 3 names × 3 widths
            // give 45 rows.
            for (int avail : {57, 120, 260}) {
                QTest::addRow("%s %dpx %s %d", qPrintable(font.first), font.second, name.first, avail)
                    << font.first << font.second << name.second << avail;
            }
        }
    }
}

// Whatever the font: no line wider than the room, never more lines than
// allowed, the kept text a prefix of the name, and a cut name ends in "…".
void TestPlaylistText::wrap()
{
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(QString, name);
    QFETCH(int, avail);

    QFont font(family);
    font.setPixelSize(pixelSize);
    const QFontMetricsF metrics(font);
    // Integer division of the 70 pixels left by the integer line height. For example, a height of
    // 15 gives 70 / 15 = 4 lines. Any height above 70 gives 0, which the next line rejects.
    const int maxLines = (90 - 20) / QFontMetrics(font).height();
    QVERIFY(maxLines > 0);

    const QStringList lines = PlaylistText::wrapName(name, metrics, avail, maxLines);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.size() <= maxLines, qPrintable(QString::number(lines.size())));
    for (const QString &line : lines) {
        QVERIFY2(metrics.horizontalAdvance(line) <= avail, qPrintable(line));
        QVERIFY(!line.isEmpty());
        // No line may start with the low half or end with the high half of a surrogate pair. This
        // way a break never splits a character stored as two UTF-16 units.
        QVERIFY2(!line.front().isLowSurrogate() && !line.back().isHighSurrogate(), qPrintable(line));
    }

    // Either the whole name, or n lines whose last one ends in the ellipsis
    // after a prefix of the name.
    QString kept = lines.join(QString());
    if (kept != name) {
        QCOMPARE(lines.size(), maxLines);
        QVERIFY2(lines.last().endsWith(Ellipsis), qPrintable(lines.last()));
        // Removes the ellipsis so that what is left can be checked as a prefix. The size check
        // after it proves something was cut.
        kept.chop(1);
        QVERIFY2(name.startsWith(kept), qPrintable(kept));
        QVERIFY(kept.size() < name.size());
    }
}

void TestPlaylistText::wrapShortNameIsUnchanged()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    const QFontMetricsF metrics(font);
    QCOMPARE(PlaylistText::wrapName(QStringLiteral("第01集.mp4"), metrics, 200, 4),
             QStringList{QStringLiteral("第01集.mp4")});
    // An empty name gives no lines at all, not one empty line.
    QCOMPARE(PlaylistText::wrapName(QString(), metrics, 200, 4), QStringList());
}

// A line too narrow for any character keeps nothing rather than overflowing.
void TestPlaylistText::wrapWithoutRoom()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    const QFontMetricsF metrics(font);
    // At 0 pixels not even "a" fits, so the result is empty rather than a line wider than the
    // room.
    QCOMPARE(PlaylistText::wrapName(QStringLiteral("abc"), metrics, 0, 4), QStringList());
}

QTEST_MAIN(TestPlaylistText)
#include "tst_playlisttext.moc"
