#pragma once
// The one way a page's documents reach C++ objects. Objects are published
// here, on a channel that stays attached to the page for its whole life, in a
// script world of the program's own that no page script can see. Each
// document judges itself, at its creation and inside the renderer, where no
// navigation can overtake the judgement: only a document of the page's own
// (the service's origin for the main page, the local page for the web pop-up
// and the test page) gets a stand-in transport in its own world, relayed to
// the real one; in any other document the relay drops every message both
// ways. So a document of another origin can neither call a published object
// nor hear its signals, however late the program learns of the navigation.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEnginePage;

class PageChannelGate : public QObject
{
    Q_OBJECT
public:
    // The documents that may use the channel: those of one of the origins,
    // and the one local page (file: documents share no origin of their own).
    struct OwnDocuments
    {
        QList<QUrl> origins;
        QUrl localPage;
    };
    static OwnDocuments ofOrigins(const QList<QUrl> &urls);
    // That local page, whatever its query and fragment.
    static OwnDocuments onlyPage(const QUrl &page);

    // Attaches channel to page for good (the page holds no document yet).
    PageChannelGate(QWebEnginePage *page, QWebChannel *channel, const OwnDocuments &own,
                    QObject *parent = nullptr);
    ~PageChannelGate() override;

    // Makes object reachable under name for the own documents. Its
    // signals that find no own document listening are dropped by the
    // relay; each is logged here by name.
    void publish(const QString &name, QObject *object);

    // An own document has joined the channel (its signals are connected)
    // and no navigation has begun since that could have replaced it.
    bool ownDocumentJoined() const { return m_joined; }

public slots:
    // Called by the relay of an own document once the document's channel
    // client has started and connected its signals.
    void documentJoined();

signals:
    // An own document has joined the channel: what is emitted now is heard.
    void joined();

private slots:
    void signalWhileAway();

private:
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void askDocument();
    void setJoined();
    void watchSignals(QObject *object);
    QString shown() const;

    QPointer<QWebEnginePage> m_page;
    QPointer<QWebChannel> m_channel;
    bool m_joined = false;
    // Counts navigations: an answer about a document that was replaced
    // since the question is not taken.
    quint64 m_navigations = 0;
};
