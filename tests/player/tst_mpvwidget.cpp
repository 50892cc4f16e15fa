// MpvWidget under a real X server (Xvfb): test videos play through libmpv's
// own HTTP reader and through the stream protocol, scrambled.

#include "logrecorder.h"
#include "mpvlibrary.h"
#include "mpvwidget.h"
#include "standinprocess.h"

#include <QApplication>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <clocale>
#include <cmath>

class TstMpvWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    // First: the refusals are said by the run's first player surface.
    void refusedOptionsNamed();
    void plays_data();
    void plays();
    void missingFileReportsLibmpvError_data();
    void missingFileReportsLibmpvError();
    void protocolNamesCount();
    void destroyedWhilePlaying();
    void destroyedByErrorReceiver();
    void headerFields();
    void stopWithoutFile();
    void renderingThreadNeverWaitsForTheCore();
    void replacedEndsCountedInLibmpvsOrder();
    void inputSignals();
    void headerArrayToMap();

private:
    QString mediaUrl(bool scrambled, const QString &name) const
    {
        return m_standin.url((scrambled ? QStringLiteral("media-x/") : QStringLiteral("media/")) + name);
    }
    QStringList mediaHeaderValues(const QString &key) const;

    QTemporaryDir m_dir;
    StandinProcess m_standin;
    qint64 m_size = 0;
};

namespace {

int nonBlackPercent(const QImage &img)
{
    if (img.isNull() || img.width() == 0 || img.height() == 0)
        return 0;
    int lit = 0, all = 0;
    for (int y = 0; y < img.height(); y += 4) {
        for (int x = 0; x < img.width(); x += 4) {
            const QRgb p = img.pixel(x, y);
            lit += (qRed(p) + qGreen(p) + qBlue(p)) > 60;
            ++all;
        }
    }
    return lit * 100 / all;
}

// Which libmpv functions the GUI thread (which renders) called while a
// render context existed; and which ran on other threads.
struct CallRecord
{
    QMutex mutex;
    Qt::HANDLE gui = nullptr;
    bool rendering = false;
    QStringList onGui;
    QStringList elsewhere;
};
CallRecord calls;

void recordCall(const char *function)
{
    QMutexLocker lock(&calls.mutex);
    const QByteArray name(function);
    if (name == "mpv_render_context_create")
        calls.rendering = true;
    else if (name == "mpv_render_context_free")
        calls.rendering = false;
    if (QThread::currentThreadId() != calls.gui)
        calls.elsewhere << QString::fromLatin1(name);
    else if (calls.rendering)
        calls.onGui << QString::fromLatin1(name);
}

// What libmpv's render API allows on the rendering thread: its own
// functions, those marked safe there, and mpv_wait_event with timeout 0.
bool safeOnRenderThread(const QString &name)
{
    static const QStringList safe{
        "mpv_wait_event", "mpv_observe_property", "mpv_error_string", "mpv_free",
        "mpv_free_node_contents", "mpv_event_name", "mpv_client_api_version",
        "mpv_get_time_us"}; // a clock read, which takes no lock
    return name.startsWith(QLatin1String("mpv_render_")) || safe.contains(name);
}

} // namespace

void TstMpvWidget::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString out = m_dir.filePath(QStringLiteral("clip.mp4"));
    QProcess ff;
    ff.setProcessChannelMode(QProcess::MergedChannels);
    ff.start(QStringLiteral("ffmpeg"),
             {"-hide_banner", "-loglevel", "error", "-y",
              "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3",
              "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
              "-c:a", "aac", "-shortest", out});
    QVERIFY(ff.waitForFinished(60000));
    QVERIFY2(ff.exitCode() == 0, ff.readAll().constData());
    m_size = QFileInfo(out).size();
    QVERIFY(m_size > 0);
    QVERIFY(m_standin.start(m_dir.path()));
}

void TstMpvWidget::init()
{
    QVERIFY(m_standin.reset());
}

