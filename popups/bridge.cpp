/*
 * Implements the web pop-up's channel object. A record reaches the page through show_popup_sig
 * once the page has reported ready; before that the record waits in m_held. The page's requests to
 * open a link or to close become the alert's signal_openurl and hide.
 */
#include "bridge.h"

#include "globals.h"
#include "playeralert.h"
#include "popuplinks.h"
#include "requestcommon.h"
#include "webpopuprecord.h"

#include <QDebug>

Bridge::Bridge(PlayerAlert *alert)
    : QObject(nullptr)
    , m_alert(alert)
    , m_request(new RequestCommon(this))
{
}

Bridge::~Bridge() = default;

void Bridge::deliverPopup(const QString &popup, const QString &uid, const QString &phone, const QString &fid)
{
    if (m_pageReady) {
        emit show_popup_sig(popup, uid, phone, fid);
        return;
    }
    // Only one record waits; a second one sent before page_ready replaces the first.
    m_held = Held{true, popup, uid, phone, fid};
}

void Bridge::page_ready()
{
    qDebug() << "Bridge page_ready";
    m_pageReady = true;
    if (m_held.pending) {
        // Copied and cleared before the emit, so hasHeldPopup is already false while receivers
        // run.
        const Held held = m_held;
        m_held = Held();
        emit show_popup_sig(held.popup, held.uid, held.phone, held.fid);
    }
    if (m_alert)
        m_alert->pageJoined();
}

QString Bridge::getPopupTypeFromJson(QString jsonData)
{
    return popupTypeFromJson(jsonData);
}

void Bridge::open_url(QString url)
{
    qDebug() << "PlayerAlert open_url url=" << url;
    const QString link = completePopupUrl(url, Quenlora_url);
    qDebug() << "PlayerAlert processed url=" << link;
    if (!m_alert)
        return;
    emit m_alert->signal_openurl(link);
    // Checked again because a receiver of signal_openurl may have destroyed the alert, which nulls
    // the QPointer.
    if (m_alert)
        m_alert->hide();
}

void Bridge::close_alert()
{
    qDebug() << "Bridge closeAlert";
    if (m_alert)
        m_alert->hide();
}
