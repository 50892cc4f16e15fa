// CustomProtocol: opening, closing and withdrawing the protocol while libmpv's
// thread is inside it.

#include "customprotocolfixture.h"

class TstCustomProtocolLifecycle : public CustomProtocolFixture
{
    Q_OBJECT

private slots:
    void finishRacingOpen();
    void cancelWhileReadWaits();
    void closeWhileReadWaits_data();
    void closeWhileReadWaits();
    void reopenAfterClose();
};

namespace {
// Holds libmpv's thread inside open_fn, at its log line after the prefix is
// taken, until the test lets it go.
std::atomic<bool> s_holdOpen{false};
std::atomic<bool> s_openHeld{false};
QtMessageHandler s_previousHandler = nullptr;

void holdingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (s_holdOpen && message.contains(QLatin1String("open_fn - processed uriString"))) {
        s_openHeld = true;
        while (s_holdOpen)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}
} // namespace

void TstCustomProtocolLifecycle::finishRacingOpen()
{
    // The player withdraws the protocol while libmpv is inside open_fn: the
    // open fails, or the read that follows fails at once; it never waits
    // for a request that nobody makes.
    CustomProtocol cp(QUrl(url(false)), {}, false, 0, QStringLiteral("success14"));
    s_previousHandler = qInstallMessageHandler(holdingHandler);
    s_openHeld = false;
    s_holdOpen = true;
    std::atomic<bool> done{false};
    int opened = 1;
    int64_t answer = 1;
    Stream s;
    std::thread t([&] {
        opened = s.open(&cp, url(false));
        if (opened == 0) {
            char buf[16];
            answer = s.read(buf, sizeof buf);
        }
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(s_openHeld, 20000);
    cp.finish();
    s_holdOpen = false;
    QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired())
        QTest::qWait(5);
    const bool answered = done;
    if (!answered)
        CustomProtocol::close_fn(&cp); // lets the thread end
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    t.join();
    qInstallMessageHandler(s_previousHandler);
    QVERIFY2(answered, "the read waits on a finished stream");
    QVERIFY(opened != 0 || answer == -1);
}

void TstCustomProtocolLifecycle::cancelWhileReadWaits()
{
    // libmpv gives up on a stream (a stop, a new file) by calling the cancel
    // callback from another thread while a read waits on a silent server.
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), QJsonObject{{"stall", true}}));
    CustomProtocol cp(QUrl(url(false)), {}, false, 0, QStringLiteral("success15"));
    WaitingRead r;
    r.start(cp, url(false));
    QTRY_VERIFY_WITH_TIMEOUT(r.reading && mediaRequests() == 1, 20000);
    QTest::qWait(50);
    QVERIFY(!r.done);
    QVERIFY(r.s.info.cancel_fn);
    std::thread([&] { r.s.info.cancel_fn(r.s.info.cookie); }).join();
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
    r.thread.join();
    QCOMPARE(r.answer, int64_t(-1));
    // A seek on the cancelled stream fails too; libmpv closes it then.
    int64_t seekAnswer = 0;
    onMpvThread([&] {
        seekAnswer = r.s.seek(5);
        r.s.close();
    });
    QCOMPARE(seekAnswer, int64_t(-1));
    QVERIFY(cp.wasOpenedAndClosed());
}

void TstCustomProtocolLifecycle::closeWhileReadWaits_data()
{
    QTest::addColumn<bool>("byFinish");
    QTest::newRow("close_fn") << false;
    QTest::newRow("finish") << true;
}

void TstCustomProtocolLifecycle::closeWhileReadWaits()
{
    QFETCH(bool, byFinish);
    QVERIFY(m_standin.setScenario(QStringLiteral("media"), QJsonObject{{"stall", true}}));
    CustomProtocol cp(QUrl(url(false)), {}, false, 0, QStringLiteral("success7"));
    WaitingRead r;
    r.start(cp, url(false));
    QTRY_VERIFY_WITH_TIMEOUT(r.reading && mediaRequests() == 1, 20000);
    if (byFinish)
        cp.finish();
    else
        CustomProtocol::close_fn(r.s.info.cookie);
    QTRY_VERIFY_WITH_TIMEOUT(r.done, 60000);
    r.thread.join();
    QCOMPARE(r.answer, int64_t(-1));
    QVERIFY(byFinish ? !cp.wasOpenedAndClosed() : cp.wasOpenedAndClosed());
    QTest::qWait(20); // the reply is released on this thread
}

void TstCustomProtocolLifecycle::reopenAfterClose()
{
    // libmpv may open a stream again after closing it; the close's clean-up
    // of the old request must not take the new one with it.
    CustomProtocol cp(QUrl(url(true)), {}, true, 0, QStringLiteral("success10"));
    QByteArray first, second;
    int64_t last = 0;
    onMpvThread([&] {
        Stream s;
        s.open(&cp, url(true));
        first = s.readUpTo(5000, &last);
        s.close();
        Stream again;
        again.open(&cp, url(true));
        second = again.readUpTo(m_data.size() + 1, &last);
        again.close();
    });
    QCOMPARE(first, m_data.left(5000));
    QCOMPARE(last, int64_t(0));
    QVERIFY(second == m_data);
    QVERIFY(cp.wasOpenedAndClosed());
}

QTEST_GUILESS_MAIN(TstCustomProtocolLifecycle)
#include "tst_customprotocol_lifecycle.moc"
