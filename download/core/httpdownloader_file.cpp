// The transfer's save file: open, empty, close, its stamp, and the writing of the bytes.
#include "httpdownloader.h"
#include "httpdownloader_p.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using httpdownloaderdetail::nowMs;

namespace {

constexpr QIODevice::OpenMode AppendMode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered;

template <typename Stamp>
Stamp stampFromStat(const struct stat &st)
{
    Stamp out;
    out.device = quint64(st.st_dev);
    out.inode = quint64(st.st_ino);
    out.size = qint64(st.st_size);
    out.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return out;
}

} // namespace

HttpDownLoader::FileStamp HttpDownLoader::stampOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return FileStamp();
    return stampFromStat<FileStamp>(st);
}

// Closes the file, noting what it looks like from the open handle, so that a
// file found at the path later is known to be this one, untouched.
void HttpDownLoader::closeFile()
{
    if (!m_file || !m_file->isOpen())
        return;
    m_file->flush();
    struct stat st {};
    if (::fstat(m_file->handle(), &st) == 0)
        m_stamp = stampFromStat<FileStamp>(st);
    m_file->close();
}

bool HttpDownLoader::openFile(const QString &path)
{
    closeFile();
    const QFileInfo before(path);
    const bool existed = before.exists();
    // Opening a FIFO waits for a reader, a device is not ours to fill: only
    // a regular file, or none, is opened.
    if (existed && !before.isFile()) {
        qWarning() << "HttpDownLoader::openFile" << path << "is not a regular file; not opened";
        return false;
    }
    QIODevice::OpenMode mode = AppendMode;
    if (existed && m_replaceFile) {
        qDebug() << "HttpDownLoader::openFile replacing" << path;
        mode |= QIODevice::Truncate;
    } else if (existed && m_stamp.valid() && stampOf(path) != m_stamp) {
        qWarning() << "HttpDownLoader::openFile" << path << "is another file now; starting over";
        mode |= QIODevice::Truncate;
    } else if (existed && before.size() < m_info.currentSize) {
        // Shorter than what this task wrote: not the bytes it wrote.
        qWarning() << "HttpDownLoader::openFile" << path << "holds" << before.size() << "bytes, the task wrote"
                   << m_info.currentSize << "; starting over";
        mode |= QIODevice::Truncate;
    }
    delete m_file;
    m_file = new QFile(path);
    if (!m_file->open(mode)) {
        qWarning() << "HttpDownLoader::openFile cannot open" << path << m_file->errorString();
        return false;
    }
    m_replaceFile = false;
    m_stamp = FileStamp();
    m_nCurrentDownloadSize = m_file->size();
    m_info.currentSize = m_nCurrentDownloadSize;
    return true;
}

bool HttpDownLoader::truncateFile()
{
    if (!m_file)
        m_file = new QFile(m_info.savefile);
    closeFile();
    if (!m_file->open(AppendMode | QIODevice::Truncate)) {
        qCritical() << "HttpDownLoader - Failed to clear previous file content" << m_file->errorString();
        failTransfer(QStringLiteral("Failed to reset download file"));
        return false;
    }
    m_stamp = FileStamp();
    m_nCurrentDownloadSize = 0;
    m_totalSizeKnown = false;
    m_info.currentSize = 0;
    return true;
}

bool HttpDownLoader::processDownloadData(const QByteArray &data)
{
    if (data.isEmpty())
        return true;
    QByteArray copy = data;
    if (m_scrambled) {
        char *p = copy.data();
        for (qsizetype i = 0, n = copy.size(); i < n; ++i)
            p[i] = char(p[i] ^ 0x01);
    }
    // Dropping a chunk would leave a hole in the file: fail instead.
    if (!m_file || !m_file->isOpen()) {
        qWarning() << "HttpDownLoader::processDownloadData write error: file is not open";
        failTransfer(QStringLiteral("Write file error"));
        return false;
    }
    // A short write (a disk nearly full) is followed by another for the
    // rest: that one fails with the cause ("No space left on device").
    qint64 written = 0;
    while (written < copy.size()) {
        const qint64 n = m_file->write(copy.constData() + written, copy.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    if (written != copy.size() || !m_file->flush()) {
        const QString why = m_file->error() != QFileDevice::NoError ? m_file->errorString()
                                                                    : QStringLiteral("the file took no more bytes");
        qWarning() << "HttpDownLoader::processDownloadData write error:" << why;
        // The file on disk decides where a later resume continues.
        m_nCurrentDownloadSize = m_file->size();
        m_info.currentSize = m_nCurrentDownloadSize;
        failTransfer(QStringLiteral("Write file error: %1").arg(why));
        return false;
    }
    m_nCurrentDownloadSize += written;
    if (written > 0)
        m_away.progressed();
    m_info.currentSize = m_nCurrentDownloadSize;
    m_replyBytes += written;
    m_lastDataMs = nowMs();
    updateSpeedAndProgress();
    return true;
}

void HttpDownLoader::updateSpeedAndProgress()
{
    if (!m_speed.wrote(nowMs(), m_nCurrentDownloadSize))
        return;
    if (m_nTotalSize > 0)
        m_progress = m_nCurrentDownloadSize * 100 / m_nTotalSize;
    emit readyWrite(this, m_nCurrentDownloadSize, m_nTotalSize);
}
