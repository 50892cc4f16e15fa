// The player window playing a scrambled video from a server that misbehaves
// the way real video servers and networks do: redirects, cuts, silences, 416,
// a Range ignored, a total that changes. Each case checks what the user
// would see: the video plays on past a point (never starting over), every
// byte handed to libmpv is the source's, and errors and time-outs are
// reported where they are due.

#include "customprotocol.h"
#include "globals.h"
#include "mpvwidget.h"
#include "playertestmain.h"
#include "records.h"
#include "standinprocess.h"
#include "testclip.h"
#include "widget.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>

namespace {

const QString HeaderKey = QStringLiteral("X-Quenlora-Test");
const QString HeaderValue = QStringLiteral("stream-1");

enum Outcome { Plays, Fails, TimesOut };

// Every run of bytes the stream protocol hands to libmpv, checked against
// the source file at its offset.
struct Delivery
{
    QByteArray source;
    std::atomic<qint64> bytes{0};
    std::atomic<int> mismatches{0};

    void reset()
    {
        bytes = 0;
        mismatches = 0;
    }
};
Delivery delivery;

MpvWidget *surfaceOf(Widget *window)
{
    return window->findChild<MpvWidget *>(QStringLiteral("openGLWidget_videoDisplay"));
}

// Follows one window: its reports, and whether playback ever went back.
struct Watch
{
    explicit Watch(Widget *window)
        : reports(window, &Widget::sig_video_report), closed(window, &Widget::widgetClosed),
          errors(window, &Widget::sig_video_player_error)
    {
        QObject::connect(surfaceOf(window), &MpvWidget::positionChanged, &context, [this](double pos) {
            if (pos < maxPos - 2.0 && !frozen)
                wentBack = true;
            maxPos = std::max(maxPos, pos);
        });
    }

    int count(const QString &status) const
    {
        int n = 0;
        for (const QList<QVariant> &args : reports)
            n += args.at(1).value<VideoReportInfo>().status == status ? 1 : 0;
        return n;
    }

    QObject context; // ends the position watch with this object
    QSignalSpy reports;
    QSignalSpy closed;
    QSignalSpy errors;
    double maxPos = 0;
    bool wentBack = false;
    bool frozen = false; // past the point of interest: the clip may loop
};

qint64 rangeStart(const QJsonObject &request)
{
    const QString r = request.value(QStringLiteral("range")).toString();
    if (!r.startsWith(QStringLiteral("bytes=")))
        return -1;
    return r.mid(6).section(QLatin1Char('-'), 0, 0).toLongLong();
}

} // namespace

class TstStreamNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void misbehavingServer_data();
    void misbehavingServer();
    void seekWhileStalled();
    void backToBackSeeks();

private:
    Widget *newWindow();
    MagnetVideo video(const QString &path) const;
    QJsonArray mediaRequests() const;

    QTemporaryDir m_dir;
    StandinProcess m_server;
    QString m_altBase;
    QString m_tlsBase;
    qint64 m_size = 0;
    QList<QPointer<Widget>> m_windows;
};

void TstStreamNetwork::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString clip = m_dir.filePath(QStringLiteral("clip.mp4"));
    QCOMPARE(makeTestClip(clip, 12, {"-g", "25"}), 0);
    QFile f(clip);
    QVERIFY(f.open(QIODevice::ReadOnly));
    delivery.source = f.readAll();
    m_size = delivery.source.size();
    QVERIFY(m_size > 100000);
    // A certificate of our own for the TLS port, trusted by this process only.
    const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0, openssl.readAllStandardError().constData());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(cert);
    QSslConfiguration::setDefaultConfiguration(tls);
    QVERIFY(m_server.startScript(QStringLiteral(QUENLORA_SOURCE_DIR "/tests/common/streamserver.py"),
                                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dir"),
                                  m_dir.path(), QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key}));
    m_tlsBase = QJsonDocument::fromJson(m_server.httpGet(QStringLiteral("/_ctl/alt")))
                    .object()
                    .value(QStringLiteral("tls"))
                    .toString();
    QVERIFY(m_tlsBase.startsWith(QLatin1String("https://")));
    // The episode panel's tier banners: from the local server (absent there).
    global_playlist_free = m_server.url(QStringLiteral("/banner/free.png"));
    global_playlist_vip = m_server.url(QStringLiteral("/banner/member.png"));
    global_playlist_svip = m_server.url(QStringLiteral("/banner/supreme.png"));
    global_playlist_eternal = m_server.url(QStringLiteral("/banner/eternal.png"));
    CustomProtocol::setDeliveryObserver([](const QString &, qint64 pos, const char *data, qint64 n) {
        delivery.bytes += n;
        if (pos < 0 || pos + n > delivery.source.size()
            || std::memcmp(delivery.source.constData() + pos, data, size_t(n)) != 0)
            ++delivery.mismatches;
    });
}

