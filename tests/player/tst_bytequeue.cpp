// The stream's byte queue: bytes taken in arrival order across the chunks
// they came in, descrambled on the way out at any offset, and the chunks'
// memory handed out again.

#include "bytequeue.h"

#include <QSet>
#include <QTest>

namespace {

// Bytes 0, 1, 2, ... (mod 256), n of them.
QByteArray counting(int n, int from = 0)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((from + i) & 0xff);
    return b;
}

// The chunks of whole cut at the given sizes (the last takes the rest).
QList<QByteArray> cut(const QByteArray &whole, const QList<int> &sizes)
{
    QList<QByteArray> chunks;
    int at = 0;
    for (int n : sizes) {
        chunks << whole.mid(at, n);
        at += n;
    }
    if (at < whole.size())
        chunks << whole.mid(at);
    return chunks;
}

// Memory the queue let go of is taken by the allocator's next request of its
// size: these take it first, so that a chunk handed out at the same address
// is one the queue kept.
QList<QByteArray> occupyFreed(const QList<int> &sizes)
{
    QList<QByteArray> blocks;
    for (int n : sizes)
        blocks << QByteArray(n, 'z');
    return blocks;
}

QByteArray xored(QByteArray b, quint8 x)
{
    for (char &c : b)
        c = char(c ^ x);
    return b;
}

} // namespace

class TstByteQueue : public QObject
{
    Q_OBJECT

private slots:
    void takesAcrossChunks_data();
    void takesAcrossChunks();
    void descramblesAtAnyOffset_data();
    void descramblesAtAnyOffset();
    void bounds_data();
    void bounds();
    void clearEmpties();
    void reusesChunks_data();
    void reusesChunks();
    void sparesKeptUpToTheLimit();
    void partlyTakenChunkKeptOnceTaken();
    void clearKeepsChunksAsSpares();
    void dropSpares();
};

void TstByteQueue::takesAcrossChunks_data()
{
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<QList<int>>("takes");

    QTest::addRow("one chunk, whole") << QList<int>{10} << QList<int>{10};
    QTest::addRow("one chunk, in parts") << QList<int>{10} << QList<int>{3, 3, 4};
    QTest::addRow("two chunks at once") << QList<int>{4, 6} << QList<int>{10};
    QTest::addRow("ends on a boundary") << QList<int>{4, 6} << QList<int>{4, 6};
    QTest::addRow("straddles a boundary") << QList<int>{4, 6} << QList<int>{3, 5, 2};
    QTest::addRow("one byte chunks") << QList<int>{1, 1, 1, 1, 1} << QList<int>{2, 3};
    QTest::addRow("over many chunks") << QList<int>{7, 1, 9, 2, 30, 5} << QList<int>{1, 17, 20, 16};
    QTest::addRow("one byte at a time") << QList<int>{3, 5} << QList<int>{1, 1, 1, 1, 1, 1, 1, 1};
    QTest::addRow("large chunks") << QList<int>{65536, 100000, 3} << QList<int>{65535, 2, 99999, 3};
}

void TstByteQueue::takesAcrossChunks()
{
    QFETCH(QList<int>, chunks);
    QFETCH(QList<int>, takes);

    int total = 0;
    for (int n : chunks)
        total += n;
    const QByteArray whole = counting(total, 7);
    ByteQueue q;
    for (const QByteArray &chunk : cut(whole, chunks))
        q.append(chunk);
    QCOMPARE(q.size(), qint64(total));

    int at = 0;
    for (int n : takes) {
        QByteArray out(n, '\xee');
        QCOMPARE(q.take(out.data(), n), qint64(n));
        QCOMPARE(out, whole.mid(at, n));
        at += n;
        QCOMPARE(q.size(), qint64(total - at));
    }
    QCOMPARE(q.isEmpty(), at == total);
}

void TstByteQueue::descramblesAtAnyOffset_data()
{
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("take");
    QTest::addColumn<int>("dstOffset");
    QTest::addColumn<int>("xorByte");

    // The XOR runs eight bytes at a time and then byte by byte: runs shorter
    // than, equal to and longer than a word, at odd places in the chunk and
    // in the destination.
    QTest::addRow("whole chunk") << QList<int>{64} << 0 << 64 << 0 << 0x01;
    QTest::addRow("short run") << QList<int>{64} << 0 << 7 << 0 << 0x01;
    QTest::addRow("one word") << QList<int>{64} << 0 << 8 << 0 << 0x01;
    QTest::addRow("word and a byte") << QList<int>{64} << 0 << 9 << 0 << 0x01;
    QTest::addRow("odd offset in the chunk") << QList<int>{64} << 3 << 29 << 0 << 0x01;
    QTest::addRow("odd offset in the destination") << QList<int>{64} << 0 << 33 << 5 << 0x01;
    QTest::addRow("both odd") << QList<int>{64} << 11 << 40 << 3 << 0x01;
    QTest::addRow("across chunk boundaries") << QList<int>{5, 13, 1, 20, 25} << 2 << 60 << 1 << 0x01;
    QTest::addRow("starts on a boundary") << QList<int>{9, 9, 9} << 9 << 18 << 0 << 0x01;
    QTest::addRow("single byte") << QList<int>{64} << 63 << 1 << 7 << 0x01;
    QTest::addRow("other key") << QList<int>{10, 30} << 1 << 38 << 2 << 0xa5;
    QTest::addRow("all bits") << QList<int>{16, 16} << 4 << 27 << 1 << 0xff;
    QTest::addRow("no key: copied as is") << QList<int>{16, 16} << 4 << 27 << 1 << 0x00;
}

