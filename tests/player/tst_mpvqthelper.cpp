/*
 * Checks the conversion between QVariant and libmpv's mpv_node, in both directions, and the
 * property, option and command wrappers built on it. NodeBuilder turns a variant into a node tree,
 * and nodeToVariant reads a tree back, so most slots build a node, inspect its formats, and
 * compare the round trip. The last slot runs the wrappers on one live handle, made once for the
 * whole case in initTestCase, and checks values, refusals and a command's result.
 */
#include "mpvqthelper.h"

#include <QtTest>

#include <clocale>

using namespace mpv::qt;

class TstMpvQtHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scalars_data();
    void scalars();
    void listsOfStrings_data();
    void listsOfStrings();
    void mixedList();
    void nestedRoundTrip();
    void wrappersAgainstLibmpv();

private:
    // Shared by every slot; null until initTestCase, and destroyed only in cleanupTestCase.
    mpv_handle *m_mpv = nullptr;
};

void TstMpvQtHelper::initTestCase()
{
    // libmpv needs the C numeric locale, so it is set before the handle is made.
    std::setlocale(LC_NUMERIC, "C");
    m_mpv = mpv_create();
    QVERIFY(m_mpv);
    // The null video and audio outputs need no window or sound device. Idle keeps the player
    // running with no file loaded, so properties can still be set and read.
    mpv_set_option_string(m_mpv, "vo", "null");
    mpv_set_option_string(m_mpv, "ao", "null");
    mpv_set_option_string(m_mpv, "idle", "yes");
    QVERIFY(mpv_initialize(m_mpv) >= 0);
}

void TstMpvQtHelper::cleanupTestCase()
{
    // Null when mpv_create failed, and then there is nothing to destroy.
    if (m_mpv)
        mpv_terminate_destroy(m_mpv);
}

// value is what is built, format is the node format it must get, and back is the variant expected
// from nodeToVariant. Every integer type becomes INT64 and comes back as qlonglong.
void TstMpvQtHelper::scalars_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("format");
    QTest::addColumn<QVariant>("back");

    QTest::newRow("string") << QVariant(QStringLiteral("héllo")) << int(MPV_FORMAT_STRING)
                            << QVariant(QStringLiteral("héllo"));
    // A null QString still builds a string node, and it comes back as "".
    QTest::newRow("empty string") << QVariant(QString()) << int(MPV_FORMAT_STRING)
                                  << QVariant(QString(""));
    QTest::newRow("true") << QVariant(true) << int(MPV_FORMAT_FLAG) << QVariant(true);
    QTest::newRow("false") << QVariant(false) << int(MPV_FORMAT_FLAG) << QVariant(false);
    QTest::newRow("int") << QVariant(-7) << int(MPV_FORMAT_INT64) << QVariant(qlonglong(-7));
    QTest::newRow("uint") << QVariant(7u) << int(MPV_FORMAT_INT64) << QVariant(qlonglong(7));
    QTest::newRow("long long") << QVariant(qlonglong(1) << 40) << int(MPV_FORMAT_INT64)
                               << QVariant(qlonglong(1) << 40);
    QTest::newRow("unsigned long long") << QVariant(qulonglong(5)) << int(MPV_FORMAT_INT64)
                                        << QVariant(qlonglong(5));
    QTest::newRow("long") << QVariant::fromValue(long(1) << 33) << int(MPV_FORMAT_INT64)
                          << QVariant(qlonglong(1) << 33);
    QTest::newRow("unsigned long") << QVariant::fromValue(static_cast<unsigned long>(9))
                                   << int(MPV_FORMAT_INT64) << QVariant(qlonglong(9));
    QTest::newRow("double") << QVariant(2.5) << int(MPV_FORMAT_DOUBLE) << QVariant(2.5);
    // float and char have no node format here: the node is NONE and comes back as an invalid
    // QVariant.
    QTest::newRow("float") << QVariant(1.5f) << int(MPV_FORMAT_NONE) << QVariant();
    QTest::newRow("char") << QVariant::fromValue('x') << int(MPV_FORMAT_NONE) << QVariant();
    QTest::newRow("invalid") << QVariant() << int(MPV_FORMAT_NONE) << QVariant();
}

void TstMpvQtHelper::scalars()
{
    QFETCH(QVariant, value);
    QFETCH(int, format);
    QFETCH(QVariant, back);
    NodeBuilder b(value);
    QCOMPARE(int(b.node()->format), format);
    // Only string nodes carry bytes to check. For example, "héllo" must be its 6 UTF-8 bytes.
    if (format == MPV_FORMAT_STRING)
        QCOMPARE(QByteArray(b.node()->u.string), value.toString().toUtf8());
    const QVariant out = nodeToVariant(b.node());
    // Validity is compared first, so an expected invalid result skips the type check. The type
    // check catches an int that comes back as int rather than qlonglong.
    QCOMPARE(out.isValid(), back.isValid());
    if (back.isValid()) {
        QCOMPARE(out.metaType(), back.metaType());
        QCOMPARE(out, back);
    }
}

void TstMpvQtHelper::listsOfStrings_data()
{
    QTest::addColumn<QVariant>("value");
    const QString url = QStringLiteral("http://127.0.0.1/x.mp4");
    // Both list kinds must give the same array of two string nodes.
    QTest::newRow("QStringList") << QVariant(QStringList{QStringLiteral("loadfile"), url});
    QTest::newRow("QVariantList") << QVariant(QVariantList{QStringLiteral("loadfile"), url});
}

