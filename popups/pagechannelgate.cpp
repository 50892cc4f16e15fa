#include "pagechannelgate.h"

#include "logtext.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QRandomGenerator>
#include <QVariant>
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

// The program's world. The real transport lives here only, and so does
// what the program learns of the document: its creation (own or not, with a
// number that orders it among the frame's documents), its join, its leaving.
// In an own document the relay hands the stand-in one end of a message
// channel, tagged with the key, through the document's own window; from then
// on the two talk over that channel, which no page script holds. In any other
// document nothing is handed over and whatever comes is dropped. What a page
// script sends to the gate itself is dropped too: only the relay speaks for
// the document.
QString relayScript(const PageChannelGate::OwnDocuments &own, const QString &key, const QString &methods)
{
    return QStringLiteral(R"JS((function () {
  'use strict';
  var transport = window.qt && window.qt.webChannelTransport;
  if (!transport) return;
  transport.onmessage = function () {};
  var own = !!(%1);
  var key = %2, gate = %3, methods = %4, callId = 'gate-' + key;
  // A later document of the frame is created later: its creation time
  // orders it after the ones before, whichever process runs it.
  function now() { return performance.timeOrigin + performance.now(); }
  var number = now(), joined = false, leaving = null;
  function tell(method, args) {
    transport.send(JSON.stringify({ type: 6, object: gate, method: methods[method], args: args, id: callId }));
  }
  function hears() { return joined && leaving === null; }
  // The program asks after a load has ended. A navigation this document
  // began towards the address whose load ended has not replaced it.
  window.__channelDocument = function (finished) {
    if (leaving !== null && finished === leaving) leaving = null;
    return { number: number, own: own, joined: hears() };
  };
  var navigation = window.navigation;
  if (navigation && typeof navigation.addEventListener === 'function') {
    // Fired as the document itself (a script, a link) begins to navigate,
    // before anything is sent: from here on it may be gone any moment.
    navigation.addEventListener('navigate', function (event) {
      var to = event.destination;
      if (!to || to.sameDocument || event.hashChange) return;
      if (event.downloadRequest !== null && event.downloadRequest !== undefined) return;
      var was = hears();
      leaving = String(to.url);
      if (was) tell('leaving', [number]);
    });
    navigation.addEventListener('navigateerror', function () {
      if (leaving === null) return;
      leaving = null;
      if (joined) tell('joined', [number]);
    });
  }
  // Shown again from the history cache: it is the newest document again.
  window.addEventListener('pageshow', function (event) {
    if (!event.persisted) return;
    number = now();
    leaving = null;
    tell('created', [number, own]);
    if (hears()) tell('joined', [number]);
  });
  tell('created', [number, own]);
  if (!own) return;
  var pipe = new MessageChannel(), port = pipe.port1;
  transport.onmessage = function (message) {
    var data = message && message.data;
    if (typeof data !== 'string') return;
    if (data.indexOf(callId) >= 0) {
      try { if (JSON.parse(data).id === callId) return; } catch (e) {}
    }
    port.postMessage(data);
  };
  port.onmessage = function (event) {
    var data = event.data, message;
    if (typeof data !== 'string') return;
    try { message = JSON.parse(data); } catch (e) { return; }
    if (!message || message.object === gate) return;
    transport.send(data);
    // The client's first idle comes after its start and its signal
    // connections: the document hears what is said from now on.
    if (joined || message.type !== 4) return;
    joined = true;
    if (hears()) tell('joined', [number]);
  };
  var web = /^https?:$/.test(window.location.protocol);
  window.postMessage({ channelKey: key }, web ? window.location.origin : '*', [pipe.port2]);
})();)JS")
        .arg(ownTest(own), jsText(key), jsText(GateName), methods);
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
    // The relay calls the gate's slots by their index, as the channel's
    // client does.
    const QMetaObject *meta = metaObject();
    const QString methods = QStringLiteral("{created: %1, joined: %2, leaving: %3}")
                                .arg(meta->indexOfMethod("documentCreated(double,bool)"))
                                .arg(meta->indexOfMethod("documentJoined(double)"))
                                .arg(meta->indexOfMethod("documentLeaving(double)"));
    m_page->scripts().insert(script(QStringLiteral("channel relay"), relayScript(own, key, methods),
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

void PageChannelGate::documentCreated(double number, bool own)
{
    // A report that comes after a newer document's is about one already gone.
    if (number <= m_latest)
        return;
    m_latest = number;
    m_latestOwn = own;
    m_shownWithoutRelay = false;
    clearJoined(own ? "a new document of the page's own was created" : "a document of another origin was created");
}

void PageChannelGate::documentJoined(double number)
{
    if (number == m_latest && m_latestOwn)
        setJoined();
}

void PageChannelGate::documentLeaving(double number)
{
    if (number == m_latest)
        clearJoined("the document is navigating away");
}

void PageChannelGate::setJoined()
{
    if (m_joined)
        return;
    m_joined = true;
    qDebug().noquote() << "PageChannelGate: own document joined:" << shown();
    emit joined();
}

void PageChannelGate::clearJoined(const char *why)
{
    if (!m_joined)
        return;
    m_joined = false;
    qDebug().noquote() << "PageChannelGate: the joined document no longer hears:" << why;
}

void PageChannelGate::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        // A navigation may replace the document: nothing is said to it until
        // the document shown answers again. This only ever holds input back;
        // which document is shown and whether it joined, the documents tell.
        clearJoined("a load has started");
        return;
    }
    // The load has ended, with a new document or none (an address that
    // answered 204 or was a download leaves the joined one in place). The
    // engine does not announce every navigation, so its signals only prompt
    // the question; the document shown answers it in the program's world.
    askDocument(info.url());
}

void PageChannelGate::askDocument(const QUrl &finished)
{
    if (!m_page)
        return;
    const double latest = m_latest;
    QPointer<PageChannelGate> self(this);
    const QString question = QStringLiteral("window.__channelDocument ? window.__channelDocument(%1) : null")
                                 .arg(jsText(finished.toString(QUrl::FullyEncoded)));
    m_page->runJavaScript(question, QWebEngineScript::ApplicationWorld, [self, latest](const QVariant &answer) {
        if (self)
            self->takeAnswer(answer, latest);
    });
}

void PageChannelGate::takeAnswer(const QVariant &answer, double latestWhenAsked)
{
    const QVariantMap state = answer.toMap();
    if (!state.contains(QStringLiteral("number"))) {
        // A document without the relay (an error page of the engine's own):
        // nothing of ours hears, unless a newer document reported meanwhile.
        if (m_latest == latestWhenAsked) {
            m_shownWithoutRelay = true;
            clearJoined("the document shown is none of the relay's");
        }
        return;
    }
    const double number = state.value(QStringLiteral("number")).toDouble();
    if (number < m_latest)
        return;
    if (number > m_latest) {
        m_latest = number;
        m_latestOwn = state.value(QStringLiteral("own")).toBool();
    }
    m_shownWithoutRelay = false;
    if (m_latestOwn && state.value(QStringLiteral("joined")).toBool())
        setJoined();
    else
        clearJoined("the document shown does not hear");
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