QStringList TstMpvWidget::mediaHeaderValues(const QString &key) const
{
    QStringList values;
    for (const QJsonValue &v : m_standin.requests()) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("kind")).toString() != QStringLiteral("media"))
            continue;
        for (const QJsonValue &h : o.value(QStringLiteral("header_list")).toArray())
            if (h.toArray().at(0).toString().compare(key, Qt::CaseInsensitive) == 0)
                values << h.toArray().at(1).toString();
    }
    return values;
}

void TstMpvWidget::plays_data()
{
    QTest::addColumn<bool>("scrambled");
    QTest::newRow("plain") << false;
    QTest::newRow("scrambled") << true;
}

void TstMpvWidget::plays()
{
    QFETCH(bool, scrambled);
    MpvWidget w;
    w.resize(320, 240);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.setProperty(QStringLiteral("loop-file"), QStringLiteral("no"));

    QSignalSpy duration(&w, &MpvWidget::durationChanged);
    QSignalSpy position(&w, &MpvWidget::positionChanged);
    QSignalSpy size(&w, &MpvWidget::vidoSizeChanged);
    QSignalSpy loading(&w, &MpvWidget::loadingShow);
    QSignalSpy end(&w, &MpvWidget::videoPlayEnd);
    QSignalSpy error(&w, &MpvWidget::videoPlayError);

    const QJsonArray headers{QJsonObject{{"key", "X-Test"}, {"value", "a, b"}}};
    const QString url = mediaUrl(scrambled, QStringLiteral("clip.mp4"));
    if (scrambled) {
        w.setProtoCB(url, true, headers, m_size);
        QCOMPARE(w.getProtocolName(), QStringLiteral("success1"));
        w.command(QStringList{QStringLiteral("loadfile"), w.getProtocolName() + QStringLiteral("://") + url});
    } else {
        w.setHeaders(headers);
        w.command(QStringList{QStringLiteral("loadfile"), url});
    }

    QTRY_VERIFY_WITH_TIMEOUT(!loading.isEmpty() && loading.last().at(0) == false, 20000);
    w.setProperty(QStringLiteral("pause"), true);
    QTRY_VERIFY_WITH_TIMEOUT(!duration.isEmpty(), 10000);
    QVERIFY(qAbs(duration.last().at(0).toDouble() - 3.0) < 0.3);
    QTRY_VERIFY_WITH_TIMEOUT(!size.isEmpty(), 10000);
    QCOMPARE(size.last().at(0).value<int64_t>(), int64_t(320));
    QCOMPARE(size.last().at(1).value<int64_t>(), int64_t(240));
    QTRY_VERIFY_WITH_TIMEOUT(nonBlackPercent(w.grabFramebuffer()) > 50, 10000);

    w.setProperty(QStringLiteral("pause"), false);
    QTRY_COMPARE_WITH_TIMEOUT(end.size(), 1, 30000);
    QVERIFY(!position.isEmpty());
    QVERIFY(position.last().at(0).toDouble() > 2.0);
    QCOMPARE(error.size(), 0);
    // The header went out whole, comma and all, on every request.
    const QStringList sent = mediaHeaderValues(QStringLiteral("X-Test"));
    QVERIFY(!sent.isEmpty());
    for (const QString &v : sent)
        QCOMPARE(v, QStringLiteral("a, b"));
    if (scrambled)
        QVERIFY(mediaHeaderValues(QStringLiteral("User-Agent")).contains(QStringLiteral("Mozilla/5.0")));
}

void TstMpvWidget::missingFileReportsLibmpvError_data()
{
    plays_data();
}

