#include "pagechannelgate.h"

#include "logtext.h"

#include <QDebug>
#include <QFile>
#include <QJsonObject>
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
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

QString scriptFile(const QString &name)
{
    QFile file(QStringLiteral(":/pagechannelgate/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("PageChannelGate: script %s missing from the resources", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

// The relay's and the stand-in's sources, read once; each runs as a
// function of one argument, the settings of its page (plain data).
const QString &ownTestSource()
{
    static const QString source = scriptFile(QStringLiteral("owndocument.js"));
    return source;
}

QString withConfig(const QString &body, const QJsonObject &config)
{
    return QStringLiteral("(function (config) {\n'use strict';\n") + ownTestSource() + body
           + QStringLiteral("\n})(") + QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))
           + QStringLiteral(");");
}

QJsonObject ownConfig(const PageChannelGate::OwnDocuments &own)
{
    QJsonArray origins;
    for (const QUrl &url : own.origins)
        origins << originText(url);
    const QString page = own.localPage.isValid()
                             ? own.localPage.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded)
                             : QString();
    return QJsonObject{{QStringLiteral("origins"), origins}, {QStringLiteral("localPage"), page}};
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
    const QJsonObject methods{{QStringLiteral("created"), meta->indexOfMethod("documentCreated(double,bool)")},
                              {QStringLiteral("joined"), meta->indexOfMethod("documentJoined(double)")},
                              {QStringLiteral("leaving"), meta->indexOfMethod("documentLeaving(double)")}};
    QJsonObject config = ownConfig(own);
    config.insert(QStringLiteral("key"), key);
    QJsonObject relayConfig = config;
    relayConfig.insert(QStringLiteral("gate"), GateName);
    relayConfig.insert(QStringLiteral("methods"), methods);
    static const QString relay = scriptFile(QStringLiteral("channelrelay.js"));
    static const QString standIn = scriptFile(QStringLiteral("channelstandin.js"));
    m_page->scripts().insert(script(QStringLiteral("channel relay"), withConfig(relay, relayConfig),
                                    QWebEngineScript::ApplicationWorld));
    m_page->scripts().insert(script(QStringLiteral("channel stand-in"), withConfig(standIn, config),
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
