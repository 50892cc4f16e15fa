// Every road that fetches a service video over HTTP (a plain stream, a
// scrambled stream, a download) through the outages that real networks
// have: a server that blips, one that is unreachable for a while, a resolver
// that is away around a cut, a server that refuses for a while and one that
// is gone for good. The requests reach the server through a local relay that
// decides whether the video host's name resolves and whether the link is
// up; the server itself is stopped and started again on its port.

#include "customprotocol.h"
#include "httpdownloader.h"
#include "lookuprelay.h"
#include "mpvwidget.h"
#include "playertestmain.h"
#include "records.h"
#include "standinprocess.h"
#include "testclip.h"
#include "widget.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cstring>

namespace {

// The video host's name: it resolves only through the relay, and only while
// the test lets it (Qt hands the name to the relay unresolved). Not
// "localhost": Qt never sends that through a proxy.
const QString VideoHost = QStringLiteral("video.quenlora.test");
constexpr int ClipSeconds = 8;
// Shortened from the shipped minute for the rows where the server is gone
// for good.
constexpr int TestGiveUpMs = 5000;

enum Road { PlainStream, ScrambledStream, Download };
enum Outage { Blip, UnreachableAWhile, LookupsFailAroundCut, RefusedAWhile, GoneForGood };

// What the stream protocol hands to libmpv: every run checked against the
// clip at its offset, and the furthest byte handed over.
struct Delivery
{
    QByteArray source;
    std::atomic<qint64> furthest{0};
    std::atomic<int> mismatches{0};
};
Delivery delivery;

qint64 rangeStart(const QJsonObject &request)
{
    const QString r = request.value(QStringLiteral("range")).toString();
    if (!r.startsWith(QStringLiteral("bytes=")))
        return 0; // no range: the whole file from its start
    return r.mid(6).section(QLatin1Char('-'), 0, 0).toLongLong();
}

} // namespace

Q_DECLARE_METATYPE(Road)
Q_DECLARE_METATYPE(Outage)

class TstServerAway : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void roadsHoldThroughOutages_data();
    void roadsHoldThroughOutages();

private:
    bool startServer(quint16 port);
    bool pace();
    // The outage; gives the time (ms since the epoch) it began.
    qint64 makeOutage(Outage outage);
    // The first media request the server saw at or after `since` (ms since
    // the epoch), or an empty object.
    QJsonObject firstRequestSince(qint64 since) const;
    QString address(bool scrambled) const;

    QTemporaryDir m_dir;
    StandinProcess m_server;
    LookupRelay m_relay{VideoHost};
    quint16 m_port = 0;
    QPointer<Widget> m_window;
};

void TstServerAway::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString clip = m_dir.filePath(QStringLiteral("clip.mp4"));
    QCOMPARE(makeTestClip(clip, ClipSeconds, {"-g", "25"}), 0);
    QFile f(clip);
    QVERIFY(f.open(QIODevice::ReadOnly));
    delivery.source = f.readAll();
    QVERIFY(delivery.source.size() > 100000);
    QVERIFY(startServer(0));
    m_port = m_server.port();
    QVERIFY(m_relay.listen());
    m_relay.install();
    CustomProtocol::setDeliveryObserver([](const QString &, qint64 pos, const char *data, qint64 n) {
        if (pos < 0 || pos + n > delivery.source.size()
            || std::memcmp(delivery.source.constData() + pos, data, size_t(n)) != 0)
            ++delivery.mismatches;
        qint64 seen = delivery.furthest.load();
        while (pos + n > seen && !delivery.furthest.compare_exchange_weak(seen, pos + n)) {
        }
    });
}

void TstServerAway::init()
{
    // A row whose server went away for good leaves it stopped.
    if (!m_server.reset())
        QVERIFY(startServer(m_port));
    QVERIFY(m_server.reset());
    QVERIFY(pace());
    m_relay.setResolving(true);
    m_relay.setSilent(false);
    delivery.furthest = 0;
    delivery.mismatches = 0;
}

void TstServerAway::cleanup()
{
    delete m_window.data();
    CustomProtocol::setDefaultLimits(CustomProtocol::Limits());
    HttpDownLoader::setDefaultAwayLimits(ServerAway::Limits());
    m_relay.setSilent(false);
    m_relay.setResolving(true);
    m_relay.cutAll();
    QTest::qWait(100); // deferred deletions of the closed window run meanwhile
}

bool TstServerAway::startServer(quint16 port)
{
    // The same port again: the addresses given out stay valid.
    if (!m_server.startScript(QStringLiteral(QUENLORA_SOURCE_DIR "/tests/common/streamserver.py"),
                              {QStringLiteral("--port"), QString::number(port), QStringLiteral("--dir"), m_dir.path()}))
        return false;
    return pace();
}

bool TstServerAway::pace()
{
    // Paced, so that every road is still fetching when the outage comes.
    return m_server.setScenario(QStringLiteral("stream"),
                                QJsonObject{{"rate", delivery.source.size() * 2 / ClipSeconds}});
}

