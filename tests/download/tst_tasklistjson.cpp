/*
 * Checks that TaskListJson, which keeps one JSON object per task between calls, builds exactly the
 * same text as TaskListJson::fullBuild while remaking only what changed. Tasks owns the
 * HttpDownLoader objects and exposes raw pointers in list, which both builders read. Each test
 * edits the tasks' m_info fields or the list, then compares build against fullBuild and checks
 * rebuiltCount, the number of objects the last build made afresh. The last test runs a real
 * transfer through TransferFixture, so that a live speed shows up in the text.
 */
#include "globals.h"
#include "httpdownloader.h"
#include "records.h"
#include "tasklistjson.h"
#include "transferfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Values that Tasks::add copies into an HttpDownLoader's m_info.
struct TaskSpec
{
    QString id;
    QString filename;
    QString state;
    qint64 filesize;
    qint64 currentSize;
};

using Specs = QList<TaskSpec>;

// Owns the transfer objects of one list.
class Tasks
{
public:
    // Creates the object, fills m_info from spec and puts it at the front or back of list. The
    // returned pointer stays valid until remove is called on it or Tasks is destroyed.
    HttpDownLoader *add(const TaskSpec &spec, bool atFront = false)
    {
        m_owned.push_back(std::make_unique<HttpDownLoader>());
        HttpDownLoader *task = m_owned.back().get();
        task->m_info.id = spec.id;
        task->m_info.filename = spec.filename;
        task->m_info.state = spec.state;
        task->m_info.filesize = spec.filesize;
        task->m_info.currentSize = spec.currentSize;
        if (atFront)
            list.prepend(task);
        else
            list.append(task);
        return task;
    }
    // Takes the pointer out of list before destroying the object, so list never holds a freed
    // pointer.
    void remove(HttpDownLoader *task)
    {
        list.removeOne(task);
        for (auto it = m_owned.begin(); it != m_owned.end(); ++it) {
            if (it->get() == task) {
                m_owned.erase(it);
                return;
            }
        }
    }
    QList<HttpDownLoader *> list;

private:
    // Keeps each object at a fixed address while list is reordered.
    std::vector<std::unique_ptr<HttpDownLoader>> m_owned;
};

// A fully downloaded task whose id and name are distinct for each i and whose size is (i+1) MiB.
TaskSpec finished(int i)
{
    return {QString::number(1700000000000LL + i), QStringLiteral("video %1.mp4").arg(i), State_Finished,
            1048576LL * (i + 1), 1048576LL * (i + 1)};
}

} // namespace

// The kept-object list must give exactly the text of a build from scratch,
// and make afresh only the objects whose task changed.
class TestTaskListJson : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameTextAsFullBuild_data();
    void sameTextAsFullBuild();
    void changesRebuildOnlyTheirTasks();
    void speedOfRunningTask();
};

void TestTaskListJson::initTestCase()
{
    registerRecordTypes();
}

