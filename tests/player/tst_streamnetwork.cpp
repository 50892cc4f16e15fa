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
#include <QDir>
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
    void errorTextsNameTheCause_data();
    void errorTextsNameTheCause();
    void serverAwayThenBack();
    void serverAwayForGood();
    void serverWithoutRanges();
    void episodeSwitchesLetGo();

private:
    Widget *newWindow();
    bool startServerAt(quint16 port);
    bool restartServer(int awayMs);
    QString bigClip(int megabytes, const QString &bitrate);
    MagnetVideo video(const QString &path) const;
    QJsonArray mediaRequests() const;

    QTemporaryDir m_dir;
    StandinProcess m_server;
    QStringList m_serverArgs;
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
    m_serverArgs = QStringList{QStringLiteral("--dir"), m_dir.path(), QStringLiteral("--tls-cert"), cert,
                               QStringLiteral("--tls-key"), key};
    QVERIFY(m_server.startScript(QStringLiteral(QUENLORA_SOURCE_DIR "/tests/common/streamserver.py"),
                                 QStringList{QStringLiteral("--port"), QStringLiteral("0")} + m_serverArgs));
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
    // A case that failed while its server was away leaves it stopped.
    if (!m_server.reset())
        QVERIFY(restartServer(0));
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
    // "Not now" after a cut is asked again (after its Retry-After); "no" ends
    // the stream on the error path, never playing from the start again.
    QTest::newRow("one 503 after a cut")
        << with(plus({{"status", 503}, {"status_times", 1}, {"status_later", true}}, cutOnce)) << int(Plays) << 0
        << false << 30000;
    QTest::newRow("429 with Retry-After after a cut")
        << with(plus({{"status", 429}, {"status_times", 1}, {"status_later", true}, {"retry_after", 1}}, cutOnce))
        << int(Plays) << 0 << false << 30000;
    // Header names are case-insensitive: "location", "content-range", "retry-after".
    QTest::newRow("302 and 429 after a cut, header names in lower case")
        << with(plus({{"redirect", "same"}, {"status", 429}, {"status_times", 1}, {"status_later", true},
                      {"retry_after", 1}, {"lower_case_headers", true}},
                     cutOnce))
        << int(Plays) << 1 << false << 30000;
    QTest::newRow("403 after a cut")
        << with(plus({{"status", 403}, {"status_times", -1}, {"status_later", true}}, cutOnce)) << int(Fails) << 0
        << false << 30000;
    QTest::newRow("404 after a cut")
        << with(plus({{"status", 404}, {"status_times", -1}, {"status_later", true}}, cutOnce)) << int(Fails) << 0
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
        limits.away.pausesMs = {10, 20, 40, 80, 160};
        limits.away.giveUpMs = 3000;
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
        QVERIFY2(StandinProcess::header(r, HeaderKey) == HeaderValue, qPrintable(path));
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

    // Rounds of 20 seeks back to back, as a user dragging or clicking along
    // the time line makes them: none lands at the start of the file, and
    // the last one lands at its target. QUENLORA_SEEK_TEST_ROUNDS makes more.
    const int rounds = std::max(1, qEnvironmentVariableIsSet("QUENLORA_SEEK_TEST_ROUNDS")
                                       ? qEnvironmentVariableIntValue("QUENLORA_SEEK_TEST_ROUNDS")
                                       : 20);
    run.restart();
    for (int round = 0; round < rounds && problems.size() < 5; ++round) {
        positions.clear();
        double target = 0;
        for (int k = 0; k < 20; ++k) {
            const int targetMs = 5000 + int(rng.bounded(int(duration * 1000) - 20000));
            target = targetMs / 1000.0;
            QMetaObject::invokeMethod(window, "position_seek", Q_ARG(int, targetMs));
            QTest::qWait(int(rng.bounded(80)));
        }
        QDeadlineTimer deadline(30000);
        auto landed = [&] {
            for (double p : std::as_const(positions))
                if (p >= target - 0.1 && p <= target + 5.0)
                    return true;
            return false;
        };
        while (!landed() && !deadline.hasExpired() && watch.closed.isEmpty())
            QTest::qWait(5);
        if (!landed())
            problems << QStringLiteral("round %1: the last seek to %2 s never landed").arg(round).arg(target, 0, 'f', 2);
        for (double p : std::as_const(positions))
            if (p < 4.9) {
                problems << QStringLiteral("round %1 went to %2 s").arg(round).arg(p, 0, 'f', 2);
                break;
            }
    }
    qInfo("%d rounds of 20 back-to-back seeks in %lld ms", rounds, run.elapsed());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QCOMPARE(watch.closed.size(), 0);
    QCOMPARE(watch.count(QStringLiteral("play_error")), 0);
    QCOMPARE(delivery.mismatches.load(), 0);
    Q_UNUSED(lastPos);
}

