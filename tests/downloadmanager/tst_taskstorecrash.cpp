// The program is killed with SIGKILL while a task downloads. After each kill
// the task's row is no more than five seconds of bytes behind the file on
// disk and never ahead of it; each restart continues from the file, and the
// finished file is the source byte for byte with its row "已完成".
//
// The test program is its own child: with --child it runs a download
// manager for one user that adds the task (first run) or restarts it.

#include "dlmfixture.h"

#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"
#include "records.h"

#include <QApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtTest>

namespace {

constexpr qint64 SourceSize = 8 * 1024 * 1024 + 11;
constexpr qint64 Rate = 400000;   // bytes per second the server sends
const char Uid[] = "crash-user";
const char TaskId[] = "1740000000001";

int childMain(const QString &url)
{
    DownloadManage m;
    m.setUserUid(QLatin1String(Uid));
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, &m, [&m] {
        HttpDownLoader *t = m.findTask(QLatin1String(TaskId));
        if (t && t->m_info.state == State_Finished)
            qApp->exit(0);
    });
    done.start(100);
    QTimer::singleShot(0, &m, [&m, url] {
        if (HttpDownLoader *t = m.findTask(QLatin1String(TaskId))) {
            m.startDownload(t);
            return;
        }
        DownloadInfo info;
        info.id = QLatin1String(TaskId);
        info.fid = QStringLiteral("crash-fid");
        info.uid = QLatin1String(Uid);
        info.filename = QStringLiteral("crash.bin");
        info.filesize = SourceSize;
        info.videourl = url;
        info.state = State_Start;
        info.is_default_path = true;
        m.addDownload(info);
    });
    return qApp->exec();
}

struct Row
{
    bool found = false;
    QString state;
    qint64 currentSize = -1;
    QString savefile;
};

Row readRow()
{
    Row out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("crashcheck"));
        db.setDatabaseName(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                           + QStringLiteral("/Quenlora/pool.db"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT state, currentSize, savefile FROM downdlist WHERE id = ?"));
            q.addBindValue(QLatin1String(TaskId));
            if (q.exec() && q.next()) {
                out.found = true;
                out.state = q.value(0).toString();
                out.currentSize = q.value(1).toLongLong();
                out.savefile = q.value(2).toString();
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("crashcheck"));
    return out;
}

} // namespace

class TestTaskStoreCrash : public QObject
{
    Q_OBJECT

private slots:
    void killAndRestart();

private:
    DlmFixture fx;
};

void TestTaskStoreCrash::killAndRestart()
{
    QVERIFY(fx.start());
    fx.makeMedia(QStringLiteral("crash_src.bin"), SourceSize);
    QVERIFY(fx.standin().setScenario(QStringLiteral("media"),
                                     QJsonObject{{"rate", double(Rate)}, {"method", "GET"}}));
    // Kill points: bytes on disk at least this far past where the run
    // started (0: as soon as the row exists). More than five seconds of
    // bytes than the row may lag, so a row left behind shows in every run.
    const QList<qint64> killAfter{0, 8 * Rate, 8 * Rate};
    // The row may lag by up to five seconds of bytes, plus the one second
    // progress is reported in, plus slack for a loaded machine.
    const qint64 allowedLag = 7 * Rate;
    QString save;
    for (int run = 0; run <= killAfter.size(); ++run) {
        const qint64 onDisk = save.isEmpty() || !QFileInfo::exists(save) ? 0 : QFileInfo(save).size();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), fx.mediaUrl(QStringLiteral("crash_src.bin"))});
        QVERIFY(child.waitForStarted());
        const bool last = run == killAfter.size();
        if (!last) {
            QVERIFY2(QTest::qWaitFor([&] {
                         const Row r = readRow();
                         if (!r.found)
                             return false;
                         save = r.savefile;
                         return QFileInfo(save).size() >= onDisk + killAfter.at(run)
                                && (killAfter.at(run) > 0 || QFileInfo::exists(save));
                     }, 60000),
                     qPrintable(QStringLiteral("run %1 did not get far enough").arg(run)));
            child.kill();
            QVERIFY(child.waitForFinished(10000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            const Row r = readRow();
            const qint64 size = QFileInfo(save).size();
            QVERIFY(r.found);
            QCOMPARE(r.state, State_Paused);   // every unfinished task is stored paused
            QVERIFY2(r.currentSize <= size, qPrintable(QStringLiteral("row %1 > file %2").arg(r.currentSize).arg(size)));
            QVERIFY2(size - r.currentSize <= allowedLag,
                     qPrintable(QStringLiteral("run %1: row %2, file %3").arg(run).arg(r.currentSize).arg(size)));
            QByteArray head;
            {
                QFile f(save);
                QVERIFY(f.open(QIODevice::ReadOnly));
                head = f.readAll();
            }
            QFile src(fx.mediaPath(QStringLiteral("crash_src.bin")));
            QVERIFY(src.open(QIODevice::ReadOnly));
            QVERIFY(src.read(head.size()) == head);
        } else {
            QVERIFY(child.waitForFinished(90000));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        }
    }
    const Row done = readRow();
    QCOMPARE(done.state, State_Finished);
    QCOMPARE(done.currentSize, SourceSize);
    QCOMPARE(DlmFixture::fileSha256(save), DlmFixture::fileSha256(fx.mediaPath(QStringLiteral("crash_src.bin"))));
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    registerRecordTypes();
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QLatin1String("--child"))
        return childMain(args.at(2));
    TestTaskStoreCrash tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_taskstorecrash.moc"
