#pragma once
// "bridge" on the web pop-up's channel: hands the page its record and takes
// the page's requests to open a link or to close.

#include <QObject>
#include <QPointer>
#include <QString>

class PlayerAlert;
class RequestCommon;

class Bridge : public QObject
{
    Q_OBJECT

public:
    explicit Bridge(PlayerAlert *alert);
    ~Bridge() override;

    // Emits show_popup_sig when the page has joined the channel; until then
    // the record is held and sent the moment the page reports ready.
    void deliverPopup(const QString &popup, const QString &uid, const QString &phone, const QString &fid);
    bool isPageReady() const { return m_pageReady; }
    bool hasHeldPopup() const { return m_held.pending; }
    void dropHeldPopup() { m_held = Held(); }
    // The page is being (re)loaded: records wait for its next page_ready.
    void pageUnloaded() { m_pageReady = false; }

public slots:
    QString getPopupTypeFromJson(QString jsonData);
    void open_url(QString url);
    void close_alert();
    // Called by the page once it has joined the channel.
    void page_ready();

signals:
    void show_popup_sig(QString popup, QString uid, QString phone, QString fid);

private:
    struct Held
    {
        bool pending = false;
        QString popup;
        QString uid;
        QString phone;
        QString fid;
    };

    QPointer<PlayerAlert> m_alert;
    bool m_pageReady = false;
    Held m_held;
    RequestCommon *m_request = nullptr;
};
