// Profile carry-over benchmark: ProfileCarryOver::copyFolder against `cp -r`
// on the same tree, in one run, paired rounds in alternating order, printed
// as times and ratios (min / median / max). The previous way (QFile::copy
// file by file) is timed beside them for reference.
//
//   bench_carryover [--rounds 7] [--megabytes 336] [--dir PATH]
//
// The tree is laid out like a browser profile: thousands of small files in
// nested folders (caches, storage) and a few large ones (databases). It is
// made on the disk of --dir (by default a folder beside the program, not a
// tmpfs), once; the copies are removed after each round. The page cache is
// warm for all three after the first round. Not a test: nothing here passes
// or fails.

#include "profilecarryover.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

void quiet(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(text));
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n == 0 ? 0 : (n % 2 ? v.at(n / 2) : (v.at(n / 2 - 1) + v.at(n / 2)) / 2);
}

QString spread(const QList<double> &v, int decimals)
{
    if (v.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("%1 / %2 / %3")
        .arg(*std::min_element(v.cbegin(), v.cend()), 0, 'f', decimals)
        .arg(median(v), 0, 'f', decimals)
        .arg(*std::max_element(v.cbegin(), v.cend()), 0, 'f', decimals);
}

bool writeFile(const QString &path, qint64 size, QRandomGenerator &gen)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(qMin<qint64>(size, 1 << 20), Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); i += 4)
        *reinterpret_cast<quint32 *>(block.data() + i) = gen.generate();
    for (qint64 left = size; left > 0; left -= block.size()) {
        if (f.write(block.constData(), qMin<qint64>(left, block.size())) < 0)
            return false;
    }
    return true;
}

// A profile-like tree of about `megabytes`: a fifth in 2,000+ small files,
// the rest in a few large ones. Returns the number of files.
int makeTree(const QString &root, qint64 megabytes)
{
    QRandomGenerator gen(1103);
    const qint64 total = megabytes * 1024 * 1024;
    qint64 made = 0;
    int files = 0;
    const qint64 small = total / 5;
    while (made < small) {
        const qint64 size = 2048 + qint64(gen.bounded(60 * 1024));
        const QString folder = QStringLiteral("%1/Cache/Cache_Data/%2").arg(root).arg(files % 16, 2, 16, QLatin1Char('0'));
        if (!writeFile(QStringLiteral("%1/f_%2").arg(folder).arg(files, 6, 10, QLatin1Char('0')), size, gen))
            return -1;
        made += size;
        ++files;
    }
    const QStringList big{QStringLiteral("History"), QStringLiteral("Cookies"),
                          QStringLiteral("Local Storage/leveldb/000005.ldb"), QStringLiteral("IndexedDB/db/000003.log"),
                          QStringLiteral("Service Worker/CacheStorage/data")};
    for (int i = 0; i < big.size(); ++i) {
        const qint64 size = (total - made) / (big.size() - i);
        if (!writeFile(root + QLatin1Char('/') + big.at(i), size, gen))
            return -1;
        made += size;
        ++files;
    }
    return files;
}

double timeCp(const QString &from, const QString &to)
{
    QElapsedTimer t;
    t.start();
    const int rc = QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), from, to});
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return rc == 0 ? ms : -1;
}

double timeOurs(const QString &from, const QString &to)
{
    QElapsedTimer t;
    t.start();
    const bool ok = ProfileCarryOver::copyFolder(from, to);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return ok ? ms : -1;
}

// The way before: QDir listings and QFile::copy, file by file.
bool copyFileByFile(const QString &from, const QString &to)
{
    if (!QDir().mkdir(to))
        return false;
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink())
            continue;
        if (entry.isDir() ? !copyFileByFile(entry.filePath(), target)
                          : entry.isFile() && !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

double timeBefore(const QString &from, const QString &to)
{
    QElapsedTimer t;
    t.start();
    const bool ok = copyFileByFile(from, to);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return ok ? ms : -1;
}

void sync()
{
    QProcess::execute(QStringLiteral("sync"), {});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    int rounds = 7;
    qint64 megabytes = 336;
    QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/carryover-data");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--rounds"))
            rounds = qMax(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--megabytes"))
            megabytes = qMax<qint64>(1, args.at(i + 1).toLongLong());
        else if (args.at(i) == QLatin1String("--dir"))
            dir = args.at(i + 1);
    }
    QTextStream out(stdout);
    const QString source = dir + QStringLiteral("/source-%1").arg(megabytes);
    int files = 0;
    if (!QFileInfo::exists(source + QStringLiteral("/.complete"))) {
        QDir(source).removeRecursively();
        out << "making a profile-like tree of " << megabytes << " MB in " << source << " ..." << Qt::endl;
        files = makeTree(source, megabytes);
        if (files < 0 || !QFile(source + QStringLiteral("/.complete")).open(QIODevice::WriteOnly)) {
            fprintf(stderr, "cannot make the tree in %s\n", qPrintable(source));
            return 1;
        }
        sync();
    } else {
        QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++files;
        }
    }
    const qint64 bytes = ProfileCarryOver::treeBytes(source);
    out << "tree: " << files << " files, " << QString::number(double(bytes) / (1 << 20), 'f', 1) << " MB, on "
        << dir << Qt::endl;

    QList<double> ours, cp, before, ratio, ratioBefore;
    for (int round = 0; round < rounds; ++round) {
        const QString a = dir + QStringLiteral("/ours");
        const QString b = dir + QStringLiteral("/cp");
        const QString c = dir + QStringLiteral("/before");
        for (const QString &d : {a, b, c})
            QDir(d).removeRecursively();
        sync();
        // Alternating order: neither always runs on the cache the other warmed.
        double tOurs = 0, tCp = 0;
        if (round % 2 == 0) {
            tOurs = timeOurs(source, a);
            sync();
            tCp = timeCp(source, b);
        } else {
            tCp = timeCp(source, b);
            sync();
            tOurs = timeOurs(source, a);
        }
        sync();
        const double tBefore = timeBefore(source, c);
        if (tOurs < 0 || tCp < 0 || tBefore < 0) {
            fprintf(stderr, "a copy failed in round %d\n", round + 1);
            return 1;
        }
        ours << tOurs;
        cp << tCp;
        before << tBefore;
        ratio << tOurs / tCp;
        ratioBefore << tBefore / tCp;
        out << "round " << round + 1 << ": carry-over " << QString::number(tOurs, 'f', 0) << " ms, cp -r "
            << QString::number(tCp, 'f', 0) << " ms, file by file (before) " << QString::number(tBefore, 'f', 0)
            << " ms" << Qt::endl;
        for (const QString &d : {a, b, c})
            QDir(d).removeRecursively();
    }
    out << "\nms, min / median / max over " << rounds << " rounds\n"
        << "  carry-over         " << spread(ours, 0) << "\n"
        << "  cp -r              " << spread(cp, 0) << "\n"
        << "  file by file       " << spread(before, 0) << "\n"
        << "ratio against cp -r, min / median / max\n"
        << "  carry-over         " << spread(ratio, 2) << "\n"
        << "  file by file       " << spread(ratioBefore, 2) << Qt::endl;
    return 0;
}