QString TstServerAway::address(bool scrambled) const
{
    return QStringLiteral("http://%1:%2/%3/clip.mp4")
        .arg(VideoHost)
        .arg(m_port)
        .arg(scrambled ? QStringLiteral("x") : QStringLiteral("plain"));
}

qint64 TstServerAway::makeOutage(Outage outage)
{
    const qint64 began = QDateTime::currentMSecsSinceEpoch();
    const auto stoppedFor = [this](int ms) {
        m_server.stop();
        QTest::qWait(ms);
        if (!startServer(m_port))
            qWarning("the server did not come back");
    };
    switch (outage) {
    case Blip:
        stoppedFor(750);
        break;
    case UnreachableAWhile:
        // A link down: nothing passes and nothing answers.
        m_relay.setSilent(true);
        QTest::qWait(12000);
        m_relay.setSilent(false);
        break;
    case LookupsFailAroundCut:
        m_relay.setResolving(false);
        QTest::qWait(2000);
        m_relay.cutAll();
        QTest::qWait(2000);
        m_relay.setResolving(true);
        break;
    case RefusedAWhile:
        stoppedFor(10000);
        break;
    case GoneForGood:
        m_server.stop();
        break;
    }
    return began;
}

QJsonObject TstServerAway::firstRequestSince(qint64 since) const
{
    for (const QJsonValue &v : m_server.requests()) {
        const QJsonObject request = v.toObject();
        const QString path = request.value(QStringLiteral("path")).toString();
        if (!path.startsWith(QStringLiteral("/x/")) && !path.startsWith(QStringLiteral("/plain/")))
            continue;
        if (request.value(QStringLiteral("time")).toDouble() * 1000 >= double(since))
            return request;
    }
    return {};
}

void TstServerAway::roadsHoldThroughOutages_data()
{
    QTest::addColumn<Road>("road");
    QTest::addColumn<Outage>("outage");
    const QList<QPair<Road, const char *>> roads{
        {PlainStream, "plain stream"}, {ScrambledStream, "scrambled stream"}, {Download, "download"}};
    const QList<QPair<Outage, const char *>> outages{{Blip, "0.75 s blip"},
                                                     {UnreachableAWhile, "12 s unreachable"},
                                                     {LookupsFailAroundCut, "look-ups failing 4 s around a cut"},
                                                     {RefusedAWhile, "10 s refused"},
                                                     {GoneForGood, "gone for good"}};
    for (const auto &road : roads) {
        for (const auto &outage : outages)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(road.second),
                                                                  QLatin1String(outage.second))))
                << road.first << outage.first;
    }
}

