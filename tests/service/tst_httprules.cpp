// The HTTP rules the stream protocol and the download transfer share: the
// service's header text, sendable headers, failures and answers worth asking
// again, Retry-After, and the bounded numbers of Content-Length and
// Content-Range.

#include "httprules.h"
#include "serveraway.h"

#include <QtTest>

using HeaderMap = QMap<QString, QString>;

// Each test pairs a _data table with a function that reads one row; most rows give an input and
// the exact result that HttpRules or ServerAway must return.
class TestHttpRules : public QObject
{
    Q_OBJECT

private slots:
    void headersFromJson_data();
    void headersFromJson();
    void sendableHeader_data();
    void sendableHeader();
    void worthAskingAgain_data();
    void worthAskingAgain();
    void identityEncoding_data();
    void identityEncoding();
    void contentRange_data();
    void contentRange();
    void statusWorthAskingAgain_data();
    void statusWorthAskingAgain();
    void retryAfter_data();
    void retryAfter();
    void contentLength_data();
    void contentLength();
    void anotherVersion_data();
    void anotherVersion();
    void awayPauses_data();
    void awayPauses();
    void awayGivesUp();
    void awayCountsFromTheLastByte();
};

// The warning column holds the qWarning text the parser must print for that row, empty when it
// must print none; an empty array has its own warning, while an object, empty text and plain text
// share the format warning.
void TestHttpRules::headersFromJson_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<HeaderMap>("expected");
    QTest::addColumn<QString>("warning");
    QTest::newRow("two headers") << QStringLiteral(R"([{"key":"Referer","value":"r"},{"key":"X-A","value":"1, 2"}])")
                                 << HeaderMap{{"Referer", "r"}, {"X-A", "1, 2"}} << QString();
    // Entries are read in order, so a repeated key keeps its last value, and numbers or strings in
    // the array are passed over.
    QTest::newRow("later key wins, non-objects skipped")
        << QStringLiteral(R"([{"key":"Referer","value":"r"},5,"x",{"key":"Referer","value":"s"}])")
        << HeaderMap{{"Referer", "s"}} << QString();
    // A missing member reads as an empty string, so an entry without a key still lands in the map
    // under the empty name.
    QTest::newRow("missing members are empty") << QStringLiteral(R"([{"key":"X"},{"value":"v"}])")
                                               << HeaderMap{{"X", ""}, {"", "v"}} << QString();
    QTest::newRow("line breaks are kept for the sender to judge")
        << QStringLiteral(R"([{"key":"B","value":"x\r\nC: y"}])") << HeaderMap{{"B", "x\r\nC: y"}} << QString();
    QTest::newRow("empty array") << QStringLiteral("[]") << HeaderMap{} << QStringLiteral("Input JSON array is null.");
    QTest::newRow("object, not array") << QStringLiteral(R"({"key":"Referer","value":"r"})") << HeaderMap{}
                                       << QStringLiteral("Invalid JSON array format.");
    QTest::newRow("empty text") << QString() << HeaderMap{} << QStringLiteral("Invalid JSON array format.");
    QTest::newRow("not JSON") << QStringLiteral("Referer: r") << HeaderMap{}
                              << QStringLiteral("Invalid JSON array format.");
}

void TestHttpRules::headersFromJson()
{
    QFETCH(QString, text);
    QFETCH(HeaderMap, expected);
    QFETCH(QString, warning);
    // The expected warning is required as well as allowed: QtTest fails the row if an ignored
    // message never arrives.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(HttpRules::headersFromJson(text), expected);
    // Only text that parses as an array is also fed to headersFromArray, which must give the same
    // map and warning; the object and non-JSON rows have no array to pass.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isArray()) {
        // ignoreMessage consumes one occurrence, so the second parser call needs it armed again.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QCOMPARE(HttpRules::headersFromArray(doc.array()), expected);
    }
}

// forges is true for any CR or LF in name or value, alone or paired; sendable is false for those
// rows and also for an empty name, which forges nothing but cannot be sent.
void TestHttpRules::sendableHeader_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("forges");
    QTest::addColumn<bool>("sendable");
    QTest::newRow("plain") << "Referer" << "http://a/b?c=1, 2" << false << true;
    QTest::newRow("empty value") << "X-Empty" << "" << false << true;
    QTest::newRow("non-ASCII value") << "X-Name" << QStringLiteral("视频") << false << true;
    QTest::newRow("CR LF in value") << "B" << "x\r\nC: y" << true << false;
    QTest::newRow("LF alone in value") << "B" << "x\nC: y" << true << false;
    QTest::newRow("CR alone in value") << "B" << "x\rC: y" << true << false;
    QTest::newRow("LF in name") << "A\nB" << "v" << true << false;
    QTest::newRow("CR in name") << "A\rB" << "v" << true << false;
    QTest::newRow("empty name") << "" << "v" << false << false;
}