// Rows cover the text both builders must escape alike: quotes, backslashes, tabs and newlines,
// non-Latin text and emoji, an empty name, U+2028, every C0 control plus 0x7f, lone or reversed
// surrogate halves, and an id holding a quote and a newline.
void TestTaskListJson::sameTextAsFullBuild_data()
{
    QTest::addColumn<Specs>("specs");
    QTest::addRow("empty") << Specs{};
    QTest::addRow("one finished") << Specs{finished(0)};
    QTest::addRow("every state") << Specs{
        {QStringLiteral("6"), QStringLiteral("a"), State_Start, 0, 0},
        {QStringLiteral("5"), QStringLiteral("b"), State_Downloading, 1048576, 1536},
        {QStringLiteral("4"), QStringLiteral("c"), State_Waiting, 5000, 0},
        {QStringLiteral("3"), QStringLiteral("d"), State_Paused, 2048, 4096},
        {QStringLiteral("2"), QStringLiteral("e"), State_Failed, 1099511627776LL * 3, 1073741824LL * 7},
        {QStringLiteral("1"), QStringLiteral("f"), State_Finished, 1023, 1023}};
    QTest::addRow("names that need escaping") << Specs{
        {QStringLiteral("1"), QStringLiteral("\"quoted\" \\ back/slash\ttab\nline"), State_Paused, 10, 3},
        {QStringLiteral("2"), QStringLiteral("第一集 ✓ émoji 😀"), State_Finished, 0, 0},
        {QStringLiteral("3"), QString(), State_Paused, 1, 0},
        {QStringLiteral("4"), QString(QChar(0x01)) + QStringLiteral("<\u2028>"), State_Finished, 7, 7}};
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls.append(QChar(c));
    controls.append(QChar(0x7f));
    QTest::addRow("every control character, lone surrogates") << Specs{
        {QStringLiteral("1"), controls, State_Paused, 10, 3},
        {QStringLiteral("2"), QString(QChar(0xd83d)) + QStringLiteral("x"), State_Paused, 10, 3},
        {QStringLiteral("3"), QStringLiteral("x") + QChar(0xd83d), State_Paused, 10, 3},
        {QStringLiteral("4"), QString(QChar(0xde00)) + QChar(0xd83d), State_Paused, 10, 3},
        {QStringLiteral("5\"\n"), QString(QChar(0xfffe)) + QChar(0x7ff) + QChar(0x800), State_Finished, 1, 1}};
    // Sizes at and past 2^53, where a double no longer holds every integer, must come out the same
    // from both builders.
    QTest::addRow("round and odd sizes") << Specs{
        {QStringLiteral("1"), QStringLiteral("a"), State_Paused, 1000000000000000LL, 999999999999999LL},
        {QStringLiteral("2"), QStringLiteral("b"), State_Paused, 1LL << 53, (1LL << 53) - 1},
        {QStringLiteral("3"), QStringLiteral("c"), State_Paused, 3, 1},
        {QStringLiteral("4"), QStringLiteral("d"), State_Downloading, 100000, 99999}};
    QTest::addRow("huge sizes") << Specs{
        {QStringLiteral("1"), QStringLiteral("big"), State_Paused, (1LL << 53) + 1, (1LL << 52)},
        {QStringLiteral("2"), QStringLiteral("bigger"), State_Finished, (1LL << 60), (1LL << 60)}};
    Specs many;
    for (int i = 0; i < 500; ++i)
        many.append(finished(i));
    QTest::addRow("five hundred finished") << many;
}

void TestTaskListJson::sameTextAsFullBuild()
{
    QFETCH(Specs, specs);
    Tasks tasks;
    for (const TaskSpec &spec : specs)
        tasks.add(spec);
    TaskListJson cache;
    const QString expected = TaskListJson::fullBuild(tasks.list);
    QCOMPARE(cache.build(tasks.list), expected);
    // A cold cache makes an object for every task.
    QCOMPARE(cache.rebuiltCount(), int(specs.size()));
    // Asked again with nothing changed: the same text, nothing made afresh.
    QCOMPARE(cache.build(tasks.list), expected);
    QCOMPARE(cache.rebuiltCount(), 0);
    // An empty list must still give a JSON array.
    if (specs.isEmpty())
        QCOMPARE(expected, QStringLiteral("[]"));
}