void TstMpvWidget::missingFileReportsLibmpvError()
{
    QFETCH(bool, scrambled);
    MpvWidget w;
    w.resize(320, 240);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy error(&w, &MpvWidget::videoPlayError);
    QSignalSpy end(&w, &MpvWidget::videoPlayEnd);
    const QString url = mediaUrl(scrambled, QStringLiteral("missing.mp4"));
    if (scrambled) {
        w.setProtoCB(url, true, QJsonArray(), 0);
        w.command(QStringList{QStringLiteral("loadfile"), w.getProtocolName() + QStringLiteral("://") + url});
    } else {
        w.command(QStringList{QStringLiteral("loadfile"), url});
    }
    QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, 20000);
    const QString text = error.at(0).at(0).toString();
    if (scrambled) {
        // The stream protocol knows what failed and says so.
        QCOMPARE(text, QStringLiteral("HTTP status 404"));
    } else {
        // libmpv's own words for a failed load, not the text for "no error".
        QVERIFY2(text == QString::fromUtf8(mpv_error_string(MPV_ERROR_LOADING_FAILED))
                     || text == QString::fromUtf8(mpv_error_string(MPV_ERROR_UNKNOWN_FORMAT)),
                 qPrintable(text));
    }
    QCOMPARE(end.size(), 0);
}

void TstMpvWidget::protocolNamesCount()
{
    LogRecorder log;
    MpvWidget w;
    w.resize(320, 240);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A signed address: its query never reaches the log.
    const QString url = mediaUrl(true, QStringLiteral("clip.mp4")) + QStringLiteral("?sig=SIGNED-SECRET");
    w.setProtoCB(url, true, QJsonArray(), m_size);
    QCOMPARE(w.getProtocolName(), QStringLiteral("success1"));
    QSignalSpy loading(&w, &MpvWidget::loadingShow);
    QSignalSpy error(&w, &MpvWidget::videoPlayError);
    w.command(QStringList{QStringLiteral("loadfile"), w.getProtocolName() + QStringLiteral("://") + url});
    QTRY_VERIFY_WITH_TIMEOUT(!loading.isEmpty() && loading.last().at(0) == false, 20000);

    // A second stream replaces the first while libmpv still reads it.
    w.setProtoCB(url, true, QJsonArray(), m_size);
    QCOMPARE(w.getProtocolName(), QStringLiteral("success2"));
    loading.clear();
    w.command(QStringList{QStringLiteral("loadfile"), w.getProtocolName() + QStringLiteral("://") + url});
    QTRY_VERIFY_WITH_TIMEOUT(!loading.isEmpty() && loading.last().at(0) == false, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 10000); // the replaced file ended
    QCOMPARE(error.first().at(0).toString(), QString::fromUtf8(mpv_error_string(0)));

    w.stopPlayback();
    QCOMPARE(w.getProtocolName(), QString());
    QTest::qWait(200); // libmpv has closed the withdrawn streams by now
    w.setProtoCB(url, true, QJsonArray(), m_size);
    QCOMPARE(w.getProtocolName(), QStringLiteral("success3"));

    // libmpv cannot withdraw a name: loading a withdrawn one reaches its
    // object, which must still be there and refuse the open.
    error.clear();
    w.command(QStringList{QStringLiteral("loadfile"), QStringLiteral("success1://") + url});
    QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 20000);
    QVERIFY(error.last().at(0).toString() != QString::fromUtf8(mpv_error_string(0)));
    const QString lines = log.lines().join(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("open_fn - protocol withdrawn")));
    // The log says what happened to a withdrawn name: it stays registered.
    QVERIFY(lines.contains(QStringLiteral("stays registered with libmpv")));
    QVERIFY(!lines.contains(QStringLiteral("已从mpv移除协议处理器")));
    QVERIFY(lines.contains(QStringLiteral("clip.mp4")));
    QVERIFY2(!lines.contains(QStringLiteral("SIGNED-SECRET")), "a stream address logged with its query");
    // Only the end of the core may free what its registered names point to.
    QVERIFY(!lines.contains(QStringLiteral("[CustomProtocol] Destructor called")));
}

