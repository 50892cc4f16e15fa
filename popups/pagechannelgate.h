#pragma once
// The one way a page's documents reach C++ objects. Objects are published
// here, on a channel that only this class attaches to the page, and only
// while the page shows a document of its own origin (the rule its owner
// gives: the service's site for the main page, the local page for the web
// pop-up): it is taken away before a load the program starts towards any
// other address, and when a navigation of the document's own commits a
// document of another origin (the address change, which comes before any
// message of that document). A document of another origin never holds the
// channel, so it can neither call any published object nor hear its signals,
// also while the view is leaving it. An own document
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
    // The rule of a page that is one document: that address, whatever its
    // query and fragment.
    static OriginRule onlyPage(const QUrl &page);

    // Attaches channel to page at once (the page holds no document yet).
    PageChannelGate(QWebEnginePage *page, QWebChannel *channel, OriginRule isOwnOrigin, QObject *parent = nullptr);
    // Takes the channel from the page for good.
    ~PageChannelGate() override;

    // Makes object reachable under name for the own documents. Its
    // signals that find no such document to go to are dropped by the
    // channel; each is logged here by name.
    void publish(const QString &name, QObject *object);

    // The program is about to load url into the page itself: a load that
    // leaves the own origin takes the channel away before it starts.
    void loadStarting(const QUrl &url);

    // An own document has finished its load holding the channel, and no
    // other load has begun since: what is emitted now can be heard.
    bool ownDocumentUp() const { return m_up; }

signals:
    // An own document has finished its load holding the channel.
    void ownDocumentLoaded();

private slots:
    void signalWhileClosed();

private:
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onUrlChanged(const QUrl &url);
    void close(const QUrl &url);
    void watchSignals(QObject *object);
    QString shown() const;

    QPointer<QWebEnginePage> m_page;
    QPointer<QWebChannel> m_channel;
    OriginRule m_isOwnOrigin;
    bool m_open = false;
    bool m_up = false;
};
