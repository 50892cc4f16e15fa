#include "pagechannelgate.h"

#include "logtext.h"

#include <QDebug>
#include <QMetaMethod>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

namespace {

QString forLog(const QUrl &url)
{
    return logtext::cut(url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString());
}

} // namespace

PageChannelGate::OriginRule PageChannelGate::onlyPage(const QUrl &page)
{
    const QUrl bare = page.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    return [bare](const QUrl &url) { return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment) == bare; };
}

PageChannelGate::PageChannelGate(QWebEnginePage *page, QWebChannel *channel, OriginRule isOwnOrigin,
                                 QObject *parent)
    : QObject(parent), m_page(page), m_channel(channel), m_isOwnOrigin(std::move(isOwnOrigin))
{
    m_page->setWebChannel(m_channel);
    m_open = true;
    connect(m_page, &QWebEnginePage::loadingChanged, this, &PageChannelGate::onLoadingChanged);
    connect(m_page, &QWebEnginePage::urlChanged, this, &PageChannelGate::onUrlChanged);
}

PageChannelGate::~PageChannelGate()
{
    if (m_page && m_open)
        m_page->setWebChannel(nullptr);
}

void PageChannelGate::publish(const QString &name, QObject *object)
{
    m_channel->registerObject(name, object);
    watchSignals(object);
}

void PageChannelGate::loadStarting(const QUrl &url)
{
    // Only while an own document is shown may it keep the channel through a
    // load: the document that stays until the load commits is that one, and
    // the next is an own one too unless it is redirected, which
    // the address change catches before the new document runs.
    if (!m_isOwnOrigin(url))
        close(url);
}

void PageChannelGate::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    // A load the document started itself keeps the channel until its new
    // document commits (the address change takes it then): taking the
    // channel while a navigation to another renderer process is under way (a
    // local page leaving for the web) crashes the engine. Until the commit
    // the document shown is still the one that had the channel.
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
        m_up = false;
    if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus || !m_page)
        return;
    if (!m_isOwnOrigin(info.url()) || !m_isOwnOrigin(m_page->url()))
        return;
    if (m_open) {
        m_up = true;
        emit ownDocumentLoaded();
        return;
    }
    // A finished load has committed its document: the one of another origin
    // is gone. The own document ran its script without the channel;
    // it is loaded again with it, kept through that load.
    qDebug().noquote() << "PageChannelGate: own page back, channel attached:" << shown();
    m_page->setWebChannel(m_channel);
    m_open = true;
    m_page->triggerAction(QWebEnginePage::Reload);
}

void PageChannelGate::onUrlChanged(const QUrl &url)
{
    // Comes before any message of the document that committed at url.
    if (!m_isOwnOrigin(url))
        close(url);
}

void PageChannelGate::close(const QUrl &url)
{
    if (!m_open)
        return;
    m_open = false;
    m_up = false;
    if (m_page)
        m_page->setWebChannel(nullptr);
    qDebug().noquote() << "PageChannelGate: channel taken from the page, leaving for" << forLog(url);
}

QString PageChannelGate::shown() const
{
    return forLog(m_page ? m_page->url() : QUrl());
}

void PageChannelGate::watchSignals(QObject *object)
{
    const QMetaObject *meta = object->metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("signalWhileClosed()"));
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            connect(object, method, this, slot);
    }
}

void PageChannelGate::signalWhileClosed()
{
    if (m_open)
        return;
    // The name only: the values may be the user's own (copied text, files).
    const QObject *source = sender();
    const QMetaMethod signal = source ? source->metaObject()->method(senderSignalIndex()) : QMetaMethod();
    qWarning().noquote() << "Page signal dropped:" << QString::fromLatin1(signal.name()) << "while the page shows"
                         << shown();
}
