// The API client against the local stand-in service: the episode lists.

#include "requestcommonfixture.h"

class TestRequestCommonPlaylists : public RequestCommonFixture
{
    Q_OBJECT

private slots:
    void playlistsServed();
    void playlistReplies_data();
    void playlistReplies();
    void playlistItemFields_data();
    void playlistItemFields();
};

void TestRequestCommonPlaylists::playlistsServed()
{
    RequestCommon client;
    QSignalSpy all(&client, &RequestCommon::signal_get_playlist_all);
    QSignalSpy like(&client, &RequestCommon::signal_get_playlist_like);
    QSignalSpy three(&client, &RequestCommon::signal_get_playlist_three);
    client.get_playlist_all(Token, Uid, "1003", Path);
    client.get_playlist_like(Token, Uid, "1003", Path);
    client.get_playlist_three(Token, Uid, "m-1", Path);
    // All three requests are in flight at once. The wait runs the event loop until every spy holds
    // exactly one emission, giving up after 15000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(all.size() == 1 && like.size() == 1 && three.size() == 1, 15000);

    // Signal arguments are, in order, the fid that was asked for (echoed back, not read from the
    // reply), the path, and the item list.
    QCOMPARE(all.first().at(0).toString(), QStringLiteral("1003"));
    QCOMPARE(all.first().at(1).toString(), Path);
    const auto allItems = all.first().at(2).value<QList<PlaylistItem>>();
    QCOMPARE(allItems.size(), 25); // folders dropped
    QCOMPARE(allItems.first().fid, QStringLiteral("1001"));
    QCOMPARE(allItems.first().filename, QStringLiteral("Episode 01.mp4"));
    QCOMPARE(allItems.first().filesize, qint64(1048576));
    QCOMPARE(allItems.first().path, Path);
    // The flag string has one digit per item, '1' where is_current is set. Only the third item's
    // fid equals the requested "1003", so the 25-character string has a single '1' at index 2.
    QCOMPARE(currentFlagsOf(allItems), QStringLiteral("0010000000000000000000000"));
    QVERIFY(logged("Parsed 25 playlist items"));

    const auto likeItems = like.first().at(2).value<QList<PlaylistItem>>();
    // Of the like listing, only the single item "2001" is returned.
    QCOMPARE(fidsOf(likeItems), QStringList{"2001"});
    QVERIFY(logged("get_playlist_like: Found 1 regular files"));

    const auto threeItems = three.first().at(2).value<QList<PlaylistItem>>();
    // Asked for "m-1", the three listing yields 24 episodes, and the first of them is flagged as
    // current.
    QCOMPARE(threeItems.size(), 24);
    QVERIFY(threeItems.first().is_current);
    QCOMPARE(threeItems.first().filename, QStringLiteral("第01集.mp4"));
    QVERIFY(logged("get_playlist_three: Found 24"));
}

void TestRequestCommonPlaylists::playlistReplies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("fid");
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<QStringList>("fids");
    QTest::addColumn<QString>("current");

    const QByteArray ok = R"({"code":"SUCCESS",)";
    // An empty files array still emits an empty list on every endpoint.
    for (const char *name : {"playlist_all", "playlist_like", "playlist_three"})
        QTest::newRow(qPrintable(QString(name) + ", empty files")) << name << ok + R"("files":[]})" << Fid << true << QStringList() << "";
    // With files missing or not an array, playlist_all emits nothing. The like and three rows
    // below emit an empty list for a missing files field instead.
    QTest::newRow("all, no files") << "playlist_all" << QByteArray(R"({"code":"SUCCESS"})") << Fid << false << QStringList() << "";
    QTest::newRow("all, files not an array") << "playlist_all" << ok + R"("files":{"fid":"1"}})" << Fid << false << QStringList() << "";
    QTest::newRow("like, no files") << "playlist_like" << QByteArray(R"({"code":"SUCCESS"})") << Fid << true << QStringList() << "";
    QTest::newRow("three, no files") << "playlist_three" << QByteArray(R"({"code":"SUCCESS"})") << Fid << true << QStringList() << "";
    // filetype is matched exactly, so "Regular" is dropped and only "2" is kept. Its flag is "0"
    // because the default Fid differs.
    QTest::newRow("all, type is case-sensitive")
        << "playlist_all" << ok + R"("files":[{"fid":"1","filetype":"Regular"},{"fid":"2","filetype":"regular"}]})"
        << Fid << true << QStringList{"2"} << "0";
    // The entries 3 and null are skipped without breaking the order, so "b" comes before "a".
    // Asking for "a" flags only the second item, giving "01".
    QTest::newRow("all, non-objects skipped, order kept")
        << "playlist_all" << ok + R"("files":[3,{"fid":"b","filetype":"regular"},null,{"fid":"a","filetype":"regular"}]})"
        << "a" << true << QStringList{"b", "a"} << "01";
    // playlist_like stops at the first entry whose type is regular. The magnet before it and the
    // second regular file are both left out.
    QTest::newRow("like, first regular only")
        << "playlist_like"
        << ok + R"("files":[{"fid":"m","filetype":"magnet"},{"fid":"r1","filetype":"regular"},{"fid":"r2","filetype":"regular"}]})"
        << Fid << true << QStringList{"r1"} << "0";
    // playlist_three returns no regular entries, so a list made only of them comes back empty.
    QTest::newRow("three, regular files are not episodes")
        << "playlist_three" << ok + R"("files":[{"fid":"r1","filetype":"regular"},{"fid":"r2","filetype":"regular"}]})"
        << Fid << true << QStringList() << "";
    // Duplicates are kept and every matching entry is flagged. For x, y, x with fid "x" that gives
    // "101".
    QTest::newRow("all, two entries current")
        << "playlist_all"
        << ok + R"("files":[{"fid":"x","filetype":"regular"},{"fid":"y","filetype":"regular"},{"fid":"x","filetype":"regular"}]})"
        << "x" << true << QStringList{"x", "y", "x"} << "101";
    // A missing fid reads as "" and 5.5 reads as "0". Asking for "" therefore flags only the first
    // entry, giving "100".
    QTest::newRow("all, empty fid matches a missing fid only")
        << "playlist_all" << ok + R"("files":[{"filetype":"regular"},{"fid":"y","filetype":"regular"},{"fid":5.5,"filetype":"regular"}]})"
        << "" << true << QStringList{"", "y", "0"} << "100";
}

