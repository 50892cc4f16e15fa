/*
 * Runs the web pop-up window. The constructor builds a hidden rounded window, loads the local page
 * and publishes the bridge through a gate that admits only that page. activeSelf hands a record to
 * the bridge, then either shows the window at once or, if the page has not joined its channel yet,
 * marks the record pending and starts a five-second limit. pageJoined shows a pending record,
 * while dropPending, reached from the timer or from a failed load, gives it up. Closing only hides
 * the window, so the same page serves every later record.
 */
#include "playeralert.h"

#include "bridge.h"
#include "pagechannelgate.h"
#include "popupkeyroute.h"
#include "webpopuprecord.h"

#include <QCloseEvent>
#include <QDebug>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>

PlayerAlert::PlayerAlert(QWidget *parent)
    : QWebEngineView(parent)
{
    qDebug() << "PlayerAlert::PlayerAlert start";
    setWindowFlags(windowFlags() | Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(385, 332);
    setWindowIcon(QIcon(QStringLiteral(":/resource/logo64.ico")));
    setVisible(false);

    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // The 12-pixel radius is in absolute pixels, and the rectangle is read from the fixed size set
    // just above, so the two must change together; setMask takes a region, hence the conversion to
    // a polygon.
    path.addRoundedRect(QRectF(0, 0, width(), height()), 12, 12, Qt::AbsoluteSize);
    setMask(QRegion(path.toFillPolygon().toPolygon(), Qt::OddEvenFill));

    m_channel = new QWebChannel(this);
    m_webPage = new QWebEnginePage(this);
    connect(m_webPage, &QWebEnginePage::loadFinished, this, &PlayerAlert::onPageLoadFinished);
    setPage(m_webPage);

    // The record carries the user's uid and phone: only the local page gets
    // the channel, never a document its content leads elsewhere.
    const QUrl localPage = QUrl::fromLocalFile(QFileInfo(QStringLiteral("page/index.html")).absoluteFilePath());
    // Built before load() below, while the page still holds no document, as the gate requires.
    m_gate = new PageChannelGate(m_webPage, m_channel, PageChannelGate::onlyPage(localPage), this);
    m_bridge = new Bridge(this);
    m_gate->publish(QStringLiteral("bridge"), m_bridge);
    // A reload starts a new channel: records wait for the page to join again.
    connect(m_webPage, &QWebEnginePage::loadStarted, m_bridge, &Bridge::pageUnloaded);
    m_webPage->load(localPage);

    // A page that never joins its channel must not hold the pop-up, and with
    // it every later one, for ever.
    m_pendingLimit = new QTimer(this);
    m_pendingLimit->setSingleShot(true);
    m_pendingLimit->setTimerType(Qt::PreciseTimer);
    m_pendingLimit->setInterval(PageJoinLimitMs);
    connect(m_pendingLimit, &QTimer::timeout, this, [this] { dropPending("弹窗页面5秒内未就绪"); });

    qDebug() << "PlayerAlert::PlayerAlert end";
    // The window filters its own events; eventFilter acts only where watched is this window.
    installEventFilter(this);
}

PlayerAlert::~PlayerAlert()
{
    qDebug() << "PlayerAlert::~PlayerAlert ";
    // The gate takes the channel from the page before either goes.
    delete m_gate;
    m_gate = nullptr;
    if (m_webPage) {
        delete m_webPage;
        qDebug() << "PlayerAlert::~PlayerAlert delete webPage;";
        m_webPage = nullptr;
    }
    if (m_channel) {
        delete m_channel;
        qDebug() << "PlayerAlert::~PlayerAlert delete channel;";
        m_channel = nullptr;
    }
    if (m_bridge) {
        delete m_bridge;
        qDebug() << "PlayerAlert::~PlayerAlert delete bridge;";
        m_bridge = nullptr;
    }
}

void PlayerAlert::activeSelf(QString token, QString popup, QString uid, QString phone, QString fid)
{
    Q_UNUSED(token)
    // A pop-up that is showing, or waiting for the page, is not replaced.
    if (isVisible()) {
        qDebug() << "PlayerAlert::activeSelf 弹窗正在显示，不替换，丢弃 popup_type=" << popupTypeFromJson(popup)
                 << " popup=" << popup;
        return;
    }
    if (m_showPending) {
        qWarning() << "PlayerAlert::activeSelf 已有弹窗等待页面就绪，丢弃 popup_type=" << popupTypeFromJson(popup)
                   << " popup=" << popup;
        return;
    }
    qDebug() << "PlayerAlert::activeSelf popup=" << popup;

    // A NoPopup record goes on past the checks below: nothing is delivered, but the window still
    // shows or waits as it would for a payload.
    const WebPopupRecord record = WebPopupRecord::prepare(popup);
    if (record.kind == WebPopupRecord::ParseError) {
        qWarning() << "JSON parse error:" << record.error;
        return;
    }
    // A page that failed to load would show as an empty window.
    if (m_pageFailed) {
        qWarning() << "PlayerAlert::activeSelf pop-up page is not loaded, nothing shown";
        return;
    }
    // The record reaches the bridge before the ready check, so in the waiting case the bridge
    // already has it, and dropPending later calls dropHeldPopup.
    if (record.kind == WebPopupRecord::Payload)
        m_bridge->deliverPopup(record.payload, uid, phone, fid);

    if (m_bridge->isPageReady()) {
        showNow();
    } else {
        m_showPending = true;
        // Kept only for dropPending's log line; it is never sent anywhere.
        m_pendingPopup = popup;
        m_pendingLimit->start();
    }
}

// Takes a preset record and uses none of its arguments.
void PlayerAlert::presetPop(QString token, QString popup, QString uid, QString phone, QString fid)
{
    Q_UNUSED(token)
    Q_UNUSED(popup)
    Q_UNUSED(uid)
    Q_UNUSED(phone)
    Q_UNUSED(fid)
}

void PlayerAlert::pageJoined()
{
    // Nothing waits, as on a reload that joins again with no record pending.
    if (!m_showPending)
        return;
    m_showPending = false;
    m_pendingPopup.clear();
    // The limit is stopped before showing, so a timeout cannot drop a record that is already on
    // screen.
    m_pendingLimit->stop();
    showNow();
}

void PlayerAlert::dropPending(const char *reason)
{
    // This guard keeps a second cause from acting twice: after a timeout, a later failed load
    // finds nothing pending, and the reverse holds too.
    if (!m_showPending)
        return;
    qWarning().noquote() << QStringLiteral("PlayerAlert %1，丢弃 popup_type=%2 popup=%3")
                                .arg(QString::fromUtf8(reason), popupTypeFromJson(m_pendingPopup), m_pendingPopup);
    m_showPending = false;
    m_pendingPopup.clear();
    m_pendingLimit->stop();
    m_bridge->dropHeldPopup();
}

void PlayerAlert::showNow()
{
    // showNormal also restores a minimised window, and the focus lets key presses reach this
    // window's filter.
    showNormal();
    setFocus();
}

void PlayerAlert::onPageLoadFinished(bool ok)
{
    // This is set on every finished load, so a later successful load clears an earlier failure and
    // activeSelf shows records again.
    m_pageFailed = !ok;
    if (ok)
        return;
    qWarning() << "PlayerAlert pop-up page failed to load:" << m_webPage->requestedUrl().toString();
    // A record waiting for this page can no longer appear, so it is dropped now rather than when
    // the limit runs out.
    dropPending("弹窗页面加载失败");
}

void PlayerAlert::closeEvent(QCloseEvent *event)
{
    qDebug() << "PlayerAlert::closeEvent ------------hide-----------";
    // Ignoring the close keeps the window and its loaded page alive; hiding makes isVisible false,
    // so activeSelf accepts the next record.
    event->ignore();
    hide();
}

bool PlayerAlert::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this) {
        // The owner is the parent widget. With an owner, key presses are emitted through
        // signalskeyPressEvent, and key events are consumed with or without one. Mouse events are
        // answered false, and anything else goes to the base class.
        const auto handled = PopupKeyRoute::apply(event, parentWidget() != nullptr, PopupKeyRoute::OrphanKeysConsumed,
                                                  [this](QKeyEvent *key) { emit signalskeyPressEvent(key); });
        if (handled)
            return *handled;
    }
    return QWebEngineView::eventFilter(watched, event);
}