bool TstStreamNetwork::startServerAt(quint16 port)
{
    // The same port again: the player's address stays valid.
    return m_server.startScript(QStringLiteral(QUENLORA_SOURCE_DIR "/tests/common/streamserver.py"),
                                QStringList{QStringLiteral("--port"), QString::number(port)} + m_serverArgs);
}

bool TstStreamNetwork::restartServer(int awayMs)
{
    const quint16 port = m_server.port();
    m_server.stop();
    if (awayMs > 0)
        QTest::qWait(awayMs);
    return startServerAt(port);
}

QString TstStreamNetwork::bigClip(int megabytes, const QString &bitrate)
{
    // Ten seconds at a constant bitrate, repeated to the size asked for.
    const QString name = QStringLiteral("big-%1-%2.mp4").arg(megabytes).arg(bitrate);
    const QString big = m_dir.filePath(name);
    if (QFileInfo::exists(big))
        return big;
    const QString clip = m_dir.filePath(QStringLiteral("cbr-%1.mp4").arg(bitrate));
    if (makeTestClip(clip, 10,
                     {"-g", "25", "-b:v", bitrate, "-minrate", bitrate, "-maxrate", bitrate, "-bufsize", "2M",
                      "-x264-params", "nal-hrd=cbr:filler=1"})
        != 0)
        return QString();
    const int copies = std::max(1, int(megabytes * 1024LL * 1024 / QFileInfo(clip).size()));
    if (QProcess::execute(QStringLiteral("ffmpeg"),
                          {"-loglevel", "error", "-y", "-stream_loop", QString::number(copies - 1), "-i", clip, "-c",
                           "copy", "-movflags", "+faststart", big})
        != 0)
        return QString();
    return big;
}

void TstStreamNetwork::errorTextsNameTheCause_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("text");
    QTest::newRow("11 redirects") << QJsonObject{{"redirect", "hops"}, {"redirect_hops", 11}}
                                  << QStringLiteral("too many redirects");
    QTest::newRow("compressed answer") << QJsonObject{{"gzip", true}} << QStringLiteral("compressed answer");
    QTest::newRow("404") << QJsonObject{{"status", 404}, {"status_times", -1}} << QStringLiteral("HTTP status 404");
}

void TstStreamNetwork::errorTextsNameTheCause()
{
    // A stream that fails at its start reports what failed, not how libmpv
    // took the bytes it got ("unrecognized file format").
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, text);
    QVERIFY(m_server.setScenario(QStringLiteral("stream"), scenario));
    Widget *window = newWindow();
    Watch watch(window);
    window->PlayVideoMagnet(video(QStringLiteral("/x/clip.mp4")), false);
    QTRY_COMPARE_WITH_TIMEOUT(watch.closed.size(), 1, 60000);
    QCOMPARE(watch.count(QStringLiteral("play_error")), 1);
    const QString reported = watch.reports.last().at(1).value<VideoReportInfo>().error_code1;
    QVERIFY2(reported.contains(text), qPrintable(reported));
    QVERIFY2(!reported.contains(QLatin1String("127.0.0.1")), qPrintable(reported));
}