void TestHttpRules::sendableHeader()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, forges);
    QFETCH(bool, sendable);
    QCOMPARE(HttpRules::forgesHeaderLines(name, value), forges);
    QCOMPARE(HttpRules::isSendableHeader(name, value), sendable);
}

// Each error is checked on a fresh ServerAway and again after answered(); the failed name look-up
// is the only row whose answer changes between the two.
void TestHttpRules::worthAskingAgain_data()
{
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<bool>("again");       // on a first request to the host
    QTest::addColumn<bool>("afterAnswer"); // once the host has answered in this stream or transfer
    // The connection failed: the bytes that came are sound.
    QTest::newRow("closed by the server") << QNetworkReply::RemoteHostClosedError << true << true;
    QTest::newRow("time-out") << QNetworkReply::TimeoutError << true << true;
    QTest::newRow("temporary failure") << QNetworkReply::TemporaryNetworkFailureError << true << true;
    QTest::newRow("session failed") << QNetworkReply::NetworkSessionFailedError << true << true;
    QTest::newRow("unknown network error") << QNetworkReply::UnknownNetworkError << true << true;
    QTest::newRow("refused (a server coming back)") << QNetworkReply::ConnectionRefusedError << true << true;
    QTest::newRow("proxy closed") << QNetworkReply::ProxyConnectionClosedError << true << true;
    QTest::newRow("proxy time-out") << QNetworkReply::ProxyTimeoutError << true << true;
    QTest::newRow("protocol failure") << QNetworkReply::ProtocolFailure << true << true;
    // Answers, or failures that asking again does not mend.
    QTest::newRow("no error") << QNetworkReply::NoError << false << false;
    QTest::newRow("cancelled") << QNetworkReply::OperationCanceledError << false << false;
    // A failed look-up: a first request to a name that does not resolve
    // fails at once; a host that answered before is a resolver away.
    QTest::newRow("unknown host") << QNetworkReply::HostNotFoundError << false << true;
    QTest::newRow("TLS handshake") << QNetworkReply::SslHandshakeFailedError << false << false;
    QTest::newRow("404") << QNetworkReply::ContentNotFoundError << false << false;
    QTest::newRow("403") << QNetworkReply::ContentAccessDenied << false << false;
    QTest::newRow("400") << QNetworkReply::ProtocolInvalidOperationError << false << false;
    QTest::newRow("unknown content error") << QNetworkReply::UnknownContentError << false << false;
    QTest::newRow("500") << QNetworkReply::InternalServerError << false << false;
    QTest::newRow("503") << QNetworkReply::ServiceUnavailableError << false << false;
    QTest::newRow("proxy refused") << QNetworkReply::ProxyConnectionRefusedError << false << false;
    QTest::newRow("too many redirects") << QNetworkReply::TooManyRedirectsError << false << false;
}

void TestHttpRules::worthAskingAgain()
{
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(bool, again);
    QFETCH(bool, afterAnswer);
    ServerAway away;
    QCOMPARE(away.isWorthAskingAgain(error), again);
    // answered() records that the host has replied in this stream or transfer, which makes a
    // failed look-up worth asking again.
    away.answered();
    QCOMPARE(away.isWorthAskingAgain(error), afterAnswer);
    // A new transfer knows nothing of the host.
    away.reset();
    QCOMPARE(away.isWorthAskingAgain(error), again);
}

// An absent header counts as identity; the value is trimmed and compared without regard to case,
// and a list naming any other coding is not identity even when identity is in it.
void TestHttpRules::identityEncoding_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("identity");
    QTest::newRow("none") << QByteArray() << true;
    QTest::newRow("identity") << QByteArray("identity") << true;
    QTest::newRow("any case, spaces") << QByteArray(" Identity ") << true;
    QTest::newRow("gzip") << QByteArray("gzip") << false;
    QTest::newRow("br") << QByteArray("br") << false;
    QTest::newRow("gzip, identity") << QByteArray("gzip, identity") << false;
}