// The steps run in order on one 200-task list and one cache. The first step sets fresh, which
// later steps change, so the order cannot be shuffled. Changing a task's fields remakes one
// object, while removing or reordering remakes none. A new object that reuses a removed task's id
// is still made afresh.
void TestTaskListJson::changesRebuildOnlyTheirTasks()
{
    Tasks tasks;
    for (int i = 0; i < 200; ++i)
        tasks.add(finished(i));
    TaskListJson cache;
    QCOMPARE(cache.build(tasks.list), TaskListJson::fullBuild(tasks.list));

    struct Step
    {
        const char *what;
        std::function<void()> change;
        int rebuilt;
    };
    HttpDownLoader *fresh = nullptr;
    const QList<Step> steps{
        {"add at the front",
         [&] { fresh = tasks.add({QStringLiteral("1800000000000"), QStringLiteral("new"), State_Start, 5000, 0}, true); },
         1},
        {"state change", [&] { fresh->m_info.state = State_Downloading; }, 1},
        {"progress", [&] { fresh->m_info.currentSize = 2500; }, 1},
        {"size found", [&] { fresh->m_info.filesize = 6000; }, 1},
        {"rename", [&] { tasks.list.at(100)->m_info.filename = QStringLiteral("renamed \"x\""); }, 1},
        {"two at once",
         [&] {
             tasks.list.at(3)->m_info.state = State_Paused;
             tasks.list.at(150)->m_info.currentSize = 1;
         },
         2},
        {"finish", [&] {
             fresh->m_info.currentSize = 6000;
             fresh->m_info.state = State_Finished;
         }, 1},
        {"delete from the middle", [&] { tasks.remove(tasks.list.at(50)); }, 0},
        {"delete the first", [&] { tasks.remove(tasks.list.first()); }, 0},
        {"order changes", [&] { tasks.list.move(10, 0); }, 0},
        {"same id, new object",
         [&] {
             const TaskSpec spec{tasks.list.at(20)->m_info.id, QStringLiteral("again"), State_Paused, 9, 1};
             const qsizetype at = 20;
             tasks.remove(tasks.list.at(at));
             HttpDownLoader *task = tasks.add(spec);
             // add appends, so the replacement is moved into the removed task's slot at 20.
             tasks.list.move(tasks.list.size() - 1, at);
             Q_UNUSED(task);
         },
         1},
        {"clear", [&] {
             while (!tasks.list.isEmpty())
                 tasks.remove(tasks.list.first());
         }, 0},
        {"add after clear", [&] { tasks.add(finished(7)); }, 1},
    };
    for (const Step &step : steps) {
        step.change();
        const QString got = cache.build(tasks.list);
        QVERIFY2(got == TaskListJson::fullBuild(tasks.list), step.what);
        QVERIFY2(cache.rebuiltCount() == step.rebuilt,
                 qPrintable(QStringLiteral("%1: %2 made afresh").arg(step.what).arg(cache.rebuiltCount())));
        // Besides matching fullBuild, the text must parse as a JSON array.
        QVERIFY2(QJsonDocument::fromJson(got.toUtf8()).isArray(), step.what);
    }
}

// The speed shown comes from the clock as well as from events: a running
// task's object follows it, and falls back to 0 B/s once the task stops.
void TestTaskListJson::speedOfRunningTask()
{
    TransferFixture fx;
    QVERIFY(fx.setUp(QStringLiteral("speed.bin"), 2 * 1024 * 1024));
    QVERIFY(fx.standin().setScenario(
        "media", QJsonDocument::fromJson(R"({"rate": 300000, "method": "GET"})").object()));
    Tasks tasks;
    for (int i = 0; i < 20; ++i)
        tasks.add(finished(i));
    HttpDownLoader *running = tasks.add({QStringLiteral("1"), QStringLiteral("running"), State_Start, 0, 0});
    // The plain media URL, not the scrambled one.
    running->m_info.videourl = fx.mediaUrl(false);
    QTemporaryDir dir;
    running->m_info.savefile = dir.filePath(QStringLiteral("speed.bin"));
    TaskListJson cache;
    // A first build before start, so the later counts show only what the run changed.
    cache.build(tasks.list);

    // With no limit, the pace comes from the server alone.
    running->setSpeedLimit(-1);
    running->start();
    QTRY_VERIFY_WITH_TIMEOUT(running->getSpeed() > 0, 20000);
    QString text = cache.build(tasks.list);
    QCOMPARE(text, TaskListJson::fullBuild(tasks.list));
    // Only the running task's object is remade; the twenty finished ones are reused.
    QCOMPARE(cache.rebuiltCount(), 1);
    QVERIFY(text.contains(QStringLiteral("\"speed_byte\":%1").arg(running->getSpeed())));

    running->pause();
    QTRY_COMPARE_WITH_TIMEOUT(running->getSpeed(), qint64(0), 10000);
    text = cache.build(tasks.list);
    QCOMPARE(text, TaskListJson::fullBuild(tasks.list));
    // After pause the stopped task is remade once more, now with zero speed.
    QCOMPARE(cache.rebuiltCount(), 1);
    QVERIFY(text.contains(QStringLiteral("\"speed\":\"0 B/s\"")));
}

QTEST_GUILESS_MAIN(TestTaskListJson)
#include "tst_tasklistjson.moc"
