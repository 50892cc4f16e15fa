#include "pagechannelgate.h"

#include "logtext.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QRandomGenerator>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {

// The name the relay calls the gate by; never a page's own object.
const QString GateName = QStringLiteral("pageChannelGate");

// The origin as a document's location.origin spells it.
QString originText(const QUrl &url)
{
    QUrl origin;
    origin.setScheme(url.scheme().toLower());
    origin.setHost(url.host().toLower());
    const int port = url.port();
    const bool defaultPort = (origin.scheme() == QLatin1String("http") && port == 80)
                             || (origin.scheme() == QLatin1String("https") && port == 443);
    if (port >= 0 && !defaultPort)
        origin.setPort(port);
    return origin.toString(QUrl::FullyEncoded);
}

QString jsText(const QString &text)
{
    // A JSON array of one string is a JavaScript literal; the brackets go.
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2)).replace(QLatin1String("</"), QLatin1String("<\\/"));
}

// A JavaScript expression, true in a document of the page's own: judged by
// the document's own location, which nothing after its creation changes.
QString ownTest(const PageChannelGate::OwnDocuments &own)
{
    QStringList origins;
    for (const QUrl &url : own.origins)
        origins << jsText(originText(url));
    const QString page = own.localPage.isValid()
                             ? own.localPage.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded)
                             : QString();
    return QStringLiteral("(function (l) {"
                          " if (l.protocol === 'http:' || l.protocol === 'https:') return [%1].indexOf(l.origin) >= 0;"
                          " return %2 !== '' && l.protocol === 'file:' && l.href.split(/[?#]/)[0] === %2;"
                          " })(window.location)")
        .arg(origins.join(QLatin1Char(',')), jsText(page));
}

QWebEngineScript script(const QString &name, const QString &source, quint32 world)
{
    QWebEngineScript s;
    s.setName(name);
    s.setSourceCode(source);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(world);
    s.setRunsOnSubFrames(false);
    return s;
}

// The program's world. The real transport lives here only. In an own
// document the relay hands the stand-in one end of a message channel,
// tagged with the key, through the document's own window; from then on the
// two talk over that channel, which no page script holds. In any other
// document nothing is handed over and whatever comes is dropped.
QString relayScript(const PageChannelGate::OwnDocuments &own, const QString &key, int joinMethod)
{
    return QStringLiteral(R"JS((function () {
  'use strict';
  var transport = window.qt && window.qt.webChannelTransport;
  if (!transport) return;
  transport.onmessage = function () {};
  if (!(%1)) return;
  var key = %2, joinId = 'join-' + key, joined = false;
  var pipe = new MessageChannel(), port = pipe.port1;
  transport.onmessage = function (message) {
    var data = message && message.data;
    if (typeof data !== 'string') return;
    if (data.indexOf(joinId) >= 0) {
      try { if (JSON.parse(data).id === joinId) return; } catch (e) {}
    }
    port.postMessage(data);
  };
  port.onmessage = function (event) {
    var data = event.data;
    if (typeof data !== 'string') return;
    transport.send(data);
    if (joined) return;
    var type;
    try { type = JSON.parse(data).type; } catch (e) { return; }
    // The client's first idle comes after its start and its signal
    // connections: the document hears what is said from now on.
    if (type !== 4) return;
    joined = true;
    window.__channelJoined = true;
    transport.send(JSON.stringify({ type: 6, object: %3, method: %4, args: [], id: joinId }));
  };
  var web = /^https?:$/.test(window.location.protocol);
  window.postMessage({ channelKey: key }, web ? window.location.origin : '*', [pipe.port2]);
})();)JS")
        .arg(ownTest(own), jsText(key), jsText(GateName), QString::number(joinMethod));
}