void TestHttpRules::identityEncoding()
{
    QFETCH(QByteArray, value);
    QTEST(HttpRules::isIdentityEncoding(value), "identity");
}

void TestHttpRules::contentRange_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("total");
    QTest::newRow("plain") << QByteArray("bytes 1000-4999/5000") << true << qint64(1000) << qint64(4999)
                           << qint64(5000);
    // last is inclusive, so 0-0/1 is one byte, and total must be above last.
    QTest::newRow("one byte") << QByteArray("bytes 0-0/1") << true << qint64(0) << qint64(0) << qint64(1);
    QTest::newRow("beyond 32 bits") << QByteArray("bytes 5000000000-5999999999/6000000000") << true
                                    << qint64(5000000000) << qint64(5999999999) << qint64(6000000000);
    QTest::newRow("unknown total") << QByteArray("bytes 0-9/*") << true << qint64(0) << qint64(9) << qint64(-1);
    QTest::newRow("unsatisfiable") << QByteArray("bytes */5000") << true << qint64(-1) << qint64(-1)
                                   << qint64(5000);
    QTest::newRow("unsatisfiable, empty file") << QByteArray("bytes */0") << true << qint64(-1) << qint64(-1)
                                               << qint64(0);
    // The unit is matched in any case and must be followed by a space; spaces around the whole
    // value are allowed.
    QTest::newRow("unit in capitals, spaces around") << QByteArray("  Bytes  10-19/20 ") << true << qint64(10)
                                                     << qint64(19) << qint64(20);
    // Nothing is taken from a value that is not of the form.
    QTest::newRow("empty") << QByteArray() << false << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("garbage") << QByteArray("items 1-2/3") << false << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("no unit") << QByteArray("0-9/10") << false << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("unit glued on") << QByteArray("bytes0-9/10") << false << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("request form") << QByteArray("bytes=0-9/10") << false << qint64(-1) << qint64(-1)
                                  << qint64(-1);
    QTest::newRow("trailing text") << QByteArray("bytes 0-9/10x") << false << qint64(-1) << qint64(-1)
                                   << qint64(-1);
    QTest::newRow("leading text") << QByteArray("xbytes 0-9/10") << false << qint64(-1) << qint64(-1)
                                  << qint64(-1);
    QTest::newRow("last before first") << QByteArray("bytes 9-0/10") << false << qint64(-1) << qint64(-1)
                                       << qint64(-1);
    // total must exceed last: '0-9/9' claims ten bytes of a nine-byte file and is refused.
    QTest::newRow("total not above last") << QByteArray("bytes 0-9/9") << false << qint64(-1) << qint64(-1)
                                          << qint64(-1);
    QTest::newRow("nothing known") << QByteArray("bytes */*") << false << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("open range") << QByteArray("bytes 0-/10") << false << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("negative") << QByteArray("bytes -5-9/10") << false << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("no total") << QByteArray("bytes 0-9") << false << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("beyond 64 bits") << QByteArray("bytes 0-9/99999999999999999999") << false << qint64(-1)
                                    << qint64(-1) << qint64(-1);
    // A server number no file reaches is not computed with (last - first + 1
    // of this one overflows).
    QTest::newRow("last at the 64-bit limit") << QByteArray("bytes 0-9223372036854775807/*") << false << qint64(-1)
                                              << qint64(-1) << qint64(-1);
    QTest::newRow("total beyond 2^53") << QByteArray("bytes 0-9/9007199254740993") << false << qint64(-1)
                                       << qint64(-1) << qint64(-1);
    QTest::newRow("first beyond 2^53") << QByteArray("bytes 9007199254740993-9007199254740999/*") << false
                                       << qint64(-1) << qint64(-1) << qint64(-1);
    // 2^53 itself is accepted, while 9007199254740993, one above it, is refused as first and as
    // total alike; Content-Length below keeps the same bound.
    QTest::newRow("total at 2^53") << QByteArray("bytes 0-9/9007199254740992") << true << qint64(0) << qint64(9)
                                   << qint64(9007199254740992);
}

void TestHttpRules::contentRange()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, total);
    // parseContentRange returns all four fields together, and every row checks each of them, so a
    // refused value must leave first, last and total at -1 as well.
    const HttpRules::ContentRange range = HttpRules::parseContentRange(text);
    QCOMPARE(range.valid, valid);
    QCOMPARE(range.first, first);
    QCOMPARE(range.last, last);
    QCOMPARE(range.total, total);
}

