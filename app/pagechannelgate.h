#pragma once
// Decides which document of the main page may use the page bridges. The
// channel is attached only while the page shows a document of the service's
// own origin, and taken away as soon as a load towards any other address
// starts or the page's address leaves the service: a document of another
// origin never holds the channel, so it can neither call the bridges nor hear
// their signals, also while the view is leaving it. A document of the service
// that came up without the channel (after one of another origin) is loaded
// again with it.

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEnginePage;

class PageChannelGate : public QObject
{
    Q_OBJECT
public:
    using OriginRule = std::function<bool(const QUrl &)>;

    // Attaches channel to page at once (the page holds no document yet).
    PageChannelGate(QWebEnginePage *page, QWebChannel *channel, OriginRule isOwnOrigin, QObject *parent = nullptr);

    // The one check every page-facing bridge slot passes: false (with a log
    // line naming the call) while no document of the service holds the channel.
    bool mayServe(const char *call) const;
    bool isOpen() const { return m_open; }

    // The program is about to load url into the page itself: a load that
    // leaves the service takes the channel away before it starts.
    void loadStarting(const QUrl &url);

    // Signals of object that find no document of the service to go to are
    // dropped by the channel; each is logged here by name.
    void watchSignals(QObject *object);

private slots:
    void signalWhileClosed();

private:
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onUrlChanged(const QUrl &url);
    void close(const QUrl &url);
    QString shown() const;

    QPointer<QWebEnginePage> m_page;
    QPointer<QWebChannel> m_channel;
    OriginRule m_isOwnOrigin;
    bool m_open = false;
};