void TstMpvQtHelper::listsOfStrings()
{
    QFETCH(QVariant, value);
    NodeBuilder b(value);
    QCOMPARE(int(b.node()->format), int(MPV_FORMAT_NODE_ARRAY));
    QCOMPARE(b.node()->u.list->num, 2);
    QCOMPARE(int(b.node()->u.list->values[0].format), int(MPV_FORMAT_STRING));
    QCOMPARE(int(b.node()->u.list->values[1].format), int(MPV_FORMAT_STRING));
    QCOMPARE(QByteArray(b.node()->u.list->values[0].u.string), QByteArray("loadfile"));
    QCOMPARE(nodeToVariant(b.node()).toStringList(), value.toStringList());
}

void TstMpvQtHelper::mixedList()
{
    // Each element keeps its own format: 1.25 is DOUBLE, 3 is INT64, true is FLAG.
    NodeBuilder b(QVariantList{1.25, 3, true});
    QCOMPARE(int(b.node()->format), int(MPV_FORMAT_NODE_ARRAY));
    const mpv_node_list *l = b.node()->u.list;
    QCOMPARE(l->num, 3);
    QCOMPARE(int(l->values[0].format), int(MPV_FORMAT_DOUBLE));
    QCOMPARE(int(l->values[1].format), int(MPV_FORMAT_INT64));
    QCOMPARE(int(l->values[2].format), int(MPV_FORMAT_FLAG));
    QCOMPARE(l->values[1].u.int64, int64_t(3));
}

void TstMpvQtHelper::nestedRoundTrip()
{
    QVariantMap inner{{QStringLiteral("b"), 2.0}, {QStringLiteral("a"), QStringLiteral("x")},
                      {QStringLiteral("list"), QVariantList{qlonglong(1), false}}};
    const QVariantList outer{QStringLiteral("cmd"), inner, QVariantMap()};
    NodeBuilder b(outer);
    const mpv_node_list *l = b.node()->u.list;
    QCOMPARE(int(l->values[1].format), int(MPV_FORMAT_NODE_MAP));
    QCOMPARE(l->values[1].u.list->num, 3);
    // QVariantMap is sorted by key, so "a" comes first although "b" was written first.
    QCOMPARE(QByteArray(l->values[1].u.list->keys[0]), QByteArray("a")); // the map's key order
    // An empty map stays a map node with no entries, not an invalid node.
    QCOMPARE(int(l->values[2].format), int(MPV_FORMAT_NODE_MAP));
    QCOMPARE(l->values[2].u.list->num, 0);
    QCOMPARE(nodeToVariant(b.node()), QVariant(outer));
}

void TstMpvQtHelper::wrappersAgainstLibmpv()
{
    // Values reach libmpv and come back through the same conversion.
    QVERIFY(setPropertyVariant(m_mpv, QStringLiteral("volume"), 42) >= 0);
    QCOMPARE(getPropertyVariant(m_mpv, QStringLiteral("volume")).toDouble(), 42.0);
    QVERIFY(setPropertyVariant(m_mpv, QStringLiteral("pause"), true) >= 0);
    QCOMPARE(getPropertyVariant(m_mpv, QStringLiteral("pause")), QVariant(true));
    // The list goes as an array node, so the comma inside "A: 1, 2" does not split that entry.
    QVERIFY(setPropertyVariant(m_mpv, QStringLiteral("http-header-fields"),
                               QStringList{QStringLiteral("A: 1, 2"), QStringLiteral("B: 3")}) >= 0);
    QCOMPARE(getPropertyVariant(m_mpv, QStringLiteral("http-header-fields")).toStringList(),
             QStringList({QStringLiteral("A: 1, 2"), QStringLiteral("B: 3")}));
    QVERIFY(setOptionVariant(m_mpv, QStringLiteral("hwdec"), QStringLiteral("no")) >= 0);

    // Refusals come back unchanged: an error code, or an invalid QVariant.
    QVERIFY(!getPropertyVariant(m_mpv, QStringLiteral("no-such-property")).isValid());
    // No file is loaded while idle, so duration has no value.
    QVERIFY(!getPropertyVariant(m_mpv, QStringLiteral("duration")).isValid()); // nothing loaded
    // A float builds a NONE node, which libmpv refuses with a negative code.
    QVERIFY(setPropertyVariant(m_mpv, QStringLiteral("volume"), QVariant(1.5f)) < 0);
    QVERIFY(setPropertyVariant(m_mpv, QStringLiteral("no-such-property"), 1) < 0);
    QVERIFY(!commandVariant(m_mpv, QVariant(1.5f)).isValid());
    QVERIFY(!commandVariant(m_mpv, QStringList{QStringLiteral("no-such-command")}).isValid());

    // A command's result node is converted.
    const QVariant r = commandVariant(m_mpv, QVariantList{QStringLiteral("expand-text"),
                                                          QStringLiteral("v=${volume}")});
    // Depends on the volume of 42 set earlier in this slot: "v=${volume}" expands to "v=42".
    QVERIFY(r.isValid());
    QCOMPARE(r.toString(), QStringLiteral("v=42"));
}

QTEST_GUILESS_MAIN(TstMpvQtHelper)
#include "tst_mpvqthelper.moc"
