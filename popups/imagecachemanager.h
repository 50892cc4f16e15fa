#pragma once
// Process-wide loader for server images (pop-up faces and buttons, the
// episode panel's tier badge). Memory first, then a disk copy of at most a
// week, then one download per URL shared by every request that waits for it.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

using ImageLoadCallback = std::function<void(const QPixmap &)>;

class ImageCacheManager : public QObject
{
    Q_OBJECT

public:
    // The one manager of the process, made on first use.
    static ImageCacheManager *instance();

    // A manager of its own; the program uses instance(). Tests make fresh
    // ones to stand for a new process with an empty memory cache.
    explicit ImageCacheManager(QObject *parent = nullptr);
    ~ImageCacheManager() override;

    // Delivers the image of url to callback: inside this call for a memory or
    // disk hit, from the event loop after a download. Never called on failure.
    void loadImage(const QString &url, ImageLoadCallback callback);
    // Preload only.
    void loadImage(const QString &url);
    // As above, but the callback is dropped once context is destroyed, so a
    // late image never reaches a receiver that is gone.
    void loadImage(const QString &url, const QObject *context, ImageLoadCallback callback);

    // Removes cache files older than days days.
    void clearExpiredCache(int days);

    QString cacheDir() const { return m_cacheDir; }
    // cacheDir() + "/" + md5(url as UTF-8, lower-case hex) + ".cache"
    QString cacheFilePath(const QString &url) const;
    static QString cacheFileName(const QString &url);

    // Disk copies older than this are fetched again.
    static constexpr qint64 MaxCacheAgeSecs = 168 * 3600;

private slots:
    void onDownloadFinished(QNetworkReply *reply);

private:
    void downloadImage(const QString &url, ImageLoadCallback callback);

    QNetworkAccessManager *m_networkManager = nullptr;
    QString m_cacheDir;
    QHash<QString, QPixmap> m_memoryCache;
    QHash<QString, QList<ImageLoadCallback>> m_pendingCallbacks;
};
