/*
 * Loads one cover image from the cache directory on a pool thread and scales it down to
 * DownloadBridge::ThumbnailSize when it is larger. The result, or a not-available notice, goes to
 * the receiver through queued calls to slots named by string, so those slots run in the receiver's
 * thread. coverPath refuses fids holding separators, "..", or control characters, which keeps
 * every path inside the cache directory. The running counter is counted down on every path through
 * run.
 */
#include "thumbnailloadtask.h"

#include "downloadbridge.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

ThumbnailLoadTask::ThumbnailLoadTask(QString fid, QObject *receiver, QAtomicInt *running)
    : m_fid(std::move(fid)), m_receiver(receiver), m_running(running)
{
    // The pool deletes the task once run returns, so nothing may keep a pointer to it after it is
    // started.
    setAutoDelete(true);
}

ThumbnailLoadTask::~ThumbnailLoadTask() = default;

bool ThumbnailLoadTask::isPlainFid(const QString &fid)
{
    if (fid.isEmpty() || fid.contains(QLatin1Char('/')) || fid.contains(QLatin1Char('\\'))
        || fid.contains(QLatin1String("..")))
        return false;
    for (const QChar c : fid) {
        // Control characters are refused as well, so a fid can only ever name a plain file.
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString ThumbnailLoadTask::coverPath(const QString &fid)
{
    if (!isPlainFid(fid))
        return QString();
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                + QStringLiteral("/videocut_cache"))
        .absoluteFilePath(fid + QStringLiteral(".png"));
}

void ThumbnailLoadTask::run()
{
    qDebug() << "[ThumbnailLoadTask] Start loading thumbnail for fid:" << m_fid;
    QElapsedTimer clock;
    clock.start();
    const QString path = coverPath(m_fid);
    qDebug() << "[ThumbnailLoadTask] Looking for thumbnail at:" << path;

    // An empty path means the fid was refused; it is reported the same way as a missing file.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        qDebug() << "[ThumbnailLoadTask] Thumbnail file not found:" << path;
        QMetaObject::invokeMethod(m_receiver, "handleThumbnailNotAvailable", Qt::QueuedConnection,
                                  Q_ARG(QString, m_fid));
    } else {
        QImage image;
        if (!image.load(path)) {
            qDebug() << "[ThumbnailLoadTask] Failed to load pixmap:" << path;
            QMetaObject::invokeMethod(m_receiver, "handleThumbnailNotAvailable",
                                      Qt::QueuedConnection, Q_ARG(QString, m_fid));
        } else {
            qDebug() << "[ThumbnailLoadTask] Pixmap loaded successfully, size:" << image.size()
                     << "original:" << image.width() << "x" << image.height();
            const int edge = DownloadBridge::ThumbnailSize;
            // KeepAspectRatio fits the longer side to the edge. With an edge of 160, a 640x360
            // image becomes 160x90. Images that already fit are sent unchanged and are never
            // enlarged.
            if (image.width() > edge || image.height() > edge) {
                image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                qDebug() << "[ThumbnailLoadTask] Pixmap scaled to:" << image.size();
            }
            QMetaObject::invokeMethod(m_receiver, "handleThumbnailLoaded", Qt::QueuedConnection,
                                      Q_ARG(QString, m_fid), Q_ARG(QImage, image));
            qDebug() << "[ThumbnailLoadTask] Task completed in" << clock.elapsed() << "ms";
        }
    }
    // Every branch above reaches this line, so a caller waiting for the count to drop is never
    // left hanging.
    if (m_running)
        m_running->deref();
}