namespace {
// The first position below the highest one before it (by more than a
// frame's jitter), or -1.
double firstStepBack(const QList<double> &positions)
{
    double top = -1;
    for (double p : positions) {
        if (p < top - 0.1)
            return p;
        top = std::max(top, p);
    }
    return -1;
}
} // namespace

void TstStreamNetwork::serverAwayThenBack()
{
    // The server goes away for 30 s while a 60 s video plays, then comes
    // back: the window shows its loading animation meanwhile, the clock never
    // goes back, and playback goes on from where it stopped.
    const QString clip = m_dir.filePath(QStringLiteral("long.mp4"));
    if (!QFileInfo::exists(clip))
        QCOMPARE(makeTestClip(clip, 60, {"-g", "25"}), 0);
    QFile f(clip);
    QVERIFY(f.open(QIODevice::ReadOnly));
    delivery.source = f.readAll();
    // Twice as fast as the video needs: a few seconds of it are ahead.
    QVERIFY(m_server.setScenario(QStringLiteral("stream"), QJsonObject{{"rate", delivery.source.size() / 30}}));
    Widget *window = newWindow();
    Watch watch(window);
    QSignalSpy loading(surfaceOf(window), &MpvWidget::loadingShow);
    QList<double> positions;
    QObject context;
    connect(surfaceOf(window), &MpvWidget::positionChanged, &context, [&](double p) { positions << p; });
    MagnetVideo v = video(QStringLiteral("/x/long.mp4"));
    v.filesize = delivery.source.size();
    window->PlayVideoMagnet(v, false);
    QTRY_VERIFY_WITH_TIMEOUT(watch.maxPos >= 6.0, 60000);

    const quint16 port = m_server.port();
    m_server.stop();
    const double stoppedAt = watch.maxPos;
    loading.clear();
    QTest::qWait(30000);
    const double stalledAt = watch.maxPos;
    bool loadingShown = false;
    for (const QList<QVariant> &args : std::as_const(loading))
        loadingShown |= args.at(0).toBool();
    QCOMPARE(watch.closed.size(), 0);
    QVERIFY2(loadingShown, "no loading animation while the server was away");
    QVERIFY2(stalledAt < 59.0, qPrintable(QString::number(stalledAt))); // it did run dry
    QVERIFY(startServerAt(port));

    QTRY_VERIFY_WITH_TIMEOUT(watch.maxPos >= stalledAt + 5.0 || !watch.closed.isEmpty(), 60000);
    qInfo("stopped at %.2f s, stalled at %.2f s, went on to %.2f s", stoppedAt, stalledAt, watch.maxPos);
    QCOMPARE(watch.closed.size(), 0);
    QCOMPARE(watch.count(QStringLiteral("play_error")), 0);
    const double back = firstStepBack(positions);
    QVERIFY2(back < 0, qPrintable(QStringLiteral("the clock went back to %1 s").arg(back)));
    QCOMPARE(delivery.mismatches.load(), 0);
}

void TstStreamNetwork::serverAwayForGood()
{
    // The server goes away for good: after the give-up time (shortened here
    // from the shipped 60 s to 10 s) the window ends on its error path, and
    // the clock never shows an earlier place, 0:00 least of all.
    CustomProtocol::Limits limits;
    limits.away.giveUpMs = 10000;
    CustomProtocol::setDefaultLimits(limits);
    QVERIFY(m_server.setScenario(QStringLiteral("stream"), QJsonObject{{"rate", m_size / 3}}));
    Widget *window = newWindow();
    Watch watch(window);
    QSignalSpy failures(surfaceOf(window), &MpvWidget::videoPlayError);
    QList<double> positions;
    QObject context;
    connect(surfaceOf(window), &MpvWidget::positionChanged, &context, [&](double p) { positions << p; });
    window->PlayVideoMagnet(video(QStringLiteral("/x/clip.mp4")), false);
    QTRY_VERIFY_WITH_TIMEOUT(watch.maxPos >= 1.0, 60000);
    const quint16 port = m_server.port();
    m_server.stop();
    QElapsedTimer away;
    away.start();
    QTRY_COMPARE_WITH_TIMEOUT(watch.closed.size(), 1, 90000);
    qInfo("the window closed %lld ms after the server went away", away.elapsed());
    QVERIFY(startServerAt(port));
    QVERIFY(!failures.isEmpty());
    QVERIFY2(failures.first().at(0).toString().contains(QLatin1String("stayed away")),
             qPrintable(failures.first().at(0).toString()));
    const double back = firstStepBack(positions);
    QVERIFY2(back < 0, qPrintable(QStringLiteral("the clock went back to %1 s").arg(back)));
}

