#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Catches what would go to the system browser or file manager: register it
// with QDesktopServices::setUrlHandler(scheme, &recorder, "openUrl").
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void openUrl(const QUrl &url) { urls << url; }
};