void TstStreamNetwork::init()
{
    QVERIFY(m_server.reset());
    delivery.reset();
}

void TstStreamNetwork::cleanup()
{
    for (const QPointer<Widget> &window : std::as_const(m_windows))
        delete window.data();
    m_windows.clear();
    CustomProtocol::setDefaultLimits(CustomProtocol::Limits());
    QTest::qWait(100); // deferred deletions of the closed windows run meanwhile
}

Widget *TstStreamNetwork::newWindow()
{
    auto *window = new Widget;
    window->m_fid = QStringLiteral("fid-net");
    window->m_uid = QStringLiteral("u1");
    window->show();
    m_windows << window;
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("player window not exposed");
    return window;
}

MagnetVideo TstStreamNetwork::video(const QString &path) const
{
    MagnetVideo v;
    v.videourl = m_server.url(path);
    v.is_enc = true;
    v.headers = QJsonArray{QJsonObject{{"key", HeaderKey}, {"value", HeaderValue}}};
    v.fid = QStringLiteral("fid-net");
    v.uid = QStringLiteral("u1");
    v.filesize = m_size;
    v.is_playing = true;
    return v;
}

QJsonArray TstStreamNetwork::mediaRequests() const
{
    QJsonArray media;
    for (const QJsonValue &v : m_server.requests()) {
        const QString path = v.toObject().value(QStringLiteral("path")).toString();
        if (path.startsWith(QStringLiteral("/x/")) || path.startsWith(QStringLiteral("/final/"))
            || path.startsWith(QStringLiteral("/hop/")))
            media.append(v);
    }
    return media;
}

void TstStreamNetwork::misbehavingServer_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<int>("outcome");
    // 0: none; 1: the first ask only; -1: any; -2: answered, never followed
    QTest::addColumn<int>("redirects");
    QTest::addColumn<bool>("quickRetries"); // short pauses between attempts
    QTest::addColumn<int>("startupMs");     // the window's start-up watch

    // The clip arrives in about two seconds; playback (at four times the
    // speed) starts long before its last quarter has arrived.
    const qint64 rate = m_size / 2;
    const qint64 later = m_size * 3 / 4;
    const QJsonObject paced{{"rate", rate}};
    auto with = [&](QJsonObject o) {
        o.insert(QStringLiteral("rate"), rate);
        return o;
    };
    const QJsonObject cutOnce{{"cut_at", later}, {"cut_times", 1}};
    auto plus = [](QJsonObject a, const QJsonObject &b) {
        for (auto it = b.begin(); it != b.end(); ++it)
            a.insert(it.key(), it.value());
        return a;
    };

    QTest::newRow("honest 206") << paced << int(Plays) << 0 << false << 30000;
    QTest::newRow("Range ignored (200)") << with({{"ignore_range", true}}) << int(Plays) << 0 << false << 30000;
    // A cut makes a second range request: it goes where the redirect led.
    QTest::newRow("302 to the same host") << with(plus({{"redirect", "same"}}, cutOnce)) << int(Plays) << 1
                                          << false << 30000;
    QTest::newRow("302 to another port") << with(plus({{"redirect", "other"}}, cutOnce)) << int(Plays) << 1
                                         << false << 30000;
    QTest::newRow("307 to the same host")
        << with({{"redirect", "same"}, {"redirect_status", 307}}) << int(Plays) << 1 << false << 30000;
    QTest::newRow("redirect loop") << QJsonObject{{"redirect", "loop"}} << int(Fails) << -1 << false << 30000;
    // Ten redirects in a row are followed, an eleventh is not (the
    // transport's own default would follow fifty).
    QTest::newRow("10 redirects in a row") << with({{"redirect", "hops"}, {"redirect_hops", 10}}) << int(Plays)
                                           << -1 << false << 30000;
    QTest::newRow("11 redirects in a row") << QJsonObject{{"redirect", "hops"}, {"redirect_hops", 11}}
                                           << int(Fails) << -1 << false << 30000;
    // "via_tls": the video's address is the server's TLS port.
    QTest::newRow("https") << with({{"via_tls", true}}) << int(Plays) << 0 << false << 30000;
    QTest::newRow("https redirected to http") << QJsonObject{{"via_tls", true}, {"redirect", "to_http"}}
                                              << int(Fails) << -2 << false << 30000;
    QTest::newRow("one cut mid-body after start") << with(cutOnce) << int(Plays) << 0 << false << 30000;
    QTest::newRow("a cut on every request") << with({{"cut_at", later}, {"cut_times", -1}}) << int(Fails) << 0
                                            << true << 30000;
    // The protocol's own limits as shipped: ten seconds of silence.
    QTest::newRow("30 s stall mid-body")
        << with({{"stall_at", later}, {"stall_times", 1}, {"stall_secs", 30}}) << int(Plays) << 0 << false
        << 30000;
    QTest::newRow("stall before the headers")
        << QJsonObject{{"stall_headers_times", -1}, {"stall_headers_secs", 60}} << int(TimesOut) << 0 << false
        << 3000;
    QTest::newRow("416 on ranged requests") << with(plus({{"ranged_status", 416}}, cutOnce)) << int(Fails) << 0
                                            << false << 30000;
    QTest::newRow("a total that changes") << with(plus({{"total_skew", 1000}}, cutOnce)) << int(Plays) << 0
                                          << false << 30000;
}