// Among these rows only 429, 500, 502, 503 and 504 are asked again, and 501 is refused like the
// 4xx codes. This status rule is separate from the QNetworkReply table above, where the errors for
// 500 and 503 are not worth asking again.
void TestHttpRules::statusWorthAskingAgain_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("again");
    QTest::newRow("too many requests") << 429 << true;
    QTest::newRow("internal error") << 500 << true;
    QTest::newRow("bad gateway") << 502 << true;
    QTest::newRow("unavailable") << 503 << true;
    QTest::newRow("gateway time-out") << 504 << true;
    QTest::newRow("not implemented") << 501 << false;
    QTest::newRow("forbidden") << 403 << false;
    QTest::newRow("not found") << 404 << false;
    QTest::newRow("gone") << 410 << false;
    QTest::newRow("range not satisfiable") << 416 << false;
    QTest::newRow("ok") << 200 << false;
}

void TestHttpRules::statusWorthAskingAgain()
{
    QFETCH(int, status);
    QFETCH(bool, again);
    QCOMPARE(HttpRules::isStatusWorthAskingAgain(status), again);
}

// The result is in milliseconds, -1 when the value is neither a whole number of seconds nor a
// date; a number too large for the type gives -1 rather than being clipped.
void TestHttpRules::retryAfter_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("absent") << QByteArray() << qint64(-1);
    QTest::newRow("seconds") << QByteArray("1") << qint64(1000);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    QTest::newRow("spaces around") << QByteArray(" 3 ") << qint64(3000);
    // Read as it stands: how much of it is honoured is ServerAway's rule.
    QTest::newRow("a day") << QByteArray("86400") << qint64(86400000);
    QTest::newRow("huge") << QByteArray("99999999999999999999") << qint64(-1);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1);
    // Dates count from the fixed now below: five seconds ahead gives 5000, a moment already past
    // gives 0 rather than a negative wait, and a day ahead gives 86400000 uncapped.
    QTest::newRow("date ahead") << QByteArray("Sun, 13 Dec 2026 12:00:05 GMT") << qint64(5000);
    QTest::newRow("date past") << QByteArray("Sun, 13 Dec 2026 11:59:00 GMT") << qint64(0);
    QTest::newRow("date far ahead") << QByteArray("Mon, 14 Dec 2026 12:00:00 GMT") << qint64(86400000);
    QTest::newRow("garbage") << QByteArray("soon") << qint64(-1);
}

void TestHttpRules::retryAfter()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, ms);
    // now is passed in rather than read from the clock, so the date rows give the same result on
    // every run.
    const QDateTime now(QDate(2026, 12, 13), QTime(12, 0), QTimeZone::utc());
    QCOMPARE(HttpRules::retryAfterMs(value, now), ms);
}

// length is -1 whenever the value is not a plain unsigned decimal; beyond singles out a real
// number too large for any file, so '-1', '+10' and '10, 10' are -1 without being beyond.
void TestHttpRules::contentLength_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("beyond"); // a number, but no file is that long
    QTest::newRow("absent") << QByteArray() << qint64(-1) << false;
    QTest::newRow("zero") << QByteArray("0") << qint64(0) << false;
    QTest::newRow("plain") << QByteArray("8045383") << qint64(8045383) << false;
    QTest::newRow("spaces around") << QByteArray(" 10 ") << qint64(10) << false;
    // The bound is 2^53: 9007199254740992 is a length, and one more is beyond, as are 2^63-1, 2^63
    // and a 20-digit value.
    QTest::newRow("at 2^53") << QByteArray("9007199254740992") << qint64(9007199254740992) << false;
    QTest::newRow("beyond 2^53") << QByteArray("9007199254740993") << qint64(-1) << true;
    QTest::newRow("64-bit limit") << QByteArray("9223372036854775807") << qint64(-1) << true;
    QTest::newRow("beyond 64 bits") << QByteArray("99999999999999999999") << qint64(-1) << true;
    QTest::newRow("2^63") << QByteArray("9223372036854775808") << qint64(-1) << true;
    // Leading zeros do not count against the bound: 21 digits here still give 10.
    QTest::newRow("leading zeros") << QByteArray("000000000000000000010") << qint64(10) << false;
    QTest::newRow("negative") << QByteArray("-1") << qint64(-1) << false;
    QTest::newRow("sign") << QByteArray("+10") << qint64(-1) << false;
    QTest::newRow("two values") << QByteArray("10, 10") << qint64(-1) << false;
    QTest::newRow("text") << QByteArray("ten") << qint64(-1) << false;
}

