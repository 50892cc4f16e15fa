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
// Which document is shown is asked of the document itself: a script run in
// the program's world reaches the main frame's committed document and no
// other. It answers who it is (an identity, never an order), whether it is
// of the page's own and whether it hears. The engine's load signals, the
// address changes and what the relay tells unasked only prompt the question;
// after any of them the gate asks again, a few times a second, until a
// document answers that it stays: the new one, or the one a cancelled,
// refused or empty navigation left in place.
//
// What the program gives the joined document can be confirmed: a mark
// behind it on the same transport comes back through the page's own end of
// the relay once the page has been handed everything before it.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTimer;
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

    // The document shown is an own one, has joined the channel (its
    // signals are connected) and is not on its way out.
    bool ownDocumentJoined() const { return m_joined; }
    // The document shown is known to be of another origin (not, say, the
    // engine's own error page).
    bool foreignShown() const { return !m_shownId.isEmpty() && !m_shownOwn; }

    // Marks what was just emitted to the joined document; the mark's number
    // comes back in delivered() once the page has been handed it. 0 when no
    // document has joined.
    quint64 markDelivery();

    // How many reports the relays made unasked, all told (for the log and
    // tests: a page cannot make this grow faster than its bound).
    quint64 reportsHeard() const { return m_reportsHeard; }

    // The longest the gate waits between two questions while unsettled.
    static constexpr int AskIntervalMs = 250;
    // How long no load may have begun before a document that began a
    // navigation and is still shown is taken to have stayed.
    static constexpr int SettleMs = 100;
    // A question unanswered this long is given up (a renderer that went
    // without answering must not leave the gate waiting for good).
    static constexpr int AnswerWaitMs = 3000;
    // What one document may tell unasked, per second.
    static constexpr int ReportsPerSecond = 4;

public slots:
    // Called by the relay in every main-frame document at its creation and
    // whenever the engine tells it something the program should ask about.
    void documentChanged(const QString &id);
    // Called by the relay of a document that has begun to navigate away:
    // what is said to it from now on may be lost with it.
    void documentLeaving(const QString &id);
    // Called by the relay of an own document: its page was handed every
    // delivery up to the mark.
    void documentConfirmed(const QString &id, double mark);

signals:
    // An own document has joined the channel: what is emitted now is heard.
    void joined();
    // Another document is shown than the one that last answered: what was
    // given to that one and not confirmed never reached a page.
    void shownDocumentReplaced();
    // The page was handed what came before this mark.
    void delivered(quint64 mark);
    // On the channel, for the relay only: the mark behind a delivery to the
    // document with that id.
    void deliveryMark(const QString &document, double mark);

private slots:
    void signalWhileAway();

private:
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    // Something happened: ask soon, and keep asking until settled. By
    // default a little later than the event: the engine's own account of a
    // navigation the document has just begun arrives meanwhile.
    void unsettle(int askInMs = AskIntervalMs / 2);
    bool waitingForAnswer() const;
    void ask();
    void takeAnswer(const QVariant &answer, quint64 epoch, bool settledWhenAsked);
    bool heardFromRelay();
    void setJoined();
    void clearJoined(const char *why);
    void watchSignals(QObject *object);
    QString shown() const;

    QPointer<QWebEnginePage> m_page;
    QPointer<QWebChannel> m_channel;
    bool m_joined = false;
    // The document that answered last: its identity and kind; empty when
    // none has, or when the one shown has no relay (an engine error page).
    QString m_shownId;
    bool m_shownOwn = false;
    // A load is under way, as the engine reports it.
    bool m_loading = false;
    // The document that answered last before it began.
    QString m_shownAtLoadStart;
    // Counts the events after which an answer already on its way is stale.
    quint64 m_epoch = 0;
    // Since the last such event (monotonic).
    QElapsedTimer m_sinceChange;
    QTimer *m_askTimer = nullptr;
    bool m_asking = false;      // a question is on its way
    QElapsedTimer m_askedAt;
    bool m_unsettled = false;   // keep asking
    int m_asked = 0;            // questions since the last change
    quint64 m_lastMark = 0;
    // What the relays told this second: past a bound, ignored.
    QElapsedTimer m_reportWindow;
    int m_reportsInWindow = 0;
    quint64 m_reportsHeard = 0;
};