void TstStreamNetwork::misbehavingServer()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(int, outcome);
    QFETCH(int, redirects);
    QFETCH(bool, quickRetries);
    QFETCH(int, startupMs);

    if (quickRetries) {
        CustomProtocol::Limits limits;
        limits.retryDelaysMs = {10, 20, 40, 80, 160};
        CustomProtocol::setDefaultLimits(limits);
    }
    const bool viaTls = scenario.take(QStringLiteral("via_tls")).toBool();
    QVERIFY(m_server.setScenario(QStringLiteral("stream"), scenario));

    Widget *window = newWindow();
    window->setStartupTimeout(startupMs);
    Watch watch(window);
    MagnetVideo v = video(QStringLiteral("/x/clip.mp4"));
    if (viaTls)
        v.videourl = m_tlsBase + QStringLiteral("x/clip.mp4");
    window->PlayVideoMagnet(v, false);
    surfaceOf(window)->setProperty(QStringLiteral("speed"), 4.0);

    const double passAt = 10.0; // beyond every cut and stall of the table
    switch (Outcome(outcome)) {
    case Plays:
        QTRY_VERIFY_WITH_TIMEOUT(watch.maxPos >= passAt || !watch.closed.isEmpty(), 60000);
        watch.frozen = true;
        QCOMPARE(watch.closed.size(), 0);
        QCOMPARE(watch.count(QStringLiteral("play_success")), 1);
        QCOMPARE(watch.count(QStringLiteral("play_error")), 0);
        QVERIFY(delivery.bytes > 0);
        QCOMPARE(delivery.mismatches.load(), 0);
        break;
    case Fails:
        QTRY_COMPARE_WITH_TIMEOUT(watch.closed.size(), 1, 60000);
        if (watch.count(QStringLiteral("play_success")) == 0) {
            // Failed before it played: reported, and the page is told.
            QCOMPARE(watch.count(QStringLiteral("play_error")), 1);
            QVERIFY(!watch.reports.last().at(1).value<VideoReportInfo>().error_code1.isEmpty());
            QCOMPARE(watch.errors.size(), 1);
        }
        QCOMPARE(delivery.mismatches.load(), 0);
        break;
    case TimesOut:
        QTRY_COMPARE_WITH_TIMEOUT(watch.count(QStringLiteral("play_time_out_30")), 1, startupMs + 30000);
        QCOMPARE(watch.count(QStringLiteral("play_success")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(watch.closed.size(), 1, 10000);
        break;
    }
    QVERIFY2(!watch.wentBack, "playback started over");

    const QJsonArray media = mediaRequests();
    QVERIFY(!media.isEmpty());
    // The transport may send the first ask twice when a connection goes
    // before its answer; what matters is where a later ask goes.
    int redirected = 0;
    int atTarget = 0;
    bool laterAtOrigin = false;
    bool laterAtTarget = false;
    QStringList seen;
    for (const QJsonValue &v : media) {
        const QJsonObject r = v.toObject();
        const int status = r.value(QStringLiteral("status")).toInt();
        const QString path = r.value(QStringLiteral("path")).toString();
        const QString range = r.value(QStringLiteral("range")).toString();
        const bool later = !range.isEmpty() && range != QLatin1String("bytes=0-");
        if (status >= 300 && status < 400) {
            ++redirected;
            laterAtOrigin |= later;
        } else {
            laterAtTarget |= later && path.startsWith(QLatin1String("/final/"));
            atTarget += path.startsWith(QLatin1String("/final/")) ? 1 : 0;
        }
        seen << QStringLiteral("%1 %2 [%3] %4 at %5")
                    .arg(r.value(QStringLiteral("method")).toString(), path, range)
                    .arg(status)
                    .arg(r.value(QStringLiteral("time")).toDouble(), 0, 'f', 3);
        // Every request, redirected or asked again, carries the service's header.
        bool header = false;
        for (const QJsonValue &h : r.value(QStringLiteral("header_list")).toArray())
            header |= h.toArray().at(0).toString() == HeaderKey && h.toArray().at(1).toString() == HeaderValue;
        QVERIFY2(header, qPrintable(path));
    }
    const QString requests = seen.join('\n');
    if (redirects == 0)
        QVERIFY2(redirected == 0, qPrintable(requests));
    if (redirects == -2)
        QVERIFY2(redirected >= 1 && atTarget == 0, qPrintable(requests));
    if (scenario.value(QStringLiteral("redirect")) == QLatin1String("hops"))
        QVERIFY2(redirected >= scenario.value(QStringLiteral("redirect_hops")).toInt(), qPrintable(requests));
    if (redirects > 0) {
        QVERIFY2(redirected >= 1 && !laterAtOrigin, qPrintable(requests));
        // A cut makes a later ask: it goes where the redirect led.
        if (scenario.contains(QStringLiteral("cut_at")))
            QVERIFY2(laterAtTarget, qPrintable(requests));
    }
}

void TstStreamNetwork::seekWhileStalled()
{
    // The server goes silent a third of the way in, for good; the user seeks
    // far beyond what has arrived while libmpv waits for bytes.
    const qint64 rate = m_size / 3;
    const qint64 stallAt = m_size * 3 / 10;
    QVERIFY(m_server.setScenario(QStringLiteral("stream"),
                                 QJsonObject{{"rate", rate}, {"stall_at", stallAt}, {"stall_times", 1},
                                             {"stall_secs", 120}}));
    Widget *window = newWindow();
    Watch watch(window);
    window->PlayVideoMagnet(video(QStringLiteral("/x/clip.mp4")), false);
    QTRY_COMPARE_WITH_TIMEOUT(watch.count(QStringLiteral("play_success")), 1, 30000);

    // Wait until the silence has begun and libmpv has used up what came.
    QTRY_VERIFY_WITH_TIMEOUT(!mediaRequests().isEmpty(), 10000);
    const double firstAt = mediaRequests().first().toObject().value(QStringLiteral("time")).toDouble();
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() / 1000.0 > firstAt + 1.0 * stallAt / rate + 1.0,
                             20000);
    double before = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const double now = surfaceOf(window)->getProperty(QStringLiteral("time-pos")).toDouble();
            const bool still = now == before;
            before = now;
            return still;
        }(),
        20000);
    QCOMPARE(mediaRequests().size(), 1);

    const double seekCallMs = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(QMetaObject::invokeMethod(window, "position_seek", Q_ARG(int, 10000)));
    QTRY_VERIFY_WITH_TIMEOUT(mediaRequests().size() >= 2, 20000);
    const QJsonObject next = mediaRequests().at(1).toObject();
    QVERIFY(rangeStart(next) > stallAt);
    const double latencyMs = next.value(QStringLiteral("time")).toDouble() * 1000.0 - seekCallMs;
    qInfo("new range asked %.1f ms after the seek call", latencyMs);
    QVERIFY2(latencyMs <= 50.0, qPrintable(QString::number(latencyMs)));

    // And playback goes on from there.
    QTRY_VERIFY_WITH_TIMEOUT(watch.maxPos >= 10.5, 30000);
    QCOMPARE(watch.closed.size(), 0);
    QCOMPARE(delivery.mismatches.load(), 0);
}