void TstStreamNetwork::serverWithoutRanges()
{
    // A server that ignores Range and sends the file chunked, with no length
    // and no Accept-Ranges, at 700 KB/s: the video starts within the
    // start-up time-out, read from the start without seeking.
    const QString big = bigClip(40, QStringLiteral("4M"));
    QVERIFY(!big.isEmpty());
    QFile f(big);
    QVERIFY(f.open(QIODevice::ReadOnly));
    delivery.source = f.readAll();
    QVERIFY(m_server.setScenario(QStringLiteral("stream"), QJsonObject{{"chunked", true}, {"rate", 700 * 1024}}));
    Widget *window = newWindow();
    Watch watch(window);
    MagnetVideo v = video(QStringLiteral("/x/") + QFileInfo(big).fileName());
    v.filesize = delivery.source.size();
    window->PlayVideoMagnet(v, false);
    QTRY_VERIFY_WITH_TIMEOUT(watch.count(QStringLiteral("play_success")) == 1 || !watch.closed.isEmpty(), 60000);
    QCOMPARE(watch.count(QStringLiteral("play_time_out_30")), 0);
    QCOMPARE(watch.count(QStringLiteral("play_success")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(watch.maxPos >= 3.0, 30000);
    QCOMPARE(watch.closed.size(), 0);
    QCOMPARE(delivery.mismatches.load(), 0);
    QCOMPARE(mediaRequests().size(), 1); // never started over
}

namespace {
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
} // namespace

void TstStreamNetwork::episodeSwitchesLetGo()
{
    // Twenty episode switches in one window: each finished stream lets its
    // network thread go at once, so the process's threads stay bounded.
    QVERIFY(m_server.setScenario(QStringLiteral("stream"), QJsonObject{{"rate", m_size / 2}}));
    Widget *window = newWindow();
    Watch watch(window);
    QList<int> counts;
    for (int i = 0; i < 20; ++i) {
        const int before = watch.count(QStringLiteral("play_success"));
        MagnetVideo v = video(QStringLiteral("/x/clip.mp4"));
        v.fid = QStringLiteral("fid-episode-%1").arg(i);
        if (i > 0) {
            // As the episode panel does: the window leaves the video, then
            // the service's answer plays the next one.
            QVERIFY(QMetaObject::invokeMethod(window, "playlistItemClicked", Q_ARG(QString, v.fid),
                                              Q_ARG(QString, QString()), Q_ARG(QString, QStringLiteral("episode")),
                                              Q_ARG(int64_t, m_size)));
        }
        window->PlayVideoMagnet(v, false);
        QTRY_VERIFY_WITH_TIMEOUT(watch.count(QStringLiteral("play_success")) > before || !watch.closed.isEmpty(),
                                 60000);
        QCOMPARE(watch.closed.size(), 0);
        QTest::qWait(300);
        counts << threadCount();
    }
    QStringList seen;
    for (int c : std::as_const(counts))
        seen << QString::number(c);
    qInfo("threads after each switch: %s", qPrintable(seen.join(' ')));
    // After the first few switches nothing more accumulates.
    QVERIFY2(counts.last() <= counts.at(2) + 3, qPrintable(seen.join(' ')));
}

QUENLORA_PLAYER_TEST_MAIN(TstStreamNetwork)
#include "tst_streamnetwork.moc"
