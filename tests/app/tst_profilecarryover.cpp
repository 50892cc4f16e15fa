// Which browser profile folder of an earlier engine is carried over to the
// name of this one, and the copy itself.
#include "carryoverjob.h"
#include "logrecorder.h"
#include "profilecarryover.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Prefix = QStringLiteral("simplebrowser.");
const QString Current = QStringLiteral("108.0.5359.220");

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below `root` with its bytes, by relative path.
QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return out;
}

int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Makes files and folders of a tree unreadable to the copy while it lives.
// Root reads everything: there the tree is given to another user, whose
// rights this thread takes on for its file access.
class Unreadable
{
public:
    Unreadable(const QString &root, const QStringList &paths) : m_paths(paths)
    {
        m_asRoot = ::geteuid() == 0;
        if (m_asRoot) {
            QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            m_ok = ::lchown(QFile::encodeName(root).constData(), Nobody, Nobody) == 0;
            while (it.hasNext())
                m_ok &= ::lchown(QFile::encodeName(it.next()).constData(), Nobody, Nobody) == 0;
        }
        for (const QString &path : paths)
            m_ok &= ::chmod(QFile::encodeName(path).constData(), 0) == 0;
        if (m_asRoot)
            ::setfsuid(Nobody);
    }
    ~Unreadable()
    {
        if (m_asRoot)
            ::setfsuid(0);
        for (const QString &path : m_paths)
            ::chmod(QFile::encodeName(path).constData(), 0700);
    }
    bool ok() const { return m_ok; }

private:
    static constexpr uid_t Nobody = 65534;
    QStringList m_paths;
    bool m_asRoot = false;
    bool m_ok = true;
};

} // namespace

class TestProfileCarryOver : public QObject
{
    Q_OBJECT
private slots:
    void earlierFolder_data();
    void earlierFolder();
    void copiesEverythingAndLeavesTheOldFolder();
    void interruptedCopyIsMadeAnew();
    void carriedOverOnce();
    void leavesOutWhatItCannotRead();
    void largeFilesWholeAndPrivate();
    void cancelledCopyLeavesNothing();
    void jobCopiesOffTheCallingThread();
};

void TestProfileCarryOver::earlierFolder_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected"); // empty: nothing to carry over

    QTest::newRow("first start") << QStringList() << QStringList() << QString();
    QTest::newRow("this version's folder already there")
        << QStringList{Prefix + Current, Prefix + "102.0.5005.177"} << QStringList() << QString();
    QTest::newRow("one earlier") << QStringList{Prefix + "102.0.5005.177"} << QStringList()
                                 << Prefix + "102.0.5005.177";
    // By version, not by text: 99 < 102, 102.0.5005.9 < 102.0.5005.177.
    QTest::newRow("newest of several earlier")
        << QStringList{Prefix + "99.0.4844.84", Prefix + "102.0.5005.177", Prefix + "102.0.5005.9", Prefix + "87.0"}
        << QStringList() << Prefix + "102.0.5005.177";
    // A newer engine's profile is not taken back by an older one.
    QTest::newRow("only newer ones") << QStringList{Prefix + "122.0.6261.171", Prefix + "108.0.5359.221"}
                                     << QStringList() << QString();
    QTest::newRow("earlier and newer") << QStringList{Prefix + "122.0.6261.171", Prefix + "94.0.1"}
                                       << QStringList() << Prefix + "94.0.1";
    QTest::newRow("names that are not versions")
        << QStringList{Prefix + "old", Prefix + "100.0.x", Prefix + "100.0.", Prefix, "otherbrowser.100.0",
                       "simplebrowser100.0", "." + Prefix + Current + ".part"}
        << QStringList() << QString();
    QTest::newRow("a file of an earlier name") << QStringList() << QStringList{Prefix + "100.0"} << QString();
    QTest::newRow("a file of this version's name")
        << QStringList{Prefix + "100.0"} << QStringList{Prefix + Current} << QString();
}

void TestProfileCarryOver::earlierFolder()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QTemporaryDir base;
    for (const QString &name : folders)
        QVERIFY(QDir(base.path()).mkdir(name));
    for (const QString &name : files)
        QVERIFY(writeFile(base.filePath(name), "x"));
    const QString found = ProfileCarryOver::earlierFolder(base.path(), Prefix, Current);
    QCOMPARE(found, expected.isEmpty() ? QString() : base.filePath(expected));
    QCOMPARE(ProfileCarryOver::carryOver(base.path(), Prefix, Current), !expected.isEmpty());
    QCOMPARE(QFileInfo(base.filePath(Prefix + Current)).isDir(), !expected.isEmpty() || folders.contains(Prefix + Current));
}