void TstMpvWidget::refusedOptionsNamed()
{
    // Every option is set and checked: the ones this libmpv has take their
    // values, each one it refuses is named in the log.
    LogRecorder log;
    MpvWidget w;
    const QString lines = log.lines().join(QLatin1Char('\n'));
    const QList<QPair<QString, QString>> options{
        {"demuxer-max-bytes", "67108864"}, {"demuxer-max-back-bytes", "33554432"}, {"cache", "yes"},
        {"cache-secs", "100"}, {"cache-initial", "5"}, {"hwdec", "no"}, {"gpu-context", "auto"},
        {"audio-buffer", "0.1"}, {"video-latency-hacks", "yes"},
        {"demuxer-lavf-analyzeduration", "0.1"}, {"demuxer-lavf-probe-info", "nostreams"},
        {"demuxer-readahead-secs", "2"}, {"osd-font-size", "24"}};
    QStringList problems;
    for (const auto &[name, value] : options) {
        const QVariant now = w.getProperty(name);
        const bool refused = lines.contains(QStringLiteral("option refused: ") + name + QStringLiteral(" "));
        if (!now.isValid() && !refused)
            problems << name + QStringLiteral(": unknown to libmpv, yet no refusal logged");
        if (now.isValid() && refused)
            problems << name + QStringLiteral(": logged as refused, yet set");
        const QString shown = now.typeId() == QMetaType::Bool ? (now.toBool() ? "yes" : "no") : now.toString();
        if (now.isValid() && shown != value && std::abs(now.toDouble() - value.toDouble()) > 1e-6)
            problems << name + QStringLiteral(": ") + shown;
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

    // Each later surface sets the same options: their refusals are not said again.
    log.clear();
    {
        MpvWidget again;
    }
    QCOMPARE(log.lines().filter(QStringLiteral("option refused:")), QStringList());
}

void TstMpvWidget::destroyedWhilePlaying()
{
    // A slow, scrambled stream keeps libmpv inside the stream callbacks.
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), QJsonObject{{"rate", 20000}}));
    auto *w = new MpvWidget;
    w->resize(320, 240);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QString url = mediaUrl(true, QStringLiteral("clip.mp4"));
    w->setProtoCB(url, true, QJsonArray(), m_size);
    w->command(QStringList{QStringLiteral("loadfile"), w->getProtocolName() + QStringLiteral("://") + url});
    QTRY_VERIFY_WITH_TIMEOUT(!m_standin.requests().isEmpty(), 10000);
    QTest::qWait(300);
    delete w;
    QTest::qWait(100);
}

void TstMpvWidget::destroyedByErrorReceiver()
{
    // The player window deletes itself (and this widget) on a playback error,
    // from inside the widget's event drain.
    QPointer<MpvWidget> w = new MpvWidget;
    w->resize(320, 240);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    connect(w, &MpvWidget::videoPlayError, w, [&w] { delete w.data(); });
    w->setProtoCB(mediaUrl(true, QStringLiteral("missing.mp4")), true, QJsonArray(), 0);
    w->command(QStringList{QStringLiteral("loadfile"),
                           w->getProtocolName() + QStringLiteral("://")
                               + mediaUrl(true, QStringLiteral("missing.mp4"))});
    QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 20000);
    QTest::qWait(100);
}

void TstMpvWidget::headerFields()
{
    MpvWidget w;
    LogRecorder log;
    w.setHeaders(QJsonArray{QJsonObject{{"key", "A"}, {"value", "1, 2"}},
                            QJsonObject{{"key", "B"}, {"value", "x\r\nC: y"}},
                            QJsonObject{{"key", "D"}, {"value", "4"}},
                            QJsonObject{{"key", "Cookie"}, {"value", "token=SECRET-0123456789"}}});
    QCOMPARE(w.getProperty(QStringLiteral("http-header-fields")).toStringList(),
             QStringList({QStringLiteral("A: 1, 2"), QStringLiteral("D: 4"),
                          QStringLiteral("Cookie: token=SECRET-0123456789")}));
    // Given to libmpv whole, logged masked.
    QVERIFY2(!log.lines().join('\n').contains(QStringLiteral("SECRET")), qPrintable(log.lines().join('\n')));
    w.stopPlayback(); // stopping keeps them
    QCOMPARE(w.getProperty(QStringLiteral("http-header-fields")).toStringList().size(), 3);
    w.setHeaders(QJsonArray());
    QCOMPARE(w.getProperty(QStringLiteral("http-header-fields")).toStringList(), QStringList());
}

