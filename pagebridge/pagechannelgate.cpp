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
#include <QTimer>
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
    const QJsonObject methods{{QStringLiteral("changed"), meta->indexOfMethod("documentChanged(QString)")},
                              {QStringLiteral("leaving"), meta->indexOfMethod("documentLeaving(QString)")},
                              {QStringLiteral("confirmed"), meta->indexOfMethod("documentConfirmed(QString,double)")}};
    QJsonObject config = ownConfig(own);
    config.insert(QStringLiteral("key"), key);
    QJsonObject relayConfig = config;
    relayConfig.insert(QStringLiteral("gate"), GateName);
    relayConfig.insert(QStringLiteral("methods"), methods);
    relayConfig.insert(QStringLiteral("deliveryMark"), meta->indexOfSignal("deliveryMark(QString,double)"));
    relayConfig.insert(QStringLiteral("reportsPerSecond"), ReportsPerSecond);
    static const QString relay = scriptFile(QStringLiteral("channelrelay.js"));
    static const QString standIn = scriptFile(QStringLiteral("channelstandin.js"));
    m_page->scripts().insert(script(QStringLiteral("channel relay"), withConfig(relay, relayConfig),
                                    QWebEngineScript::ApplicationWorld));
    m_page->scripts().insert(script(QStringLiteral("channel stand-in"), withConfig(standIn, config),
                                    QWebEngineScript::MainWorld));
    m_channel->registerObject(GateName, this);
    m_page->setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &PageChannelGate::onLoadingChanged);
    connect(m_page, &QWebEnginePage::urlChanged, this, [this] { unsettle(); });
    m_askTimer = new QTimer(this);
    m_askTimer->setSingleShot(true);
    m_askTimer->setTimerType(Qt::PreciseTimer);
    connect(m_askTimer, &QTimer::timeout, this, &PageChannelGate::ask);
    m_sinceChange.start();
    m_reportWindow.start();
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

bool PageChannelGate::heardFromRelay()
{
    // Each relay tells a few times a second at most; this bounds what the
    // documents of one page can make the program do, whatever they are.
    ++m_reportsHeard;
    if (m_reportWindow.elapsed() >= 1000) {
        m_reportWindow.restart();
        m_reportsInWindow = 0;
    }
    return ++m_reportsInWindow <= 4 * ReportsPerSecond;
}

void PageChannelGate::documentChanged(const QString &id)
{
    Q_UNUSED(id);
    // Asked at once: a document that has just joined hears from now on.
    if (heardFromRelay())
        unsettle(0);
}

void PageChannelGate::documentLeaving(const QString &id)
{
    if (!heardFromRelay())
        return;
    if (id == m_shownId)
        clearJoined("the document is navigating away");
    unsettle();
}

void PageChannelGate::documentConfirmed(const QString &id, double mark)
{
    Q_UNUSED(id);
    // Only marks the program made count; a relay confirms each once.
    if (mark >= 1 && mark <= double(m_lastMark))
        emit delivered(quint64(mark));
}

quint64 PageChannelGate::markDelivery()
{
    if (!m_joined)
        return 0;
    const quint64 mark = ++m_lastMark;
    emit deliveryMark(m_shownId, double(mark));
    return mark;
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
        // the document shown answers again. This only ever holds input back.
        m_loading = true;
        m_shownAtLoadStart = m_shownId;
        clearJoined("a load has started");
    } else {
        // Ended, with a new document or none (an address that answered 204
        // or was a download leaves the one shown in place).
        m_loading = false;
    }
    unsettle();
}

void PageChannelGate::unsettle(int askInMs)
{
    ++m_epoch;
    m_sinceChange.restart();
    m_unsettled = true;
    m_asked = 0;
    if (waitingForAnswer())
        return;
    if (!m_askTimer->isActive() || m_askTimer->remainingTime() > askInMs)
        m_askTimer->start(askInMs);
}

void PageChannelGate::ask()
{
    if (!m_page)
        return;
    if (waitingForAnswer()) {
        m_askTimer->start(int(AnswerWaitMs - m_askedAt.elapsed()) + 1);
        return;
    }
    // Settled, as far as the engine tells: no load under way, and none
    // begun for a while. A document that began a navigation and is still
    // the one shown then stayed.
    const bool settled = !m_loading && m_sinceChange.elapsed() >= SettleMs;
    const quint64 epoch = m_epoch;
    m_asking = true;
    m_askedAt.start();
    // Asked again should this one go unanswered.
    m_askTimer->start(AnswerWaitMs);
    ++m_asked;
    QPointer<PageChannelGate> self(this);
    const QString question = QStringLiteral("window.__channelDocument ? window.__channelDocument(%1) : null")
                                 .arg(settled ? QLatin1String("true") : QLatin1String("false"));
    m_page->runJavaScript(question, QWebEngineScript::ApplicationWorld, [self, epoch, settled](const QVariant &answer) {
        if (self)
            self->takeAnswer(answer, epoch, settled);
    });
}

bool PageChannelGate::waitingForAnswer() const
{
    return m_asking && m_askedAt.elapsed() < AnswerWaitMs;
}

void PageChannelGate::takeAnswer(const QVariant &answer, quint64 epoch, bool settledWhenAsked)
{
    m_asking = false;
    m_askTimer->stop();
    const QVariantMap state = answer.toMap();
    const QString id = state.value(QStringLiteral("id")).toString();
    if (id != m_shownId) {
        const bool hadOne = !m_shownId.isEmpty();
        m_shownId = id;
        m_shownOwn = !id.isEmpty() && state.value(QStringLiteral("own")).toBool();
        clearJoined(id.isEmpty() ? "the document shown is none of the relay's" : "another document is shown");
        if (hadOne)
            emit shownDocumentReplaced();
    }
    // Something happened while the question was on its way: the answer
    // may be about a moment already past.
    const bool stale = epoch != m_epoch;
    const bool leaving = state.value(QStringLiteral("leaving")).toBool();
    // The document that was shown when the load under way began may be
    // replaced by it any moment; a document that came after, the load's
    // own, hears while its last parts still load.
    const bool mayBeReplaced = m_loading && !settledWhenAsked && id == m_shownAtLoadStart;
    if (!stale) {
        if (m_shownOwn && state.value(QStringLiteral("joined")).toBool() && !mayBeReplaced)
            setJoined();
        else
            clearJoined("the document shown does not hear");
        if (!leaving && !mayBeReplaced && (m_joined || !m_shownOwn || !m_loading))
            m_unsettled = false;
    }
    if (!m_unsettled)
        return;
    // Every quarter second while unsettled; a load that hangs for long is
    // asked about less often.
    m_askTimer->start(m_asked < 40 ? AskIntervalMs : 4 * AskIntervalMs);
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