void TstByteQueue::descramblesAtAnyOffset()
{
    QFETCH(QList<int>, chunks);
    QFETCH(int, skip);
    QFETCH(int, take);
    QFETCH(int, dstOffset);
    QFETCH(int, xorByte);

    int total = 0;
    for (int n : chunks)
        total += n;
    // Every byte value, 0x00 and 0xff included.
    const QByteArray whole = counting(total, 250);
    ByteQueue q;
    for (const QByteArray &chunk : cut(whole, chunks))
        q.append(chunk);

    QCOMPARE(q.skip(skip), qint64(skip));
    QByteArray out(dstOffset + take + 4, '\x5a');
    QCOMPARE(q.take(out.data() + dstOffset, take, quint8(xorByte)), qint64(take));
    QCOMPARE(out.mid(dstOffset, take), xored(whole.mid(skip, take), quint8(xorByte)));
    // Nothing written outside the run.
    QCOMPARE(out.left(dstOffset), QByteArray(dstOffset, '\x5a'));
    QCOMPARE(out.mid(dstOffset + take), QByteArray(4, '\x5a'));
    // What stays is left scrambled as it came.
    QByteArray rest(total - skip - take, Qt::Uninitialized);
    QCOMPARE(q.take(rest.data(), rest.size()), qint64(rest.size()));
    QCOMPARE(rest, whole.mid(skip + take));
}

void TstByteQueue::bounds_data()
{
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<qint64>("ask");
    QTest::addColumn<qint64>("got");

    QTest::addRow("empty queue") << QList<int>{} << qint64(100) << qint64(0);
    QTest::addRow("nothing asked") << QList<int>{10} << qint64(0) << qint64(0);
    QTest::addRow("negative ask") << QList<int>{10} << qint64(-1) << qint64(0);
    QTest::addRow("more than held") << QList<int>{100} << qint64(65536) << qint64(100);
    QTest::addRow("more than held, chunks") << QList<int>{3, 4} << qint64(8) << qint64(7);
    QTest::addRow("empty chunks are not kept") << QList<int>{0, 5, 0} << qint64(10) << qint64(5);
}

void TstByteQueue::bounds()
{
    QFETCH(QList<int>, chunks);
    QFETCH(qint64, ask);
    QFETCH(qint64, got);

    qint64 total = 0;
    ByteQueue q;
    for (int n : chunks) {
        q.append(counting(n));
        total += n;
    }
    QCOMPARE(q.size(), total);

    // Take and skip agree on the count, and neither goes past what is held.
    ByteQueue skipped;
    for (int n : chunks)
        skipped.append(counting(n));
    QCOMPARE(skipped.skip(ask), got);
    QCOMPARE(skipped.size(), total - got);

    QByteArray out(int(std::max<qint64>(ask, 0)) + 1, '\x5a');
    QCOMPARE(q.take(out.data(), ask), got);
    QCOMPARE(out.mid(int(got)), QByteArray(out.size() - int(got), '\x5a'));
    QCOMPARE(q.size(), total - got);
    QCOMPARE(q.isEmpty(), total == got);
    // Once empty, a take finds nothing and the queue goes on working.
    if (q.isEmpty()) {
        QCOMPARE(q.take(out.data(), 1), qint64(0));
        q.append(QByteArray("ab"));
        QCOMPARE(q.take(out.data(), 5), qint64(2));
        QCOMPARE(out.left(2), QByteArray("ab"));
    }
}

void TstByteQueue::clearEmpties()
{
    ByteQueue q;
    q.append(counting(10));
    q.append(counting(10, 10));
    char c;
    QCOMPARE(q.take(&c, 1), qint64(1));
    q.clear();
    QCOMPARE(q.size(), qint64(0));
    QVERIFY(q.isEmpty());
    QCOMPARE(q.take(&c, 1), qint64(0));
    // The first chunk's read position goes with it.
    q.append(QByteArray("xyz"));
    QByteArray out(3, 0);
    QCOMPARE(q.take(out.data(), 3), qint64(3));
    QCOMPARE(out, QByteArray("xyz"));
}