void TstMpvWidget::stopWithoutFile()
{
    MpvWidget w;
    w.resize(320, 240);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.stopPlayback();
    QCOMPARE(nonBlackPercent(w.grabFramebuffer()), 0);
    QVERIFY(!w.getProperty(QStringLiteral("no-such-property")).isValid());
    QCOMPARE(w.getVideoBitrate(), qint64(0));
}

void TstMpvWidget::renderingThreadNeverWaitsForTheCore()
{
    // The window's whole use of a playing surface: a scrambled stream, pause,
    // volume, seeks, headers, a stop and another load.
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), QJsonObject{{"rate", 400000}}));
    {
        QMutexLocker lock(&calls.mutex);
        calls.gui = QThread::currentThreadId();
        calls.rendering = false;
        calls.onGui.clear();
        calls.elsewhere.clear();
    }
    MpvLibrary::setCallObserver(&recordCall);
    const auto unhook = qScopeGuard([] { MpvLibrary::setCallObserver(nullptr); });
    {
        MpvWidget w;
        w.resize(320, 240);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy started(&w, &MpvWidget::playbackStarted);
        // As the window does with every end.
        connect(&w, &MpvWidget::videoPlayEnd, this, [&w] { w.takeReplacedEnd(); });
        connect(&w, &MpvWidget::videoPlayError, this, [&w] { w.takeReplacedEnd(); });
        const QString url = mediaUrl(true, QStringLiteral("clip.mp4"));
        w.setProtoCB(url, true, QJsonArray(), m_size);
        w.loadFile(w.getProtocolName() + QStringLiteral("://") + url);
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 20000);
        QVERIFY(calls.rendering);
        w.setProperty(QStringLiteral("pause"), true);
        w.setProperty(QStringLiteral("volume"), 40);
        for (int i = 0; i < 5; ++i)
            w.command(QVariantList{QStringLiteral("seek"), 0.5 * i, QStringLiteral("absolute")});
        w.setProperty(QStringLiteral("pause"), false);
        w.setHeaders(QJsonArray{QJsonObject{{"key", "A"}, {"value", "1"}}});
        QTest::qWait(500);
        w.stopPlayback();
        w.setProtoCB(url, true, QJsonArray(), m_size);
        w.loadFile(w.getProtocolName() + QStringLiteral("://") + url);
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 20000);
        w.stopFile();
        QTRY_VERIFY_WITH_TIMEOUT(!w.replacedEndPending(), 10000);
        MpvLibrary::setCallObserver(nullptr);
        // Carried out in the order asked, the last of each counts.
        QCOMPARE(w.getProperty(QStringLiteral("volume")).toDouble(), 40.0);
        QCOMPARE(w.getProperty(QStringLiteral("http-header-fields")).toStringList(), QStringList{"A: 1"});
        QCOMPARE(w.getProperty(QStringLiteral("playlist-count")).toInt(), 0);
    }
    QMutexLocker lock(&calls.mutex);
    QStringList unsafe;
    for (const QString &name : std::as_const(calls.onGui)) {
        if (!safeOnRenderThread(name))
            unsafe << name;
    }
    QVERIFY2(unsafe.isEmpty(), qPrintable(unsafe.join(' ')));
    // The hook saw the work done: on the queue's thread, not this one.
    for (const char *name : {"mpv_stream_cb_add_ro", "mpv_command_node", "mpv_set_property"})
        QVERIFY2(calls.elsewhere.contains(QLatin1String(name)), name);
    QVERIFY(calls.onGui.contains(QStringLiteral("mpv_render_context_render")));
}

