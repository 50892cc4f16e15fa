// The rules that need no transfers: queue order, the fair share of a speed
// limit and the plain file name made from the page's text.

#include "downloadmanage.h"
#include "plainfilename.h"
#include "waitingqueue.h"

#include <QtTest>

// Pure rules checked without transfers: queue order by priority and promotion, the per-task share
// of a speed limit, and cleaning a file name.
class TestQueueRules : public QObject
{
    Q_OBJECT

private slots:
    void priorityOrder();
    void promote();
    void takeNextSkipsTasksThatLeftWaiting();
    void fairShare_data();
    void fairShare();
    void plainName_data();
    void plainName();
};

// Promoted entries go before priority-0 ones, and entries of equal priority keep their arrival
// order; a second remove of the same id reports false.
void TestQueueRules::priorityOrder()
{
    WaitingQueue q;
    q.add("a", 0);
    q.add("b", 0);
    q.add("p", WaitingQueue::PromotedPriority);   // a promoted task paused and started again
    q.add("c", 0);
    q.add("q", WaitingQueue::PromotedPriority);
    QCOMPARE(q.ids(), QStringList({"p", "q", "a", "b", "c"}));
    QVERIFY(q.remove("a"));
    QVERIFY(!q.remove("a"));
    QCOMPARE(q.ids(), QStringList({"p", "q", "b", "c"}));
}

// Promoting the head or an unknown id reports false; each promotion moves its id to the very
// front, ahead of earlier promotions.
void TestQueueRules::promote()
{
    WaitingQueue q;
    q.add("1", 0);
    q.add("2", 0);
    q.add("3", 0);
    QVERIFY(!q.promote("1"));           // already in front
    QVERIFY(!q.promote("missing"));
    QVERIFY(q.promote("3"));
    QCOMPARE(q.ids(), QStringList({"3", "1", "2"}));
    QVERIFY(q.promote("2"));            // a later promotion goes ahead
    QCOMPARE(q.ids(), QStringList({"2", "3", "1"}));
    // A task arriving later with priority 0 stays behind both promoted ones.
    q.add("4", 0);
    QCOMPARE(q.ids(), QStringList({"2", "3", "1", "4"}));
}

// The predicate says whether an id is still waiting; ids ahead of the first that passes are
// dropped and reported in skipped, and the rest stays queued.
void TestQueueRules::takeNextSkipsTasksThatLeftWaiting()
{
    WaitingQueue q;
    q.add("started", 0);
    q.add("deleted", 0);
    q.add("waiting", 0);
    q.add("later", 0);
    QStringList skipped;
    const QString next = q.takeNext([](const QString &id) { return id == "waiting" || id == "later"; },
                                    &skipped);
    QCOMPARE(next, QString("waiting"));
    QCOMPARE(skipped, QStringList({"started", "deleted"}));
    QCOMPARE(q.ids(), QStringList({"later"}));
    // "later" fails the predicate, so it is dropped and the queue ends empty with an empty id
    // returned.
    QCOMPARE(q.takeNext([](const QString &) { return false; }), QString());
    QVERIFY(q.isEmpty());
}

// Integer division of limit by tasks, with a floor of 10: 20/3 gives 6, raised to 10; a limit
// below the floor is given whole (5/2 gives 5); 2048/3 gives 682; no task gives 0.
void TestQueueRules::fairShare_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("tasks");
    QTest::addColumn<int>("share");
    QTest::newRow("100/3") << 100 << 3 << 33;
    QTest::newRow("20/3 held at 10") << 20 << 3 << 10;
    QTest::newRow("5/2 whole limit") << 5 << 2 << 5;
    QTest::newRow("2048/3") << 2048 << 3 << 682;
    QTest::newRow("1000/1") << 1000 << 1 << 1000;
    QTest::newRow("no task") << 100 << 0 << 0;
    QTest::newRow("huge limit") << 4000000 << 2 << 2000000;   // would overflow 32-bit bytes
}

void TestQueueRules::fairShare()
{
    QFETCH(int, limit);
    QFETCH(int, tasks);
    QFETCH(int, share);
    QCOMPARE(DownloadManage::calculateFairLimit(limit, tasks), share);
}

// Slashes and backslashes become "_", ".." shrinks to ".", control characters go, and a name left
// empty, blank or only dots becomes "download"; "../../.bashrc" turns into ".._.._.bashrc" and
// then "._._.bashrc".
void TestQueueRules::plainName_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("plain") << "电影 1.mp4" << "电影 1.mp4";
    QTest::newRow("slash") << "a/b.mp4" << "a_b.mp4";
    QTest::newRow("backslash") << "a\\b.mp4" << "a_b.mp4";
    QTest::newRow("parent") << "../../.bashrc" << "._._.bashrc";
    QTest::newRow("dots only") << ".." << "download";
    QTest::newRow("control") << QString("a\nb\x01.mp4") << "ab.mp4";
    QTest::newRow("empty") << "" << "download";
    QTest::newRow("absolute") << "/etc/passwd" << "_etc_passwd";
    QTest::newRow("blank before a dot") << "  .bashrc " << " .bashrc";
    QTest::newRow("blanks and a dot") << " . " << "download";
    QTest::newRow("blanks only") << "   " << "download";
}

void TestQueueRules::plainName()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    const QString name = plainFileName(in);
    QCOMPARE(name, out);
    // Whatever the input, the name holds no path separator and no "..".
    QVERIFY(!name.contains('/') && !name.contains('\\') && !name.contains(".."));
}

QTEST_GUILESS_MAIN(TestQueueRules)
#include "tst_queuerules.moc"