void TestProfileCarryOver::copiesEverythingAndLeavesTheOldFolder()
{
    QTemporaryDir base;
    const QString old = base.filePath(Prefix + "102.0.5005.177");
    const QString now = base.filePath(Prefix + Current);
    // As the engine lays out a profile: storage below folders, files of any name.
    QVERIFY(writeFile(old + "/Cookies", QByteArray("cookie\0bytes", 12)));
    QVERIFY(writeFile(old + "/Local Storage/leveldb/000003.log", "quenlora.user"));
    QVERIFY(writeFile(old + "/Local Storage/leveldb/CURRENT", "MANIFEST-000001\n"));
    QVERIFY(writeFile(old + "/.hidden", "h"));
    QVERIFY(QDir().mkpath(old + "/Session Storage/empty"));
    QVERIFY(QFile::setPermissions(old + "/Cookies", QFile::ReadOwner | QFile::WriteOwner));
    // A link a running engine leaves is no data of the user's.
    QVERIFY(QFile::link(old + "/Cookies", old + "/lock"));
    const QMap<QString, QByteArray> before = tree(old);

    QVERIFY(ProfileCarryOver::carryOver(base.path(), Prefix, Current));
    QMap<QString, QByteArray> expected = before;
    expected.remove("lock");
    QCOMPARE(tree(now), expected);
    QVERIFY(QFileInfo(now + "/Session Storage/empty").isDir());
    QVERIFY(!QFileInfo::exists(now + "/lock"));
    // Cookies stay the owner's alone.
    QVERIFY(QFile::permissions(now + "/Cookies") == QFile::permissions(old + "/Cookies"));
    QVERIFY(!(QFile::permissions(now) & (QFile::ReadOther | QFile::ReadGroup)));
    QVERIFY(!(QFile::permissions(now + "/Local Storage") & (QFile::ReadOther | QFile::ReadGroup)));
    // The old folder is as it was, and no partial copy is left beside them.
    QCOMPARE(tree(old), before);
    QVERIFY(QFileInfo(old + "/lock").isSymLink());
    QCOMPARE(QDir(base.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({Prefix + "102.0.5005.177", Prefix + Current}));
}

void TestProfileCarryOver::interruptedCopyIsMadeAnew()
{
    QTemporaryDir base;
    const QString old = base.filePath(Prefix + "102.0.5005.177");
    QVERIFY(writeFile(old + "/Cookies", "new"));
    // What a copy cut short by a crash left.
    const QString partial = base.filePath("." + Prefix + Current + ".part");
    QVERIFY(writeFile(partial + "/Cookies", "half"));
    QVERIFY(writeFile(partial + "/stray", "s"));

    QVERIFY(ProfileCarryOver::carryOver(base.path(), Prefix, Current));
    QCOMPARE(tree(base.filePath(Prefix + Current)), (QMap<QString, QByteArray>{{"Cookies", "new"}}));
    QVERIFY(!QFileInfo::exists(partial));
}

void TestProfileCarryOver::carriedOverOnce()
{
    // Once this version has its folder, what the user did since is kept.
    QTemporaryDir base;
    QVERIFY(writeFile(base.filePath(Prefix + "102.0.5005.177/Cookies"), "old"));
    QVERIFY(ProfileCarryOver::carryOver(base.path(), Prefix, Current));
    QVERIFY(writeFile(base.filePath(Prefix + Current + "/Cookies"), "signed out since"));
    QVERIFY(!ProfileCarryOver::carryOver(base.path(), Prefix, Current));
    QCOMPARE(readFile(base.filePath(Prefix + Current + "/Cookies")), QByteArray("signed out since"));
}

void TestProfileCarryOver::leavesOutWhatItCannotRead()
{
    // A file and a folder it cannot read are left out, each with a log line;
    // the rest is carried over, the user's sign-in with it.
    QTemporaryDir base;
    const QString old = base.filePath(Prefix + "102.0.5005.177");
    const QString now = base.filePath(Prefix + Current);
    QVERIFY(writeFile(old + "/Cookies", "signed in"));
    QVERIFY(writeFile(old + "/Local Storage/leveldb/000003.log", "quenlora.user"));
    QVERIFY(writeFile(old + "/Local Storage/leveldb/LOCK.unreadable", "held"));
    QVERIFY(writeFile(old + "/GPUCache/data_0", "cache"));
    QVERIFY(writeFile(old + "/Service Worker/Database/MANIFEST", "m"));
    LogRecorder log;
    bool carried = false;
    {
        Unreadable unreadable(base.path(), {old + "/Local Storage/leveldb/LOCK.unreadable", old + "/GPUCache"});
        QVERIFY(unreadable.ok());
        carried = ProfileCarryOver::carryOver(base.path(), Prefix, Current);
    }
    QVERIFY(carried);
    QCOMPARE(tree(now), (QMap<QString, QByteArray>{{"Cookies", "signed in"},
                                                    {"Local Storage/leveldb/000003.log", "quenlora.user"},
                                                    {"Service Worker/Database/MANIFEST", "m"}}));
    // Not carried as an empty folder either.
    QVERIFY(!QFileInfo::exists(now + "/GPUCache"));
    const QStringList lines = log.lines();
    QCOMPARE(lines.filter("left out Local Storage/leveldb/LOCK.unreadable").size(), 1);
    QCOMPARE(lines.filter("left out GPUCache/").size(), 1);
    // What was carried, and how long it took.
    const QStringList done = lines.filter("carried over to " + Prefix + Current);
    QCOMPARE(done.size(), 1);
    QVERIFY2(done.first().contains("3 files in 4 folders") && done.first().contains(QRegularExpression(" \\d+ ms"))
                 && done.first().contains("left out: 2"),
             qPrintable(done.first()));
}

void TestProfileCarryOver::largeFilesWholeAndPrivate()
{
    // Files past any one block of the copy, an empty one, and modes others
    // could read: the bytes arrive whole, the copy is the owner's alone.
    QTemporaryDir base;
    const QString old = base.filePath(Prefix + "102.0.5005.177");
    const QString now = base.filePath(Prefix + Current);
    QByteArray big(5 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator gen(53);
    for (char &c : big)
        c = char(gen.generate());
    QVERIFY(writeFile(old + "/Cache/big", big));
    QVERIFY(writeFile(old + "/Cache/empty", QByteArray()));
    QVERIFY(writeFile(old + "/Preferences", "{}"));
    QVERIFY(::chmod(QFile::encodeName(old + "/Preferences").constData(), 0644) == 0);
    QVERIFY(::chmod(QFile::encodeName(old + "/Cache").constData(), 0755) == 0);
    QVERIFY(ProfileCarryOver::carryOver(base.path(), Prefix, Current));
    QVERIFY(readFile(now + "/Cache/big") == big);
    QCOMPARE(QFileInfo(now + "/Cache/empty").size(), qint64(0));
    QCOMPARE(modeOf(now + "/Preferences"), 0600);
    QCOMPARE(modeOf(now + "/Cache"), 0700);
    QCOMPARE(modeOf(now), 0700);
    QCOMPARE(ProfileCarryOver::treeBytes(now), qint64(big.size() + 2));
}

void TestProfileCarryOver::cancelledCopyLeavesNothing()
{
    QTemporaryDir base;
    const QString old = base.filePath(Prefix + "102.0.5005.177");
    QVERIFY(writeFile(old + "/Cookies", "c"));
    ProfileCarryOver::Progress progress;
    progress.cancel = true;
    QVERIFY(!ProfileCarryOver::carryOver(base.path(), Prefix, Current, &progress));
    // Neither the new name (the next start tries again) nor a partial copy.
    QCOMPARE(QDir(base.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{Prefix + "102.0.5005.177"});
}

void TestProfileCarryOver::jobCopiesOffTheCallingThread()
{
    QTemporaryDir base;
    const QString old = base.filePath(Prefix + "102.0.5005.177");
    for (int i = 0; i < 20; ++i)
        QVERIFY(writeFile(old + QStringLiteral("/Cache/f%1").arg(i), QByteArray(100000, char('a' + i))));
    CarryOverJob job(base.path(), Prefix, Current);
    QSignalSpy finished(&job, &CarryOverJob::finished);
    job.start();
    QVERIFY(finished.wait(20000) || job.isFinished());
    QVERIFY(job.isFinished());
    job.wait();
    QVERIFY(job.carried());
    QCOMPARE(job.bytesTotal(), qint64(2000000));
    QCOMPARE(job.bytesDone(), qint64(2000000));
    QCOMPARE(tree(base.filePath(Prefix + Current)).size(), 20);

    // Nothing to carry: finished at once, on the caller's thread.
    CarryOverJob none(base.path(), Prefix, Current);
    QSignalSpy noneFinished(&none, &CarryOverJob::finished);
    none.start();
    QCOMPARE(noneFinished.size(), 1);
    QVERIFY(none.isFinished());
    QVERIFY(!none.carried());
}

QTEST_GUILESS_MAIN(TestProfileCarryOver)
#include "tst_profilecarryover.moc"
