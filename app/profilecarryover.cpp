/*
 * Carries a browser profile folder of an earlier engine version over to the name of the current
 * one. earlierFolder picks the source by reading versions from sibling folder names, treeBytes
 * counts what a copy would carry so a watcher can show progress, and copyFolder copies through a
 * hidden sibling that is renamed into place only after the whole tree was written. TreeCopy walks
 * the tree through open folder descriptors with openat and fstatat rather than by path, and
 * follows no links. Unreadable entries are recorded and skipped, while a failure to write ends the
 * copy; carryOver runs these steps in order and logs the result.
 */
#include "profilecarryover.h"

#include "filecopy.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVersionNumber>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ProfileCarryOver {

namespace {

// The version a folder name states after the prefix; null when the rest of
// the name is not a version as a whole.
QVersionNumber versionOf(const QString &name, const QString &prefix)
{
    if (!name.startsWith(prefix))
        return {};
    const QString rest = name.mid(prefix.size());
    qsizetype end = 0;
    // end tells where parsing stopped: with prefix "p", "p6.5" gives 6.5, while "p6.5-beta" gives
    // null because parsing stops before "-beta".
    const QVersionNumber v = QVersionNumber::fromString(rest, &end);
    return end == rest.size() ? v : QVersionNumber();
}

// A file descriptor closed when it goes.
class Fd
{
public:
    // Owns the descriptor; copying is deleted, so one descriptor is never closed twice by two
    // copies.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

class TreeCopy
{
public:
    TreeCopy(Progress *progress, Outcome &outcome) : m_progress(progress), m_out(outcome) {}