// The page's world: a stand-in for the transport, with send and onmessage
// as qwebchannel.js uses them, in own documents only. What is sent before
// the relay's end arrives waits for it.
QString standInScript(const PageChannelGate::OwnDocuments &own, const QString &key)
{
    return QStringLiteral(R"JS((function () {
  'use strict';
  if (!(%1)) return;
  var key = %2, port = null, waiting = [];
  var transport = {
    send: function (data) {
      data = String(data);
      if (port) port.postMessage(data); else waiting.push(data);
    },
    onmessage: null
  };
  function take(event) {
    var data = event.data;
    if (port || event.source !== window || !data || data.channelKey !== key || !event.ports || event.ports.length !== 1)
      return;
    if (/^https?:$/.test(window.location.protocol) && event.origin !== window.location.origin) return;
    event.stopImmediatePropagation();
    window.removeEventListener('message', take, true);
    port = event.ports[0];
    port.onmessage = function (message) {
      if (typeof transport.onmessage === 'function') transport.onmessage({ data: message.data });
    };
    waiting.splice(0).forEach(function (data) { port.postMessage(data); });
  }
  window.addEventListener('message', take, true);
  window.qt = { webChannelTransport: transport };
})();)JS")
        .arg(ownTest(own), jsText(key));
}

} // namespace

PageChannelGate::OwnDocuments PageChannelGate::ofOrigins(const QList<QUrl> &urls)
{
    return OwnDocuments{urls, QUrl()};
}

PageChannelGate::OwnDocuments PageChannelGate::onlyPage(const QUrl &page)
{
    return OwnDocuments{{}, page};
}

PageChannelGate::PageChannelGate(QWebEnginePage *page, QWebChannel *channel, const OwnDocuments &own,
                                 QObject *parent)
    : QObject(parent), m_page(page), m_channel(channel)
{
    // A new key for each page: the stand-in takes the channel's end only
    // from its own relay.
    const QString key = QString::number(QRandomGenerator::system()->generate64(), 16)
                        + QString::number(QRandomGenerator::system()->generate64(), 16);
    const int joinMethod = metaObject()->indexOfMethod("documentJoined()");
    m_page->scripts().insert(script(QStringLiteral("channel relay"), relayScript(own, key, joinMethod),
                                    QWebEngineScript::ApplicationWorld));
    m_page->scripts().insert(script(QStringLiteral("channel stand-in"), standInScript(own, key),
                                    QWebEngineScript::MainWorld));
    m_channel->registerObject(GateName, this);
    m_page->setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &PageChannelGate::onLoadingChanged);
}

PageChannelGate::~PageChannelGate()
{
    if (m_page)
        m_page->setWebChannel(nullptr);
}

void PageChannelGate::publish(const QString &name, QObject *object)
{
    m_channel->registerObject(name, object);
    watchSignals(object);
}

void PageChannelGate::documentJoined()
{
    setJoined();
}

void PageChannelGate::setJoined()
{
    if (m_joined)
        return;
    m_joined = true;
    qDebug().noquote() << "PageChannelGate: own document joined:" << shown();
    emit joined();
}

void PageChannelGate::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        // The document that joined may be replaced from now on.
        ++m_navigations;
        m_joined = false;
        return;
    }
    // The load has ended, with a new document or none (an address that
    // answered 204 or was a download leaves the joined one in place). The
    // document shown tells in the program's own world whether it is an
    // own one that has joined.
    askDocument();
}

void PageChannelGate::askDocument()
{
    if (!m_page || m_joined)
        return;
    const quint64 asked = m_navigations;
    QPointer<PageChannelGate> self(this);
    m_page->runJavaScript(QStringLiteral("window.__channelJoined === true"), QWebEngineScript::ApplicationWorld,
                          [self, asked](const QVariant &answer) {
                              if (self && self->m_navigations == asked && answer.toBool())
                                  self->setJoined();
                          });
}

QString PageChannelGate::shown() const
{
    return logtext::address(m_page ? m_page->url() : QUrl());
}

void PageChannelGate::watchSignals(QObject *object)
{
    const QMetaObject *meta = object->metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("signalWhileAway()"));
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            connect(object, method, this, slot);
    }
}

void PageChannelGate::signalWhileAway()
{
    if (m_joined)
        return;
    // The name only: the values may be the user's own (copied text, files).
    const QObject *source = sender();
    const QMetaMethod signal = source ? source->metaObject()->method(senderSignalIndex()) : QMetaMethod();
    qWarning().noquote() << "Page signal dropped:" << QString::fromLatin1(signal.name()) << "while the page shows"
                         << shown();
}