void TestHttpRules::contentLength()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, length);
    QFETCH(bool, beyond);
    // Both functions read the same text; the values flagged as beyond any file are the ones
    // parseContentLength refuses with -1 even though they are numbers.
    QCOMPARE(HttpRules::parseContentLength(value), length);
    QCOMPARE(HttpRules::isLengthBeyondAnyFile(value), beyond);
}

// Tags decide whenever both sides give one, with weak and strong forms of one tag counted equal;
// when either side lacks a tag the dates decide, and an empty date on either side then names no
// other version.
void TestHttpRules::anotherVersion_data()
{
    QTest::addColumn<QString>("etag");
    QTest::addColumn<QString>("modified");
    QTest::addColumn<QString>("otherEtag");
    QTest::addColumn<QString>("otherModified");
    QTest::addColumn<bool>("another");
    const QString t1 = "Sun, 13 Dec 2026 12:00:00 GMT", t2 = "Sun, 13 Dec 2026 12:00:01 GMT";
    QTest::newRow("same strong tag") << "\"a\"" << t1 << "\"a\"" << t2 << false;
    QTest::newRow("other tag") << "\"a\"" << t1 << "\"b\"" << t1 << true;
    // A server dating its answers "now": the tag holds the version.
    QTest::newRow("weak tag, date moving") << "W/\"a\"" << t1 << "W/\"a\"" << t2 << false;
    QTest::newRow("weak and strong form of one tag") << "W/\"a\"" << t1 << "\"a\"" << t1 << false;
    QTest::newRow("no tags, same date") << "" << t1 << "" << t1 << false;
    QTest::newRow("no tags, other date") << "" << t1 << "" << t2 << true;
    QTest::newRow("tag left out, other date") << "\"a\"" << t1 << "" << t2 << true;
    QTest::newRow("nothing to compare") << "\"a\"" << "" << "" << t1 << false;
}

void TestHttpRules::anotherVersion()
{
    QFETCH(QString, etag);
    QFETCH(QString, modified);
    QFETCH(QString, otherEtag);
    QFETCH(QString, otherModified);
    QFETCH(bool, another);
    QCOMPARE(HttpRules::namesAnotherVersion(etag, modified, otherEtag, otherModified), another);
}

void TestHttpRules::awayPauses_data()
{
    // The waits before each ask in a run of failures; -1 in `retryAfter`:
    // the server named none. A new byte (`progress` before the failure)
    // ends the run.
    QTest::addColumn<QList<qint64>>("retryAfter");
    QTest::addColumn<QList<bool>>("progress");
    QTest::addColumn<QList<qint64>>("waits");
    const QList<qint64> none(8, -1);
    // The default pauses are 0, 200, 500, 1000, 2000 and 4000 ms, and every later failure of the
    // run waits the last of them again.
    QTest::newRow("growing pauses, the last repeats")
        << none << QList<bool>(8, false) << QList<qint64>{0, 200, 500, 1000, 2000, 4000, 4000, 4000};
    // A byte arrives before the third failure, so that failure starts the run again at 0 and the
    // fourth waits 200.
    QTest::newRow("a new byte starts the run over")
        << QList<qint64>{-1, -1, -1, -1} << QList<bool>{false, false, true, false} << QList<qint64>{0, 200, 0, 200};
    // Worked: the first two failures wait 3000 instead of their pauses of 0 and 200; the third has
    // Retry-After 0, below its own pause, so it waits 500, the third step, because the run went on
    // counting through the honoured waits.
    QTest::newRow("Retry-After above the pause is honoured")
        << QList<qint64>{3000, 3000, 0} << QList<bool>(3, false) << QList<qint64>{3000, 3000, 500};
    // Both 120000 and 30000 are cut to the 10000 cap.
    QTest::newRow("Retry-After honoured up to 10 s")
        << QList<qint64>{120000, 30000} << QList<bool>(2, false) << QList<qint64>{10000, 10000};
    QTest::newRow("Retry-After of a day honoured for 10 s")
        << QList<qint64>{86400000} << QList<bool>{false} << QList<qint64>{10000};
}