void TestRequestCommonPlaylists::playlistReplies()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, reply);
    QFETCH(QString, fid);
    QFETCH(bool, emitted);
    QFETCH(QStringList, fids);
    QFETCH(QString, current);

    const Endpoint ep = endpoint(name);
    QVERIFY(m_standin.setScenario(ep.requestType, QJsonObject{{"reply", parseObject(reply)}}));
    RequestCommon client;
    QSignalSpy spy(&client, ep.signal);
    // Any name other than the first two goes to get_playlist_three.
    if (name == "playlist_all")
        client.get_playlist_all(Token, Uid, fid, Path);
    else if (name == "playlist_like")
        client.get_playlist_like(Token, Uid, fid, Path);
    else
        client.get_playlist_three(Token, Uid, fid, Path);
    const QString label = name == "playlist_all" ? "get_playlist_all" : name == "playlist_like" ? "get_playlist_like" : "get_playlist_three";
    // The emission count is taken straight after the handler's Response log line, with no further
    // wait. That lets rows expecting no signal tell a missing emission from a late one.
    QVERIFY(waitForLog(label + " Response:"));
    QCOMPARE(spy.size(), emitted ? 1 : 0);
    if (!emitted)
        return;
    QCOMPARE(spy.first().at(0).toString(), fid);
    QCOMPARE(spy.first().at(1).toString(), Path);
    const auto items = spy.first().at(2).value<QList<PlaylistItem>>();
    QCOMPARE(fidsOf(items), fids);
    QCOMPARE(currentFlagsOf(items), current);
}

void TestRequestCommonPlaylists::playlistItemFields_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("fid");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<qint64>("filesize");
    QTest::addColumn<QString>("path");

    // A numeric text fid keeps its leading zeros, and filesize given as text is parsed into a
    // number.
    QTest::newRow("all texts") << QByteArray(R"({"fid":"0042","filename":"a.mp4","filesize":"1048576","path":"/p"})")
                               << "0042" << "a.mp4" << qint64(1048576) << "/p";
    // A numeric fid becomes decimal text. A size above 32 bits, 5000000000, survives intact as
    // qint64.
    QTest::newRow("numeric fid") << QByteArray(R"({"fid":1234,"filesize":5000000000})") << "1234" << "" << qint64(5000000000) << "";
    // A negative whole number keeps its sign. An absent filesize reads as 0.
    QTest::newRow("negative fid") << QByteArray(R"({"fid":-5})") << "-5" << "" << qint64(0) << "";
    // Only whole numbers that fit a signed 32-bit int convert. Both 12.5 and 2147483648 (one past
    // the int maximum) read as "0".
    QTest::newRow("fractional fid") << QByteArray(R"({"fid":12.5})") << "0" << "" << qint64(0) << "";
    QTest::newRow("fid beyond 32 bits") << QByteArray(R"({"fid":2147483648})") << "0" << "" << qint64(0) << "";
    // A bool fid, a numeric filename and an array path each read as empty text.
    QTest::newRow("fid of another type") << QByteArray(R"({"fid":true,"filename":7,"path":[]})") << "" << "" << qint64(0) << "";
    QTest::newRow("size not a number") << QByteArray(R"({"filesize":"abc"})") << "" << "" << qint64(0) << "";
    QTest::newRow("size of another type") << QByteArray(R"({"filesize":null})") << "" << "" << qint64(0) << "";
}

void TestRequestCommonPlaylists::playlistItemFields()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, fid);
    QFETCH(QString, filename);
    QFETCH(qint64, filesize);
    QFETCH(QString, path);
    // The parser is called directly, with no network. The expected fid is passed as the current
    // fid, so every row checks that is_current compares against the converted text: 12.5 becomes
    // "0" and equals "0".
    const PlaylistItem item = ReplyFields::playlistItemFromEntry(parseObject(entry), fid);
    QCOMPARE(item.fid, fid);
    QCOMPARE(item.filename, filename);
    QCOMPARE(item.filesize, filesize);
    QCOMPARE(item.path, path);
    QVERIFY(item.is_current);
}

QTEST_GUILESS_MAIN(TestRequestCommonPlaylists)
#include "tst_requestcommon_playlists.moc"