void TstServerAway::roadsHoldThroughOutages()
{
    QFETCH(Road, road);
    QFETCH(Outage, outage);
    const bool forGood = outage == GoneForGood;
    if (forGood) {
        CustomProtocol::Limits limits;
        limits.away.giveUpMs = TestGiveUpMs;
        CustomProtocol::setDefaultLimits(limits);
        ServerAway::Limits away;
        away.giveUpMs = TestGiveUpMs;
        HttpDownLoader::setDefaultAwayLimits(away);
    }

    if (road == Download) {
        const QString save = m_dir.filePath(QStringLiteral("saved-%1.mp4").arg(int(outage)));
        QFile::remove(save);
        HttpDownLoader loader;
        loader.m_info.fid = QStringLiteral("fid-away");
        loader.m_info.videourl = address(true);
        loader.m_info.is_magnet = true; // a service video whose address is known
        loader.m_info.is_enc = true;
        loader.m_info.savefile = save;
        loader.m_info.filesize = delivery.source.size();
        loader.setSpeedLimit(-1);
        // The speed the list shows is a rate of bytes received: once no byte
        // has come for the rule's three seconds (and a sample's tenth of a
        // second more) it reads 0, whatever the transfer does meanwhile.
        QElapsedTimer clock;
        clock.start();
        qint64 size = 0;
        qint64 grewAt = 0;
        QStringList staleSpeeds;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, &sampler, [&] {
            const qint64 now = QFileInfo(save).size();
            if (now != size) {
                size = now;
                grewAt = clock.elapsed();
            }
            const qint64 speed = loader.getSpeed();
            if (speed != 0 && clock.elapsed() - grewAt > 3300)
                staleSpeeds << QStringLiteral("%1 B/s %2 ms after the last byte").arg(speed).arg(clock.elapsed() - grewAt);
        });
        sampler.start(100);
        loader.start();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(save).size() >= delivery.source.size() / 5
                                     || loader.getStatus() == HttpDownLoader::StatusFailed,
                                 30000);
        QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusDownloading));
        QVERIFY2(m_relay.asked() > 0, "the download did not go through the relay");
        const qint64 held = QFileInfo(save).size();
        const qint64 began = makeOutage(outage);
        QTRY_VERIFY_WITH_TIMEOUT(loader.getStatus() == HttpDownLoader::StatusFinished
                                     || loader.getStatus() == HttpDownLoader::StatusFailed,
                                 90000);
        sampler.stop();
        QVERIFY2(staleSpeeds.isEmpty(), qPrintable(staleSpeeds.mid(0, 5).join(QLatin1String("; "))));
        if (forGood) {
            QCOMPARE(loader.getStatus(), int(HttpDownLoader::StatusFailed));
            // The failure names why: the server away, and how it failed.
            QVERIFY2(loader.lastError().contains(QLatin1String("stayed away"))
                         && loader.lastError().contains(QLatin1String("refused"), Qt::CaseInsensitive),
                     qPrintable(loader.lastError()));
            return;
        }
        QVERIFY2(loader.getStatus() == HttpDownLoader::StatusFinished, qPrintable(loader.lastError()));
        QFile saved(save);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray got = saved.readAll();
        QVERIFY2(got == delivery.source,
                 qPrintable(QStringLiteral("the saved file is not the clip: %1 of %2 bytes, first difference at %3")
                                .arg(got.size())
                                .arg(delivery.source.size())
                                .arg(std::mismatch(got.cbegin(), got.cend(), delivery.source.cbegin(),
                                                   delivery.source.cend()).first - got.cbegin())
                                + QString::fromLatin1(got.left(8).toHex() + " vs " + delivery.source.left(8).toHex())));
        const QJsonObject next = firstRequestSince(began);
        if (!next.isEmpty()) // a link back before the stall time-out goes on without a new request
            QVERIFY2(rangeStart(next) >= held, qPrintable(QStringLiteral("asked from %1 with %2 bytes held")
                                                              .arg(rangeStart(next))
                                                              .arg(held)));
        return;
    }

    // A stream in the player window.
    m_window = new Widget;
    m_window->m_fid = QStringLiteral("fid-away");
    m_window->m_uid = QStringLiteral("u1");
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    MpvWidget *surface = m_window->findChild<MpvWidget *>(QStringLiteral("openGLWidget_videoDisplay"));
    QVERIFY(surface);
    QSignalSpy closed(m_window.data(), &Widget::widgetClosed);
    QSignalSpy failures(surface, &MpvWidget::videoPlayError);
    QList<double> positions;
    bool pastTheEnd = false; // near the clip's end it may start over: no longer watched
    QObject context;
    connect(surface, &MpvWidget::positionChanged, &context, [&](double p) {
        if (pastTheEnd)
            return;
        positions << p;
        pastTheEnd = p >= ClipSeconds - 1.5;
    });
    const auto wentBackTo = [&positions]() -> double {
        double top = -1;
        for (double p : std::as_const(positions)) {
            if (p < top - 0.5)
                return p;
            top = std::max(top, p);
        }
        return -1;
    };
    const auto furthestPos = [&positions] {
        return positions.isEmpty() ? 0.0 : *std::max_element(positions.cbegin(), positions.cend());
    };

    MagnetVideo video;
    video.videourl = address(road == ScrambledStream);
    video.is_enc = road == ScrambledStream;
    video.headers = QJsonArray{QJsonObject{{"key", "X-Quenlora-Test"}, {"value", "away"}}};
    video.fid = QStringLiteral("fid-away");
    video.uid = QStringLiteral("u1");
    video.filesize = delivery.source.size();
    video.is_playing = true;
    m_window->PlayVideoMagnet(video, false);
    QTRY_VERIFY_WITH_TIMEOUT(furthestPos() >= 1.0 || !closed.isEmpty(), 60000);
    QVERIFY(closed.isEmpty());
    const qint64 held = delivery.furthest.load();
    const qint64 began = makeOutage(outage);
    QElapsedTimer since;
    since.start();

    if (forGood) {
        // The window ends on its error path (the give-up time is shortened
        // here; the shipped one is a minute).
        QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), 60000);
        qInfo("the window closed %lld ms after the server went away", since.elapsed());
        QVERIFY(!failures.isEmpty());
        QVERIFY2(failures.first().at(0).toString().contains(QLatin1String("stayed away")),
                 qPrintable(failures.first().at(0).toString()));
    } else {
        // The clip may reach its end from the cache before the next ask
        // (its pause can be seconds long by then): both are waited for.
        QTRY_VERIFY_WITH_TIMEOUT((pastTheEnd && !firstRequestSince(began).isEmpty()) || !closed.isEmpty(), 90000);
        QVERIFY2(closed.isEmpty(),
                 qPrintable(failures.isEmpty() ? QStringLiteral("closed") : failures.first().at(0).toString()));
        QVERIFY(failures.isEmpty());
        const QJsonObject next = firstRequestSince(began);
        QVERIFY2(!next.isEmpty(), "no request after the outage");
        QVERIFY2(rangeStart(next) >= held,
                 qPrintable(QStringLiteral("asked from %1 with %2 bytes handed over").arg(rangeStart(next)).arg(held)));
    }
    const double back = wentBackTo();
    QVERIFY2(back < 0, qPrintable(QStringLiteral("the clock went back to %1 s").arg(back)));
    QCOMPARE(delivery.mismatches.load(), 0);
}

QUENLORA_PLAYER_TEST_MAIN(TstServerAway)
#include "tst_serveraway.moc"