void TstStreamNetwork::backToBackSeeks()
{
    // Seeks through the window's own seek, one after the other, on a
    // scrambled file larger than libmpv's cache, from a far server whose
    // bytes flow only a few times faster than the video needs them. Each
    // seek must land at its target and play on from there: never at the
    // start of the file, never before the target.
    // QUENLORA_SEEK_TEST_MB and QUENLORA_SEEK_TEST_SEEKS make a longer run.
    const int megabytes = std::max(120, qEnvironmentVariableIntValue("QUENLORA_SEEK_TEST_MB"));
    const int seeks = std::max(1, qEnvironmentVariableIsSet("QUENLORA_SEEK_TEST_SEEKS")
                                      ? qEnvironmentVariableIntValue("QUENLORA_SEEK_TEST_SEEKS")
                                      : 40);
    // Ten seconds at a constant 8 Mbit/s (about 10 MB), repeated.
    const QString clip = m_dir.filePath(QStringLiteral("cbr.mp4"));
    QCOMPARE(makeTestClip(clip, 10,
                          {"-g", "25", "-b:v", "8M", "-minrate", "8M", "-maxrate", "8M", "-bufsize", "2M",
                           "-x264-params", "nal-hrd=cbr:filler=1"}),
             0);
    const QString big = m_dir.filePath(QStringLiteral("big.mp4"));
    const int copies = std::max(1, int(megabytes * 1024LL * 1024 / QFileInfo(clip).size()));
    QCOMPARE(QProcess::execute(QStringLiteral("ffmpeg"),
                               {"-loglevel", "error", "-y", "-stream_loop", QString::number(copies - 1), "-i",
                                clip, "-c", "copy", "-movflags", "+faststart", big}),
             0);
    const qint64 bigSize = QFileInfo(big).size();
    QVERIFY2(bigSize > 96LL * 1024 * 1024, qPrintable(QString::number(bigSize))); // beyond the cache
    QFile f(big);
    QVERIFY(f.open(QIODevice::ReadOnly));
    delivery.source = f.readAll();
    f.close();

    QVERIFY(m_server.setScenario(QStringLiteral("stream"),
                                 QJsonObject{{"rate", 3 * 1024 * 1024}, {"answer_delay", 0.3}}));
    Widget *window = newWindow();
    Watch watch(window);
    double duration = 0;
    double lastPos = -1;
    QList<double> positions;
    QObject context;
    connect(surfaceOf(window), &MpvWidget::durationChanged, &context, [&](double d) { duration = d; });
    connect(surfaceOf(window), &MpvWidget::positionChanged, &context, [&](double p) {
        lastPos = p;
        positions << p;
    });
    MagnetVideo v = video(QStringLiteral("/x/big.mp4"));
    v.filesize = bigSize;
    window->PlayVideoMagnet(v, false);
    QTRY_COMPARE_WITH_TIMEOUT(watch.count(QStringLiteral("play_success")), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(duration > 60, 20000);
    watch.frozen = true; // the seeks go back on purpose

    QRandomGenerator rng(20241213);
    QStringList problems;
    QElapsedTimer run;
    run.start();
    for (int i = 0; i < seeks && problems.size() < 5; ++i) {
        const int targetMs = 5000 + int(rng.bounded(int(duration * 1000) - 20000));
        const double target = targetMs / 1000.0;
        positions.clear();
        if (i % 4 == 3) {
            // A seek overtaken by the next one before it lands.
            QMetaObject::invokeMethod(window, "position_seek", Q_ARG(int, 5000 + int(rng.bounded(int(duration * 1000) - 20000))));
            QTest::qWait(int(rng.bounded(200)));
            positions.clear();
        }
        QMetaObject::invokeMethod(window, "position_seek", Q_ARG(int, targetMs));
        // Landed: a position at the target or a little after it.
        QDeadlineTimer deadline(30000);
        auto landedAt = [&]() -> int {
            for (int k = 0; k < positions.size(); ++k)
                if (positions.at(k) >= target - 0.1 && positions.at(k) <= target + 5.0)
                    return k;
            return -1;
        };
        while (landedAt() < 0 && !deadline.hasExpired() && watch.closed.isEmpty())
            QTest::qWait(5);
        const int landed = landedAt();
        if (landed < 0) {
            QStringList seen;
            for (double p : std::as_const(positions).mid(std::max<qsizetype>(0, positions.size() - 12)))
                seen << QString::number(p, 'f', 2);
            problems << QStringLiteral("seek %1 to %2 s never landed; last positions: %3")
                            .arg(i).arg(target, 0, 'f', 2).arg(seen.join(QLatin1Char(' ')));
            continue;
        }
        // And plays on from there for a moment, not from the start.
        QTest::qWait(int(rng.bounded(300)));
        for (int k = landed; k < positions.size(); ++k)
            if (positions.at(k) < target - 0.1)
                problems << QStringLiteral("seek %1 to %2 s went back to %3 s")
                                .arg(i).arg(target, 0, 'f', 2).arg(positions.at(k), 0, 'f', 2);
    }
    qInfo("%d seeks on a %lld-byte file in %lld ms", seeks, bigSize, run.elapsed());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QCOMPARE(watch.closed.size(), 0);
    QCOMPARE(watch.count(QStringLiteral("play_error")), 0);
    QCOMPARE(delivery.mismatches.load(), 0);
    Q_UNUSED(lastPos);
}

QUENLORA_PLAYER_TEST_MAIN(TstStreamNetwork)
#include "tst_streamnetwork.moc"