    // Copies what the folder open as `src` holds into the folder open as
    // `dst`; `rel` names the folder in log lines. False ends the whole copy.
    bool copyInto(int src, int dst, const QString &rel)
    {
        // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate
        // is used and the caller's src stays open.
        DIR *dir = ::fdopendir(::dup(src));
        if (!dir) {
            skip(rel + QLatin1Char('/'), errno);
            return true;
        }
        bool ok = true;
        while (ok) {
            // Looked at before each entry, so a file already being copied finishes first.
            if (m_progress && m_progress->cancel.load()) {
                ok = false;
                break;
            }
            // Cleared so that a null from readdir tells the end of the folder (errno still 0)
            // apart from a read error.
            errno = 0;
            const dirent *entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0)
                    skip(rel + QLatin1Char('/'), errno);
                break;
            }
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            const QString path = rel.isEmpty() ? QFile::decodeName(name) : rel + QLatin1Char('/') + QFile::decodeName(name);
            struct stat st {};
            // With AT_SYMLINK_NOFOLLOW a link reports itself, so it is neither a folder nor a
            // regular file below and is passed over.
            if (::fstatat(src, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                skip(path, errno);
                continue;
            }
            if (S_ISDIR(st.st_mode))
                ok = copyFolder(src, dst, name, path);
            else if (S_ISREG(st.st_mode))
                ok = copyFile(src, dst, name, path, st);
            // Links are the engine's locks and the like: they belong to a
            // running engine, not to the user's data. Nor is anything else
            // (a socket, a pipe) data to carry.
        }
        ::closedir(dir);
        return ok;
    }

private:
    bool copyFolder(int src, int dst, const char *name, const QString &path)
    {
        // A folder that cannot be listed and entered is left out, not
        // carried as an empty one.
        if (::faccessat(src, name, R_OK | X_OK, AT_EACCESS) != 0) {
            skip(path + QLatin1Char('/'), errno);
            return true;
        }
        // O_NOFOLLOW and O_DIRECTORY make the open fail if the entry became a link or a non-folder
        // after fstatat; that is a skip, not a failure.
        const Fd from(::openat(src, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!from.ok()) {
            skip(path + QLatin1Char('/'), errno);
            return true;
        }
        // The target tree is new, so an existing name or any other failure to make the folder ends
        // the whole copy.
        if (::mkdirat(dst, name, 0700) != 0)
            return targetFailed(path, errno);
        const Fd to(::openat(dst, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!to.ok())
            return targetFailed(path, errno);
        // Counted once made, before its contents, so a copy that stops below still counts it.
        ++m_out.folders;
        // Recursion keeps two descriptors open for each level of folders, so the number open grows
        // with the tree's depth.
        return copyInto(from.get(), to.get(), path);
    }

    bool copyFile(int src, int dst, const char *name, const QString &path, const struct stat &st)
    {
        const Fd from(::openat(src, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!from.ok()) {
            skip(path, errno);
            return true;
        }
        // O_EXCL refuses an existing name; masking with 0700 keeps only the owner's bits, so 0644
        // becomes 0600.
        const Fd to(::openat(dst, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0700));
        if (!to.ok())
            return targetFailed(path, errno);
        const platform::FileCopyError failed = platform::copyFileData(from.get(), to.get());
        // The error says which side failed: a write failure ends the whole copy, a read failure
        // drops only this file.
        if (failed.error != 0 && !failed.reading)
            return targetFailed(path, failed.error);
        if (failed.error != 0) {
            // Half a file is worse than none: the engine makes a missing one anew.
            ::unlinkat(dst, name, 0);
            skip(path, failed.error);
            return true;
        }
        ++m_out.files;
        // Taken from the size fstatat saw before copying, not from the bytes actually moved.
        m_out.bytes += st.st_size;
        if (m_progress)
            m_progress->bytesDone += st.st_size;
        return true;
    }

    void skip(const QString &path, int error)
    {
        qWarning().noquote() << "ProfileCarryOver: left out" << path << "- cannot read it:" << std::strerror(error);
        // Only the path goes into skipped; the error text is in the log alone.
        m_out.skipped << path;
    }

    bool targetFailed(const QString &path, int error)
    {
        qWarning().noquote() << "ProfileCarryOver: cannot write" << path << "in the new profile:" << std::strerror(error);
        // Always false, so a step that returns it ends the walk.
        return false;
    }

    Progress *m_progress;
    Outcome &m_out;
};

// The same walk as TreeCopy without cancel or logging: what cannot be listed or opened counts as
// zero, and links and other kinds are not counted.
qint64 bytesBelow(int folder)
{
    DIR *dir = ::fdopendir(::dup(folder));
    if (!dir)
        return 0;
    qint64 total = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            total += st.st_size;
        } else if (S_ISDIR(st.st_mode)) {
            const Fd sub(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.ok())
                total += bytesBelow(sub.get());
        }
    }
    ::closedir(dir);
    return total;
}

QString megabytes(qint64 bytes)
{
    // 1572864 bytes gives "1.5 MB".
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

} // namespace

QString earlierFolder(const QString &base, const QString &prefix, const QString &version)
{
    const QDir dir(base);
    // An existing target means nothing is carried over.
    if (QFileInfo(dir.filePath(prefix + version)).exists())
        return QString();
    const QVersionNumber current = versionOf(prefix + version, prefix);
    if (current.isNull())
        return QString();
    QString best;
    QVersionNumber bestVersion;
    // Hidden lists dotted names too; only names beginning with the prefix match.
    const QStringList names = dir.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names) {
        const QVersionNumber v = versionOf(name, prefix);
        // Only versions strictly below the current one qualify, and links are passed over: with
        // 6.4, 6.5 and 7.0 present and 6.6 current, 6.5 is chosen.
        if (v.isNull() || QVersionNumber::compare(v, current) >= 0 || QFileInfo(dir.filePath(name)).isSymLink())
            continue;
        if (best.isEmpty() || QVersionNumber::compare(v, bestVersion) > 0) {
            best = dir.filePath(name);
            bestVersion = v;
        }
    }
    return best;
}

qint64 treeBytes(const QString &folder)
{
    const Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened counts as 0 bytes.
    return dir.ok() ? bytesBelow(dir.get()) : 0;
}

bool copyFolder(const QString &from, const QString &to, Progress *progress, Outcome *outcome)
{
    Outcome local;
    Outcome &out = outcome ? *outcome : local;
    // Reset first, so it tells only of this copy, whether the caller passed one or not.
    out = Outcome();
    QElapsedTimer clock;
    clock.start();
    // Checked before anything is removed or made.
    if (QFileInfo::exists(to))
        return false;
    const QFileInfo target(to);
    // Dotted, so no version is read from it; left over from an interrupted
    // copy, it is made anew.
    const QString partial = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".part");
    QDir(partial).removeRecursively();
    const QByteArray source = QFile::encodeName(from);
    // Checked before opening, so an unreadable source is logged with its own message.
    if (::faccessat(AT_FDCWD, source.constData(), R_OK | X_OK, AT_EACCESS) != 0) {
        qWarning().noquote() << "ProfileCarryOver: cannot read" << from << "-" << std::strerror(errno);
        return false;
    }
    const Fd src(::open(source.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!src.ok() || ::mkdir(QFile::encodeName(partial).constData(), 0700) != 0) {
        qWarning().noquote() << "ProfileCarryOver: cannot make" << partial << "-" << std::strerror(errno);
        return false;
    }
    const Fd dst(::open(QFile::encodeName(partial).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The walk starts with an empty relative path, so entries log as names below the source.
    bool ok = dst.ok() && TreeCopy(progress, out).copyInto(src.get(), dst.get(), QString());
    // The partial folder sits next to the target, so the new name appears only once the whole tree
    // is in place.
    if (ok && !QDir().rename(partial, to)) {
        qWarning().noquote() << "ProfileCarryOver: cannot rename" << partial << "to" << to;
        ok = false;
    }
    // On any failure, cancel included, the partial copy is removed.
    if (!ok)
        QDir(partial).removeRecursively();
    // Only the paths that reach here set ms; the early returns leave it 0.
    out.ms = clock.elapsed();
    return ok;
}

bool carryOver(const QString &base, const QString &prefix, const QString &version, Progress *progress)
{
    const QString from = earlierFolder(base, prefix, version);
    if (from.isEmpty())
        return false;
    const QString to = QDir(base).filePath(prefix + version);
    // Set before the copy starts, so a watcher has the total while bytesDone grows; with nothing
    // to carry it stays -1.
    if (progress)
        progress->bytesTotal = treeBytes(from);
    Outcome out;
    const bool copied = copyFolder(from, to, progress, &out);
    // Such as "12 files in 3 folders, 1.5 MB in 40 ms", logged on success and failure alike.
    const QString what = QStringLiteral("%1 files in %2 folders, %3 in %4 ms")
                             .arg(out.files)
                             .arg(out.folders)
                             .arg(megabytes(out.bytes))
                             .arg(out.ms);
    if (copied) {
        qDebug().noquote() << "ProfileCarryOver:" << QFileInfo(from).fileName() << "carried over to"
                           << QFileInfo(to).fileName() << "-" << what << "- left out:" << out.skipped.size();
    } else {
        qWarning().noquote() << "ProfileCarryOver:" << QFileInfo(from).fileName() << "not carried over to"
                             << QFileInfo(to).fileName()
                             << (progress && progress->cancel.load() ? "- cancelled" : "- failed") << "after" << what;
    }
    return copied;
}

QString storageBase()
{
    // As the engine forms it.
    QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without a standard location, a dotted folder named after the application in the home folder
    // is used.
    if (location.isEmpty())
        location = QDir::homePath() + QStringLiteral("/.") + QCoreApplication::applicationName();
    return location + QStringLiteral("/QtWebEngine");
}

} // namespace ProfileCarryOver
