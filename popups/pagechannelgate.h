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
//
// Which document is shown is learnt from the documents themselves, not from
// the engine's load signals (a navigation that begins while a load runs is
// not announced): the relay reports each main-frame document's creation, own
// or not, with a number that orders it among the page's documents, and an own
// document's join. Both are decided in the program's world. Only the
// document created last counts; a report of an older one is ignored.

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

    // The document created last is an own one, has joined the channel (its
    // signals are connected) and is not on its way out.
    bool ownDocumentJoined() const { return m_joined; }
    // The document shown is known to be of another origin (not, say, the
    // engine's own error page).
    bool foreignShown() const { return m_latest >= 0 && !m_latestOwn && !m_shownWithoutRelay; }

public slots:
    // Called by the relay in every main-frame document at its creation (and
    // when it is shown again from the history cache).
    void documentCreated(double number, bool own);
    // Called by the relay of an own document once its channel client has
    // started and connected its signals, and again when a navigation it
    // began did not replace it.
    void documentJoined(double number);
    // Called by the relay of a joined document that has begun to navigate
    // away: what is said to it from now on would be lost with it.
    void documentLeaving(double number);

signals:
    // An own document has joined the channel: what is emitted now is heard.
    void joined();

private slots:
    void signalWhileAway();

private:
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void askDocument(const QUrl &finished);
    void takeAnswer(const QVariant &answer, double latestWhenAsked);
    void setJoined();
    void clearJoined(const char *why);
    void watchSignals(QObject *object);
    QString shown() const;

    QPointer<QWebEnginePage> m_page;
    QPointer<QWebChannel> m_channel;
    bool m_joined = false;
    // The number and kind of the document created last; -1 before any.
    double m_latest = -1;
    bool m_latestOwn = false;
    // The document shown answered that it has no relay (an error page).
    bool m_shownWithoutRelay = false;
};