void TstMpvWidget::replacedEndsCountedInLibmpvsOrder()
{
    // Loads and stops in quick succession, as a user who switches videos
    // makes them: every end libmpv reports belongs to a replaced file, none
    // is left owed, and the last file still reports its own end.
    MpvWidget w;
    w.resize(320, 240);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    int replacedEnds = 0;
    int ownEnds = 0;
    const auto onEnd = [&] { w.takeReplacedEnd() ? ++replacedEnds : ++ownEnds; };
    connect(&w, &MpvWidget::videoPlayEnd, this, onEnd);
    connect(&w, &MpvWidget::videoPlayError, this, onEnd);
    QSignalSpy started(&w, &MpvWidget::playbackStarted);
    const QString url = mediaUrl(false, QStringLiteral("clip.mp4"));
    w.loadFile(url);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 20000);
    // Every second file is left only once a file has started since the last
    // wait, so that playing files are replaced as well as starting ones.
    for (int i = 0; i < 6; ++i) {
        const qsizetype before = started.size();
        w.stopFile();
        w.loadFile(url + QStringLiteral("?n=%1").arg(i));
        if (i % 2)
            QTRY_VERIFY_WITH_TIMEOUT(started.size() > before, 20000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!w.replacedEndPending(), 10000);
    QCOMPARE(ownEnds, 0);
    // Every file that had started and was left (the one playing has not ended).
    QVERIFY2(replacedEnds >= 3, qPrintable(QString::number(replacedEnds)));
    // A missing file in place of the one playing: that one's end is a
    // replaced one, the missing file's failure is its own.
    const int before = replacedEnds;
    w.loadFile(mediaUrl(false, QStringLiteral("missing.mp4")));
    QTRY_COMPARE_WITH_TIMEOUT(ownEnds, 1, 20000);
    QVERIFY(replacedEnds > before);
    QVERIFY(!w.replacedEndPending());
}

void TstMpvWidget::inputSignals()
{
    MpvWidget w;
    w.resize(320, 240);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy full(&w, &MpvWidget::FullScreenChange);
    QSignalSpy key(&w, &MpvWidget::signalskeyPressEvent);
    QSignalSpy press(&w, &MpvWidget::signalmousepress);
    QSignalSpy dbl(&w, &MpvWidget::signalmousedouble);
    QTest::keyClick(&w, Qt::Key_Escape);
    QCOMPARE(full.size(), 1);
    QCOMPARE(key.size(), 0);
    QTest::keyClick(&w, Qt::Key_Space);
    QCOMPARE(key.size(), 1);
    QCOMPARE(full.size(), 1);
    QTest::mouseClick(&w, Qt::RightButton);
    QCOMPARE(press.size(), 0);
    QTest::mouseClick(&w, Qt::LeftButton);
    QCOMPARE(press.size(), 1);
    QTest::mouseDClick(&w, Qt::LeftButton);
    QCOMPARE(dbl.size(), 1);
}

void TstMpvWidget::headerArrayToMap()
{
    const QJsonArray a{QJsonObject{{"key", "K"}, {"value", "1"}}, QJsonValue(3),
                       QJsonObject{{"key", "A"}, {"value", "x"}},
                       QJsonObject{{"key", "K"}, {"value", "2"}}};
    const QMap<QString, QString> m = MpvWidget::jsonArrayToMap(a);
    QCOMPARE(m.size(), 2);
    QCOMPARE(m.value(QStringLiteral("K")), QStringLiteral("2"));
    QCOMPARE(m.value(QStringLiteral("A")), QStringLiteral("x"));
    QVERIFY(MpvWidget::jsonArrayToMap(QJsonArray()).isEmpty());
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    // No sound device under Xvfb; keep playback paced like a real one.
    qputenv("QUENLORA_MPV_TEST_OUTPUT", "audio-null");
    TstMpvWidget tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_mpvwidget.moc"