void TestHttpRules::awayPauses()
{
    QFETCH(QList<qint64>, retryAfter);
    QFETCH(QList<bool>, progress);
    QFETCH(QList<qint64>, waits);
    ServerAway away;
    QList<qint64> got;
    // Each step may report progress first, then a failure with that step's Retry-After; failed()
    // returns the wait before the next ask.
    for (int i = 0; i < waits.size(); ++i) {
        if (progress.at(i))
            away.progressed();
        got << away.failed(retryAfter.at(i));
    }
    QCOMPARE(got, waits);
}

void TestHttpRules::awayGivesUp()
{
    // The shipped rule: at least a minute without a byte, for the stream
    // and the transfer alike.
    QCOMPARE(ServerAway().limits().giveUpMs, 60000);
    QCOMPARE(ServerAway().limits().maxRetryAfterMs, 10000);

    // A custom rule: give up after 300 ms away, with a single pause of 5000.
    ServerAway::Limits limits;
    limits.giveUpMs = 300;
    limits.pausesMs = {5000};
    ServerAway away(limits);
    // The first failure of the run is asked again at once, even though the only pause in the rule
    // is 5000.
    QCOMPARE(away.failed(), qint64(0));
    // No pause of the rule runs past the give-up time: the last ask is made
    // then. A server's Retry-After is waited for whole all the same.
    QVERIFY(away.failed() <= 300);
    // A server's Retry-After of 2000 is returned whole although it passes the 300 ms give-up time.
    QCOMPARE(away.failed(2000), qint64(2000));
    QVERIFY(!away.expired());
    QTest::qSleep(350);
    // An ask still under way without a byte is given up now.
    QVERIFY(away.expired());
    // -1 from failed() means give up; givenUpText builds the message for it, keeping the failure's
    // own reason.
    QCOMPARE(away.failed(), qint64(-1));
    const QString text = away.givenUpText(QStringLiteral("connection refused"));
    QVERIFY2(text.contains(QLatin1String("stayed away")) && text.contains(QLatin1String("connection refused")),
             qPrintable(text));
    // A new byte ends the run: the server is back.
    away.progressed();
    QCOMPARE(away.failed(), qint64(0));

    // A count limit, where one is set, ends the run too.
    limits = ServerAway::Limits();
    // Default limits apart from a count of two asks; progressed() then starts a new run, so the
    // failure counted at the earlier check does not use up one of the two.
    limits.maxAttempts = 2;
    away.setLimits(limits);
    away.progressed();
    QCOMPARE(away.failed(), qint64(0));
    QCOMPARE(away.failed(), qint64(200));
    // Worked: two asks are allowed, at 0 and 200 from the default pauses, and the third failure
    // returns -1.
    QCOMPARE(away.failed(), qint64(-1));
}

void TestHttpRules::awayCountsFromTheLastByte()
{
    // A dead link is found by a stall time-out, long after its last byte:
    // the give-up time counts from that byte, not from the first failure.
    ServerAway::Limits limits;
    limits.giveUpMs = 1000;
    // awayMs counts from construction, which stands as the last byte for a new object.
    ServerAway away(limits);
    QTest::qSleep(500); // silent before the first failure is seen
    QCOMPARE(away.failed(), qint64(0));
    QVERIFY(away.awayMs() >= 500);
    // 500 plus 600 ms away passes the 1000 ms give-up time after only one reported failure.
    QTest::qSleep(600);
    QVERIFY(away.expired());
    QCOMPARE(away.failed(), qint64(-1));
    // The give-up text gives the time in seconds and must read 'for 1 s' here.
    QVERIFY2(away.givenUpText(QStringLiteral("x")).contains(QLatin1String("for 1 s")),
             qPrintable(away.givenUpText(QStringLiteral("x"))));

    // A byte, and a new start, count as the last byte.
    away.progressed();
    QCOMPARE(away.failed(), qint64(0));
    // After 1100 ms of silence reset() takes the present as the last byte, so the server is not
    // expired and failures start again at 0.
    QTest::qSleep(1100);
    away.reset();
    QCOMPARE(away.failed(), qint64(0));
    QVERIFY(!away.expired());
}

// The tests need no GUI application object.
QTEST_GUILESS_MAIN(TestHttpRules)
#include "tst_httprules.moc"