void TstByteQueue::reusesChunks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("reused");

    // Spares of 1024 bytes serve chunks of 512 to 1024 bytes.
    QTest::addRow("full capacity") << 1024 << true;
    QTest::addRow("just under") << 1023 << true;
    QTest::addRow("half the capacity") << 512 << true;
    QTest::addRow("under half") << 511 << false;
    QTest::addRow("small") << 1 << false;
    QTest::addRow("over the capacity") << 1025 << false;
}

void TstByteQueue::reusesChunks()
{
    QFETCH(int, size);
    QFETCH(bool, reused);

    ByteQueue q;
    q.keepSpares(1024, 4096);
    QByteArray first = q.newChunk(size);
    QCOMPARE(first.size(), size);
    const char *memory = first.constData();
    std::memcpy(first.data(), counting(size).constData(), size_t(size));
    q.append(std::move(first));

    QByteArray out(size, 0);
    QCOMPARE(q.take(out.data(), size), qint64(size));
    QCOMPARE(out, counting(size));

    const QList<QByteArray> blocks = occupyFreed({size, size, 1024});
    QByteArray second = q.newChunk(size);
    QCOMPARE(second.size(), size);
    QCOMPARE(second.constData() == memory, reused);
    // A reused chunk is the caller's alone: writing it leaves nothing else changed.
    QVERIFY(second.isDetached());
}

void TstByteQueue::sparesKeptUpToTheLimit()
{
    ByteQueue q;
    q.keepSpares(1024, 2048);
    QSet<const char *> fresh;
    for (int i = 0; i < 3; ++i) {
        QByteArray chunk = q.newChunk(1024);
        fresh.insert(chunk.constData());
        q.append(std::move(chunk));
    }
    QCOMPARE(fresh.size(), 3);
    QCOMPARE(q.skip(3 * 1024), qint64(3 * 1024));
    const QList<QByteArray> blocks = occupyFreed({1024, 1024});

    // Two of the three fit the limit: those come back, then fresh memory.
    QList<QByteArray> again;
    int reused = 0;
    for (int i = 0; i < 3; ++i) {
        again << q.newChunk(1024);
        reused += fresh.contains(again.last().constData()) ? 1 : 0;
    }
    QCOMPARE(reused, 2);
    QVERIFY(!fresh.contains(again.last().constData()));
}

void TstByteQueue::partlyTakenChunkKeptOnceTaken()
{
    ByteQueue q;
    q.keepSpares(1024, 4096);
    QByteArray chunk = q.newChunk(1024);
    const char *memory = chunk.constData();
    chunk.fill('a');
    q.append(std::move(chunk));
    QByteArray held = QByteArray(100, 'b');
    q.append(held);

    // Still partly held: not a spare yet.
    QCOMPARE(q.skip(1000), qint64(1000));
    QByteArray other = q.newChunk(1024);
    QVERIFY(other.constData() != memory);

    QByteArray out(30, 0);
    QCOMPARE(q.take(out.data(), 30), qint64(30));
    QCOMPARE(out, QByteArray(24, 'a') + QByteArray(6, 'b'));
    QCOMPARE(q.newChunk(1024).constData(), memory);
}

void TstByteQueue::clearKeepsChunksAsSpares()
{
    ByteQueue q;
    q.keepSpares(1024, 4096);
    QByteArray mine = q.newChunk(1024);
    const char *mineMemory = mine.constData();
    q.append(std::move(mine));
    // Shared with someone else: never handed out again for writing.
    QByteArray shared = q.newChunk(1024);
    const QByteArray keep = shared;
    q.append(shared);
    // Not of the spares' capacity.
    q.append(QByteArray(1000, 'x'));

    q.skip(10); // a seek drops what is held, read partly or not
    q.clear();
    QVERIFY(q.isEmpty());
    const QList<QByteArray> blocks = occupyFreed({1000, 1000});
    QByteArray a = q.newChunk(1024);
    QByteArray b = q.newChunk(1024);
    QCOMPARE(a.constData(), mineMemory);
    QVERIFY(b.constData() != keep.constData());
    QVERIFY(b.constData() != mineMemory);
}

void TstByteQueue::dropSpares()
{
    ByteQueue q;
    q.keepSpares(1024, 4096);
    QByteArray chunk = q.newChunk(1024);
    const char *memory = chunk.constData();
    q.append(std::move(chunk));
    q.clear();
    q.dropSpares();
    const QList<QByteArray> blocks = occupyFreed({1024, 1024});
    QByteArray fresh = q.newChunk(1024);
    QVERIFY(fresh.constData() != memory);
    QCOMPARE(fresh.size(), 1024);
}

QTEST_GUILESS_MAIN(TstByteQueue)
#include "tst_bytequeue.moc"
