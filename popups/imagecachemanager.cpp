/*
 * Resolves an image URL in three tiers: the memory hash keyed by the requested URL text, then a
 * disk file named by the URL's MD5 that is younger than MaxCacheAgeSecs, then a network download.
 * Requests for a URL already being downloaded share that one reply through m_pendingCallbacks. The
 * finish handler fills both caches and then calls every waiting callback.
 */
#include "imagecachemanager.h"

#include "replylimit.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// The requested URL text travels with its reply: after a redirect the
// reply's own URL differs, and the waiting callbacks are filed under the
// requested text.
const char *const RequestedUrlProperty = "imageCacheRequestedUrl";

// A host that accepts the connection and never answers would otherwise keep
// the URL in flight for the whole run, and every later request would wait.
constexpr int DownloadTimeoutMs = 30000;

} // namespace

ImageCacheManager *ImageCacheManager::instance()
{
    static ImageCacheManager manager;
    return &manager;
}

ImageCacheManager::ImageCacheManager(QObject *parent)
    : QObject(parent)
    , m_networkManager(new QNetworkAccessManager(this))
    , m_cacheDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/image_cache")
{
    QDir dir(m_cacheDir);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    qDebug() << "Image cache directory:" << dir.absolutePath();
}

ImageCacheManager::~ImageCacheManager() = default;

QString ImageCacheManager::cacheFileName(const QString &url)
{
    // Hashing gives a fixed 32-hex-character name whatever characters the URL holds, so any URL
    // maps to a valid file name.
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(digest) + ".cache";
}

QString ImageCacheManager::cacheFilePath(const QString &url) const
{
    return m_cacheDir + '/' + cacheFileName(url);
}

void ImageCacheManager::loadImage(const QString &url)
{
    // With an empty callback this only warms the caches: the image still ends up in memory and on
    // disk.
    loadImage(url, [](const QPixmap &) {});
}

void ImageCacheManager::loadImage(const QString &url, const QObject *context, ImageLoadCallback callback)
{
    // The QPointer nulls itself when context is destroyed, and the check happens at delivery time,
    // so a late download is dropped for that receiver only.
    QPointer<const QObject> guard(context);
    loadImage(url, [guard, callback = std::move(callback)](const QPixmap &pixmap) {
        if (guard)
            callback(pixmap);
    });
}

void ImageCacheManager::loadImage(const QString &url, ImageLoadCallback callback)
{
    const auto hit = m_memoryCache.constFind(url);
    if (hit != m_memoryCache.constEnd()) {
        callback(hit.value());
        return;
    }

    const QFileInfo file(cacheFilePath(url));
    if (file.exists()) {
        // Age comes from the file's modification time. A copy written 200 hours ago is 720000 s
        // old, which is over 604800, so it is downloaded again; the stale file is not deleted but
        // overwritten by the new download.
        const qint64 age = file.lastModified().secsTo(QDateTime::currentDateTime());
        if (age <= MaxCacheAgeSecs) {
            QPixmap pixmap;
            // A file that fails to decode also falls through to a download.
            if (pixmap.load(file.absoluteFilePath())) {
                m_memoryCache.insert(url, pixmap);
                callback(pixmap);
                return;
            }
        }
    }

    downloadImage(url, std::move(callback));
}

void ImageCacheManager::downloadImage(const QString &url, ImageLoadCallback callback)
{
    // A URL that is already in flight only gains another callback; no second request is sent.
    auto pending = m_pendingCallbacks.find(url);
    if (pending != m_pendingCallbacks.end()) {
        pending->append(std::move(callback));
        return;
    }
    m_pendingCallbacks.insert(url, QList<ImageLoadCallback>{std::move(callback)});

    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setRawHeader("User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
    request.setTransferTimeout(DownloadTimeoutMs);
    QNetworkReply *reply = m_networkManager->get(request);
    replylimit::apply(reply, replylimit::ImageReplyBytes);
    reply->setProperty(RequestedUrlProperty, url);
    // The raw reply pointer stays valid until the deleteLater at the end of onDownloadFinished.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onDownloadFinished(reply); });
}

void ImageCacheManager::onDownloadFinished(QNetworkReply *reply)
{
    const QString key = reply->property(RequestedUrlProperty).toString();
    // Taken out before any callback runs: a callback may ask for this URL again.
    const QList<ImageLoadCallback> callbacks = m_pendingCallbacks.take(key);

    // On an error or undecodable data, the callbacks that were taken out are discarded without
    // being called, so the next request for this URL starts a fresh download.
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "Image download failed:" << key
                   << (replylimit::exceeded(reply) ? QStringLiteral("reply too large") : reply->errorString());
    } else {
        const QByteArray data = reply->readAll();
        QPixmap pixmap;
        if (pixmap.loadFromData(data)) {
            m_memoryCache.insert(key, pixmap);
            // Written whole or not at all, so a broken write never leaves
            // half an image for the next run.
            QSaveFile file(cacheFilePath(key));
            if (file.open(QIODevice::WriteOnly)) {
                // The bytes are stored exactly as received, not re-encoded; QPixmap::load later
                // detects the format from the content.
                file.write(data);
                file.commit();
            }
            // Callbacks run even if the disk write failed.
            for (const ImageLoadCallback &callback : callbacks)
                callback(pixmap);
        }
    }
    reply->deleteLater();
}

void ImageCacheManager::clearExpiredCache(int days)
{
    const QDateTime now = QDateTime::currentDateTime();
    // For example, days = 7 gives 604800 s, the same as MaxCacheAgeSecs.
    const qint64 limit = qint64(days) * 86400;
    const QFileInfoList files = QDir(m_cacheDir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        if (file.lastModified().secsTo(now) > limit)
            QFile::remove(file.absoluteFilePath());
    }
}
