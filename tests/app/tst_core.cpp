// Core as the page sees it, through a web channel with a test transport, and
// the per-user history rules with their storage.
#include "core.h"
#include "globals.h"
#include "historylist.h"

#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QWebChannel>
#include <QWebChannelAbstractTransport>
#include <QtTest>

namespace {

// The channel's side of a page: keeps every message the channel sends.
class RecordingTransport : public QWebChannelAbstractTransport
{
    Q_OBJECT
public:
    using QWebChannelAbstractTransport::QWebChannelAbstractTransport;
    // Records each outgoing message instead of delivering it. The helpers below find the channel's
    // answer by scanning this list for a matching id.
    void sendMessage(const QJsonObject &message) override { sent.append(message); }
    // Plays the page's part by emitting messageReceived as if the page had sent the message. The
    // helpers scan `sent` straight after this call, so they rely on the channel answering before
    // it returns.
    void receive(const QJsonObject &message) { emit messageReceived(message, this); }

    // Grows for the whole life of the transport; only pageReceivesSignals clears it. Because
    // invoke scans the whole list, each request needs its own id.
    QList<QJsonObject> sent;
};

// Message types of the web channel protocol (qwebchannel.js).
enum MessageType {
    // These numbers must match the protocol's own values. The channel reads and writes only these
    // integers, never names. Signal marks the messages a connected signal produces.
    Signal = 1,
    Init = 3,
    InvokeMethod = 6,
    ConnectToSignal = 7,
    SetProperty = 9,
    Response = 10,
};

// Builds a history array with ids "1", "2" and so on, counted over objects only. The sentinel
// "<not an object>" becomes the integer 42. For example, {"a", "<not an object>", "b"} gives [{id
// "1", url "a"}, 42, {id "2", url "b"}].
QJsonArray urlsToHistory(const QStringList &urls)
{
    QJsonArray history;
    int id = 0;
    for (const QString &url : urls) {
        if (url == "<not an object>")
            history.append(42);
        else
            history.append(QJsonObject{{"history_id", QString::number(++id)}, {"url", url}});
    }
    return history;
}

// Reverses urlsToHistory so that a comparison shows where any non-object sits. An object without
// "url" yields an empty string.
QStringList historyUrls(const QJsonArray &history)
{
    QStringList urls;
    for (const QJsonValue &value : history)
        urls << (value.isObject() ? value.toObject().value("url").toString() : QStringLiteral("<not an object>"));
    return urls;
}

// For example, numbered("u", 3) gives u0, u1, u2. The `after` columns are built from these lists
// with mid().
QStringList numbered(const QString &prefix, int count)
{
    QStringList urls;
    for (int i = 0; i < count; ++i)
        urls << prefix + QString::number(i);
    return urls;
}

// Reads the raw setting under "history_data_" plus the uid. fromJson on text that is missing,
// invalid or not an array gives an empty array here.
QJsonArray storedHistory(const QString &uid)
{
    QSettings settings(Settings_Organization, Settings_Application);
    return QJsonDocument::fromJson(settings.value("history_data_" + uid).toString().toUtf8()).array();
}

} // namespace

// Every test works on the same Core::instance(). init clears the settings store before each test
// function, so stored histories and the first-login flag start empty. Core state that is not in
// settings, such as `value`, is restored by the test that changes it.
class TestCore : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this before every test function and every data row.
    void init();

    void channelPublishesNamesAndValues();
    void pageCallsSlotsByName();
    void pageReceivesSignals();
    void pageWritesProperties();
    void isFirstLoginOncePerStore();

    void addItem_data();
    void addItem();
    void removeItem_data();
    void removeItem();
    void storedHistoryPerUser();
    void unreadableStoredHistory();
    void initializeStoresUnchanged();
    void firstInitializeKeepsEarlierVisits();
    void copiedTextNeverKept_data();
    void copiedTextNeverKept();
    void clipboardJumpInStoredHistory();

private:
    // Starts a channel with Core as "CoreId" and returns its description.
    QJsonObject initChannel(QWebChannel &channel, RecordingTransport &transport);
    // Returns -1 when the description has no method of that name.
    int methodIndex(const QJsonObject &description, const QString &name) const;
    // Returns Undefined when no Response carries the request's id.
    QJsonValue invoke(RecordingTransport &transport, int method, const QJsonArray &args);
    // Starts above 1 so that invoke's ids never collide with the Init request, which initChannel
    // always sends with id 1.
    int m_nextId = 100;
};

void TestCore::init()
{
    QSettings settings(Settings_Organization, Settings_Application);
    // clear() also drops the "isfirstlogin" and "isfirstinstall" values, not only the history
    // keys.
    settings.clear();
}

// Returns an empty object when no answer to the Init request arrives.
// channelPublishesNamesAndValues checks for that before reading any field.
QJsonObject TestCore::initChannel(QWebChannel &channel, RecordingTransport &transport)
{
    channel.registerObject("CoreId", Core::instance());
    channel.connectTo(&transport);
    // The Init answer's data maps each registered name to its description: signals, methods,
    // properties and enums.
    transport.receive(QJsonObject{{"type", Init}, {"id", 1}});
    // std::as_const keeps the range-for from detaching the list.
    for (const QJsonObject &message : std::as_const(transport.sent)) {
        if (message.value("type").toInt() == Response && message.value("id").toInt() == 1)
            return message.value("data").toObject().value("CoreId").toObject();
    }
    return {};
}

// "methods" holds [name, index] pairs, one by plain name and one by signature. Only the plain name
// matches here, and the first match wins.
int TestCore::methodIndex(const QJsonObject &description, const QString &name) const
{
    for (const QJsonValue &method : description.value("methods").toArray()) {
        if (method.toArray().at(0).toString() == name)
            return method.toArray().at(1).toInt();
    }
    return -1;
}

QJsonValue TestCore::invoke(RecordingTransport &transport, int method, const QJsonArray &args)
{
    // The pre-increment makes the first invoked id 101.
    const int id = ++m_nextId;
    transport.receive(QJsonObject{{"type", InvokeMethod}, {"object", "CoreId"}, {"method", method},
                                  {"args", args}, {"id", id}});
    for (const QJsonObject &message : std::as_const(transport.sent)) {
        if (message.value("type").toInt() == Response && message.value("id").toInt() == id)
            return message.value("data");
    }
    return QJsonValue::Undefined;
}

void TestCore::channelPublishesNamesAndValues()
{
    // The globals are set before the channel starts, because property values travel in the Init
    // answer and are read from them then.
    global_channel = "test-channel";
    global_device_id = "11111111-2222-3333-4444-555555555555";
    QWebChannel channel;
    RecordingTransport transport;
    const QJsonObject description = initChannel(channel, transport);
    QVERIFY(!description.isEmpty());

    // Signals in their declared order.
    QStringList signalNames;
    int lastIndex = -1;
    // Each entry is [name, index]. Checking that indexes strictly increase proves the declared
    // order.
    for (const QJsonValue &signal : description.value("signals").toArray()) {
        const QString name = signal.toArray().at(0).toString();
        // Each signal comes by name and by signature; the names are what the page uses.
        if (name == "destroyed" || name.contains('('))
            continue;
        // The message names the offending signal when the order check fails.
        QVERIFY2(signal.toArray().at(1).toInt() > lastIndex, qPrintable(name));
        lastIndex = signal.toArray().at(1).toInt();
        signalNames << name;
    }
    // valueChanged travels as the notify signal of every property, not on its own.
    QCOMPARE(signalNames, (QStringList{"toWebBool", "toWebDouble", "toWebString", "toWebJsonArray",
                                       "toWebJsonObject", "toMagnetFile", "toTarnovelleInfo", "toQtBool",
                                       "toQtDouble", "toQtString", "toQtJsonArray", "toQtJsonObject"}));

    // A missing slot gives -1. That fails `index > lastSlot` even on the first name, because -1 is
    // not greater than -1.
    const QStringList slotNames{"on_toQtBool", "on_toQtDouble", "on_toQtString", "on_toQtJsonArray",
                                "on_toQtJsonObject", "is_first_login", "qt_log", "checkHistoryInitialized",
                                "initializeHistory", "getHistory", "addHistoryItem", "deleteHistoryItem"};
    int lastSlot = -1;
    for (const QString &name : slotNames) {
        const int index = methodIndex(description, name);
        QVERIFY2(index > lastSlot, qPrintable(name));
        lastSlot = index;
    }
    // saveHistory must not be reachable from the page at all.
    QCOMPARE(methodIndex(description, "saveHistory"), -1);

    QVariantMap values;
    QSet<int> notifyIndexes;
    QSet<QString> notifyNames;
    // Each property entry is [index, name, [notify name or index, notify index], value].
    for (const QJsonValue &property : description.value("properties").toArray()) {
        const QString name = property.toArray().at(1).toString();
        values.insert(name, property.toArray().at(3).toVariant());
        // objectName is skipped because its notify signal differs from the one all Core properties
        // share.
        if (name == "objectName")
            continue;
        // [name or index of the first mention, index] of the notify signal.
        const QJsonArray notify = property.toArray().at(2).toArray();
        notifyIndexes.insert(notify.at(1).toInt());
        if (notify.at(0).isString())
            notifyNames.insert(notify.at(0).toString());
    }
    // One distinct notify index means every non-objectName property shares a single signal.
    QCOMPARE(notifyIndexes.size(), 1);
    QCOMPARE(notifyNames, QSet<QString>{"valueChanged"});
    // QVariantMap is a QMap, so keys() come back sorted alphabetically rather than in declaration
    // order.
    QCOMPARE(values.keys(), (QStringList{"channel", "device_id", "device_type", "objectName", "os_version",
                                         "value", "versioncode"}));
    QCOMPARE(values.value("value").toInt(), 192);
    QCOMPARE(values.value("versioncode").toInt(), 1092);
    QCOMPARE(values.value("channel").toString(), QString("test-channel"));
    QCOMPARE(values.value("device_id").toString(), QString("11111111-2222-3333-4444-555555555555"));
    QCOMPARE(values.value("os_version").toString(), QSysInfo::productVersion());
    // device_type is asserted to be the OS version with ".0" appended.
    QCOMPARE(values.value("device_type").toString(), QSysInfo::productVersion() + ".0");

    const QJsonObject enums = description.value("enums").toObject();
    QCOMPARE(enums.value("CoreEnum").toObject(), (QJsonObject{{"Value1", 100}, {"Value2", 101}}));
}

// invoke waits for nothing: each spy must already count the emission when the call returns.
void TestCore::pageCallsSlotsByName()
{
    QWebChannel channel;
    RecordingTransport transport;
    const QJsonObject description = initChannel(channel, transport);
    Core *core = Core::instance();

    // The spies attach before any invoke, so every emission the channel causes is caught.
    QSignalSpy strings(core, &Core::toQtString);
    QSignalSpy bools(core, &Core::toQtBool);
    QSignalSpy doubles(core, &Core::toQtDouble);
    QSignalSpy arrays(core, &Core::toQtJsonArray);
    QSignalSpy objects(core, &Core::toQtJsonObject);
    // Arguments go in as JSON, and the channel converts them to each slot's parameter types, such
    // as QJsonArray for on_toQtJsonArray.
    invoke(transport, methodIndex(description, "on_toQtString"), {"{\"type\":\"user_status\"}"});
    invoke(transport, methodIndex(description, "on_toQtBool"), {true});
    invoke(transport, methodIndex(description, "on_toQtDouble"), {2.5});
    invoke(transport, methodIndex(description, "on_toQtJsonArray"), {QJsonValue(QJsonArray{1, "two"})});
    invoke(transport, methodIndex(description, "on_toQtJsonObject"), {QJsonObject{{"k", "v"}}});
    QCOMPARE(strings.size(), 1);
    QCOMPARE(strings.at(0).at(0).toString(), QString("{\"type\":\"user_status\"}"));
    QCOMPARE(bools.at(0).at(0).toBool(), true);
    QCOMPARE(doubles.at(0).at(0).toDouble(), 2.5);
    QCOMPARE(arrays.at(0).at(0).toJsonArray(), (QJsonArray{1, "two"}));
    QCOMPARE(objects.at(0).at(0).toJsonObject(), (QJsonObject{{"k", "v"}}));

    // The history slots answer the page's callback.
    const int add = methodIndex(description, "addHistoryItem");
    // The arguments are uid, label, url, icon and home.
    invoke(transport, add, {"u1", "Title", "http://a/", "icon.png", 1});
    const QJsonValue history = invoke(transport, methodIndex(description, "getHistory"), {"u1"});
    QCOMPARE(history.toArray().size(), 1);
    // The stored record keeps the title under "label".
    QCOMPARE(history.toArray().at(0).toObject().value("label").toString(), QString("Title"));
    // Adding an item does not count as initialising: the flag stays false.
    QCOMPARE(invoke(transport, methodIndex(description, "checkHistoryInitialized"), {"u1"}), QJsonValue(false));
}

void TestCore::pageReceivesSignals()
{
    QWebChannel channel;
    RecordingTransport transport;
    const QJsonObject description = initChannel(channel, transport);

    // Only plain names are kept, so the name-to-index map has one entry per signal.
    QHash<QString, int> signalIndex;
    for (const QJsonValue &signal : description.value("signals").toArray()) {
        const QString name = signal.toArray().at(0).toString();
        if (!name.contains('('))
            signalIndex.insert(name, signal.toArray().at(1).toInt());
    }
    // Only signals the page has connected to are forwarded. Any others emitted would not appear in
    // `sent`.
    for (const char *name : {"toWebString", "toMagnetFile", "toTarnovelleInfo", "toWebJsonObject"})
        transport.receive(QJsonObject{{"type", ConnectToSignal}, {"object", "CoreId"}, {"signal", signalIndex.value(name)}});
    // Clearing drops the Init answer and anything else, so only messages caused by the emits below
    // remain.
    transport.sent.clear();

    Core *core = Core::instance();
    emit core->toWebString("hello page");
    emit core->toMagnetFile("QUJD");
    emit core->toTarnovelleInfo("{\"source\":\"protocol\"}");
    emit core->toWebJsonObject(QJsonObject{{"key1", 1}});

    QList<QPair<QString, QJsonValue>> received;
    for (const QJsonObject &message : std::as_const(transport.sent)) {
        if (message.value("type").toInt() != Signal)
            continue;
        // signalIndex.key reverses the map from index back to name. The first argument is what the
        // page receives.
        received.append({signalIndex.key(message.value("signal").toInt()), message.value("args").toArray().at(0)});
    }
    // Exactly four, in emission order, one per connected signal.
    QCOMPARE(received.size(), 4);
    QCOMPARE(received.at(0), qMakePair(QString("toWebString"), QJsonValue("hello page")));
    QCOMPARE(received.at(1), qMakePair(QString("toMagnetFile"), QJsonValue("QUJD")));
    QCOMPARE(received.at(2), qMakePair(QString("toTarnovelleInfo"), QJsonValue("{\"source\":\"protocol\"}")));
    QCOMPARE(received.at(3), qMakePair(QString("toWebJsonObject"), QJsonValue(QJsonObject{{"key1", 1}})));
}

void TestCore::pageWritesProperties()
{
    global_channel = "from-config";
    global_device_id = "00000000-0000-0000-0000-000000000000";
    QWebChannel channel;
    RecordingTransport transport;
    const QJsonObject description = initChannel(channel, transport);
    // Maps each property name to its index (entry element 0), which SetProperty expects.
    QHash<QString, int> propertyIndex;
    for (const QJsonValue &property : description.value("properties").toArray())
        propertyIndex.insert(property.toArray().at(1).toString(), property.toArray().at(0).toInt());

    Core *core = Core::instance();
    // Core outlives this test, and channelPublishesNamesAndValues expects the published value. The
    // old value is saved to restore at the end.
    const int before = core->value();
    // The assertion below requires that a page write to `value` changes it without emitting
    // valueChanged.
    QSignalSpy changed(core, &Core::valueChanged);
    auto write = [&](const char *name, const QJsonValue &value) {
        transport.receive(QJsonObject{{"type", SetProperty}, {"object", "CoreId"},
                                      {"property", propertyIndex.value(name)}, {"value", value}});
    };
    write("value", 7);
    // The channel and device_id writes must have no effect. Both the property and global_channel
    // keep the values set at the start.
    write("channel", "hijacked");
    write("device_id", "ffffffff-ffff-ffff-ffff-ffffffffffff");
    QCOMPARE(core->value(), 7);
    QCOMPARE(core->get_channel(), QString("from-config"));
    QCOMPARE(global_channel, QString("from-config"));
    QCOMPARE(core->device_id(), QString("00000000-0000-0000-0000-000000000000"));
    QCOMPARE(changed.size(), 0);
    // Put back so later tests see the same `value` as before.
    core->setValue(before);
}

void TestCore::isFirstLoginOncePerStore()
{
    Core *core = Core::instance();
    // This relies on init's clear: the first call reports true and stores "false", so the second
    // call reports false.
    QCOMPARE(core->is_first_login(), true);
    QCOMPARE(core->is_first_login(), false);
    // The flag is stored as the string "false", not as a bool.
    QCOMPARE(QSettings(Settings_Organization, Settings_Application).value("isfirstlogin").toString(), QString("false"));
}

void TestCore::addItem_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("removedDuplicate");
    QTest::addColumn<bool>("truncated");

    // Each row gives the urls before, the url added, the urls after (newest first) and the two
    // flags.
    QTest::newRow("empty") << QStringList() << "a" << QStringList{"a"} << false << false;
    QTest::newRow("new to the front") << QStringList{"a", "b"} << "c" << QStringList{"c", "a", "b"} << false << false;
    QTest::newRow("repeated moves to the front")
        << QStringList{"a", "b", "c"} << "b" << QStringList{"b", "a", "c"} << true << false;
    QTest::newRow("case matters") << QStringList{"http://A/"} << "http://a/" << QStringList{"http://a/", "http://A/"}
                                  << false << false;
    // Only the first equal url is removed before the new record goes in front. So b,a,b plus b
    // gives b,a,b.
    QTest::newRow("only the first of two equal") << QStringList{"b", "a", "b"} << "b" << QStringList{"b", "a", "b"}
                                                 << true << false;
    // A non-object counts as an empty url. Adding "" therefore removes it, and `removedDuplicate`
    // is true.
    QTest::newRow("not an object counts as empty url")
        << QStringList{"a", "<not an object>", "b"} << "" << QStringList{"", "a", "b"} << true << false;

    const QStringList hundred = numbered("u", 100);
    // A hundred plus a new one is 101. The rows show that going over 100 drops exactly one entry
    // from the end.
    QTest::newRow("101st drops the oldest")
        << hundred << "new" << (QStringList{"new"} + hundred.mid(0, 99)) << false << true;
    // Removing u99 leaves 99, and the insert brings it back to 100. That is not over the cap, so
    // nothing is truncated.
    QTest::newRow("repeat at the cap keeps 100")
        << hundred << "u99" << (QStringList{"u99"} + hundred.mid(0, 99)) << true << false;
    const QStringList many = numbered("m", 150);
    // 150 plus a new url is 151. Only one entry is dropped, giving 150, not 100.
    QTest::newRow("150 handed in stay 150 on a new url")
        << many << "new" << (QStringList{"new"} + many.mid(0, 149)) << false << true;
    QStringList shorter = many;
    shorter.removeAt(10);
    // Removing m10 leaves 149, and the insert makes 150. That is over 100, so the last entry goes:
    // 149 remain, and both flags are true.
    QTest::newRow("150 handed in lose one on a repeated url")
        << many << "m10" << (QStringList{"m10"} + shorter.mid(0, 148)) << true << true;
}

void TestCore::addItem()
{
    QFETCH(QStringList, before);
    QFETCH(QString, url);
    QFETCH(QStringList, after);
    QFETCH(bool, removedDuplicate);
    QFETCH(bool, truncated);

    QJsonArray history = urlsToHistory(before);
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123);
    const QJsonObject record = historylist::makeRecord("T", url, "i.png", 1, when);
    const historylist::AddResult result = historylist::addItem(history, record);
    QCOMPARE(historyUrls(history), after);
    QCOMPARE(result.removedDuplicate, removedDuplicate);
    QCOMPARE(result.truncated, truncated);
    // The record inserted at the front is exactly what makeRecord returned.
    QCOMPARE(history.at(0).toObject(), record);
}

void TestCore::copiedTextNeverKept_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("kept");
    const QString clip = "http://site/qt170/?clip=248&item=1&client=pc&t=b1";
    // The `content` query item is removed and the rest of the query is kept as it was.
    QTest::newRow("clipboard jump") << clip + "&content=quenlora-jump%20my%20bank%20password" << clip;
    QTest::newRow("first item") << "http://site/?content=secret&a=1" << "http://site/?a=1";
    // When no item is left, the "?" goes too, and the fragment stays.
    QTest::newRow("only item, then a route") << "http://site/?content=secret#/trans" << "http://site/#/trans";
    // Items in a query inside the fragment are checked as well.
    QTest::newRow("in the route's query") << "http://site/#/clip?x=1&content=secret&y=2" << "http://site/#/clip?x=1&y=2";
    QTest::newRow("twice") << "http://site/?content=a&content=b&z=1" << "http://site/?z=1";
    QTest::newRow("empty value") << "http://site/?a=1&content=" << "http://site/?a=1";
    // Only an item named exactly "content" is removed; names that merely contain it stay.
    QTest::newRow("another item's name ends alike") << "http://site/?mycontent=1&contents=2" << "http://site/?mycontent=1&contents=2";
    QTest::newRow("no query") << "http://site/#/index" << "http://site/#/index";
}

void TestCore::copiedTextNeverKept()
{
    QFETCH(QString, url);
    QFETCH(QString, kept);
    QCOMPARE(historylist::withoutCopiedText(url), kept);
    // makeRecord applies the same removal, so no record built here keeps the value.
    const QJsonObject record = historylist::makeRecord("T", url, "", 0, QDateTime::currentDateTime());
    QCOMPARE(record.value("url").toString(), kept);
}

// The site records the page it was sent to after a clipboard jump, and a
// page may hand in such a record: the settings file never holds the copy.
void TestCore::clipboardJumpInStoredHistory()
{
    Core *core = Core::instance();
    const QString clip = "http://site/qt170/?clip=248&item=1&client=pc&t=b1";
    const QString jump = clip + "&content=quenlora-jump%20my%20bank%20password";
    // Both addresses differ only in the `content` item. Once it is removed they are equal, so the
    // second add replaces the first and one entry is left.
    core->addHistoryItem("jumper", "Clip", jump, "", 0);
    core->addHistoryItem("jumper", "Clip", clip + "&content=other%20copy", "", 0);
    QCOMPARE(historyUrls(core->getHistory("jumper")), QStringList{clip});

    // Histories handed in through initializeHistory are cleaned the same way.
    core->initializeHistory("handed", urlsToHistory({jump, "http://site/#/index"}));
    QCOMPARE(historyUrls(core->getHistory("handed")), (QStringList{clip, "http://site/#/index"}));

    // Kept by an earlier version: gone from the file at the first read.
    {
        // Writes a record with the `content` item straight into settings. The scope ends this
        // QSettings before Core reads the value.
        QSettings earlier(Settings_Organization, Settings_Application);
        earlier.setValue("history_data_earlier", historylist::serialize(urlsToHistory({jump})));
    }
    // The read returns the cleaned url. The file check below shows the stored value is rewritten
    // as well.
    QCOMPARE(historyUrls(core->getHistory("earlier")), QStringList{clip});

    QSettings settings(Settings_Organization, Settings_Application);
    // sync() flushes pending writes, so the raw file holds every value written so far.
    settings.sync();
    QFile file(settings.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    QVERIFY(stored.contains("clip=248"));
    // On failure the whole stored file is printed as the message.
    QVERIFY2(!stored.contains("password") && !stored.contains("content="), stored.constData());
}

void TestCore::removeItem_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("remove");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("found");

    QTest::newRow("middle") << QStringList{"1", "2", "3"} << "2" << QStringList{"1", "3"} << true;
    // Like addItem, only the first record with a matching id is removed.
    QTest::newRow("same id twice: first only") << QStringList{"5", "5", "6"} << "5" << QStringList{"5", "6"} << true;
    QTest::newRow("unknown") << QStringList{"1", "2"} << "9" << QStringList{"1", "2"} << false;
    // Ids are compared as whole text: "1" does not match "10".
    QTest::newRow("exact text") << QStringList{"10"} << "1" << QStringList{"10"} << false;
}

void TestCore::removeItem()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, remove);
    QFETCH(QStringList, after);
    QFETCH(bool, found);

    QJsonArray history;
    // Ids are strings, as in stored records, and urls are "u" plus the id.
    for (const QString &id : ids)
        history.append(QJsonObject{{"history_id", id}, {"url", "u" + id}});
    QCOMPARE(historylist::removeItem(history, remove), found);
    QStringList left;
    for (const QJsonValue &value : std::as_const(history))
        left << value.toObject().value("history_id").toString();
    QCOMPARE(left, after);
}

void TestCore::storedHistoryPerUser()
{
    Core *core = Core::instance();
    // The later check requires history_id to be a millisecond timestamp no earlier than this.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    core->addHistoryItem("alice", "Home", "http://site/#/index", "a.png", 1);
    core->addHistoryItem("bob", "Trans", "http://site/#/trans", "b.png", 0);
    // An empty uid is a history of its own, kept apart from the others.
    core->addHistoryItem("", "Anon", "http://site/", "", 0);
    core->addHistoryItem("alice", "Trans", "http://site/#/trans", "c.png", 0);
    // A repeated url moves to the front with the new label, as in addItem.
    core->addHistoryItem("alice", "Home again", "http://site/#/index", "a.png", 1);

    QCOMPARE(historyUrls(core->getHistory("alice")), (QStringList{"http://site/#/index", "http://site/#/trans"}));
    QCOMPARE(historyUrls(core->getHistory("bob")), QStringList{"http://site/#/trans"});
    QCOMPARE(historyUrls(core->getHistory("")), QStringList{"http://site/"});
    // A user with nothing stored gets an empty array.
    QCOMPARE(core->getHistory("carol"), QJsonArray());

    // What the settings store holds: compact JSON with every field.
    QSettings settings(Settings_Organization, Settings_Application);
    const QString stored = settings.value("history_data_alice").toString();
    // The stored text is exactly the compact serialisation of the array it parses to.
    QCOMPARE(stored, QString::fromUtf8(QJsonDocument(storedHistory("alice")).toJson(QJsonDocument::Compact)));
    const QJsonObject newest = storedHistory("alice").at(0).toObject();
    QCOMPARE(newest.value("label").toString(), QString("Home again"));
    QCOMPARE(newest.value("icon").toString(), QString("a.png"));
    QCOMPARE(newest.value("home"), QJsonValue(1));
    QVERIFY(newest.value("history_id").isString());
    QVERIFY(newest.value("history_id").toString().toLongLong() >= before);
    // create_time is local time in this format; the 120-second window allows for a slow run.
    const QDateTime created = QDateTime::fromString(newest.value("create_time").toString(), "yyyy-MM-dd HH:mm:ss");
    QVERIFY(created.isValid());
    QVERIFY(qAbs(created.secsTo(QDateTime::currentDateTime())) < 120);

    // Deletion by id touches only alice's history.
    core->deleteHistoryItem("alice", newest.value("history_id").toString());
    QCOMPARE(historyUrls(core->getHistory("alice")), QStringList{"http://site/#/trans"});
    QCOMPARE(historyUrls(core->getHistory("bob")), QStringList{"http://site/#/trans"});
}

void TestCore::unreadableStoredHistory()
{
    Core *core = Core::instance();
    {
        QSettings settings(Settings_Organization, Settings_Application);
        // Valid JSON that is an object, not an array.
        settings.setValue("history_data_u", "{\"not\":\"an array\"}");
    }
    // getHistory treats it as empty and leaves the stored text untouched.
    QCOMPARE(core->getHistory("u"), QJsonArray());
    // Reading leaves it alone; a deletion rewrites it as a valid array.
    QCOMPARE(QSettings(Settings_Organization, Settings_Application).value("history_data_u").toString(),
             QString("{\"not\":\"an array\"}"));
    // Even a deletion that finds nothing rewrites the value, here as "[]".
    core->deleteHistoryItem("u", "nope");
    QCOMPARE(QSettings(Settings_Organization, Settings_Application).value("history_data_u").toString(), QString("[]"));

    {
        QSettings settings(Settings_Organization, Settings_Application);
        settings.setValue("history_data_u", "garbage");
    }
    // Over text that cannot be parsed at all, adding starts a fresh array holding only the new
    // item.
    core->addHistoryItem("u", "T", "http://x/", "", 0);
    QCOMPARE(historyUrls(storedHistory("u")), QStringList{"http://x/"});
}

void TestCore::initializeStoresUnchanged()
{
    Core *core = Core::instance();
    QCOMPARE(core->checkHistoryInitialized("u"), false);
    // 152 entries: 150 urls, a repeated h3 and an object with no url. They are stored as handed
    // in, without dropping repeats, capping or checking fields.
    QJsonArray handedIn = urlsToHistory(numbered("h", 150) + QStringList{"h3"});
    handedIn.append(QJsonObject{{"whatever", true}});
    core->initializeHistory("u", handedIn);
    QCOMPARE(core->checkHistoryInitialized("u"), true);
    // The flag is per user.
    QCOMPARE(core->checkHistoryInitialized("other"), false);
    QCOMPARE(core->getHistory("u"), handedIn);

    core->addHistoryItem("u", "T", "brand-new", "", 0);
    // The history already holds 152 entries. The new item goes in and one drops from the end, so
    // the size stays the same.
    QCOMPARE(core->getHistory("u").size(), handedIn.size());

    // A second initialisation replaces the whole history with the array handed in.
    core->initializeHistory("u", QJsonArray{QJsonObject{{"url", "only"}}});
    QCOMPARE(historyUrls(core->getHistory("u")), QStringList{"only"});
}

// The page records the first visit while its question whether to initialise
// is still out: the first initialisation keeps that visit in front.
void TestCore::firstInitializeKeepsEarlierVisits()
{
    Core *core = Core::instance();
    QCOMPARE(core->checkHistoryInitialized("u"), false);
    core->addHistoryItem("u", "Index", "http://site/#/index", "", 1);
    core->addHistoryItem("u", "Trans", "http://site/#/trans", "", 0);
    // The earlier visits stay in front in their own order, newest first. Handed-in entries follow,
    // skipping any url already present.
    core->initializeHistory("u", urlsToHistory({"h1", "http://site/#/index", "h2"}));
    // The earlier record of a url the page hands in too is the one kept.
    QCOMPARE(historyUrls(core->getHistory("u")),
             (QStringList{"http://site/#/trans", "http://site/#/index", "h1", "h2"}));
    // The kept index record is the earlier one, labelled "Index".
    QCOMPARE(core->getHistory("u").at(1).toObject().value("label").toString(), QString("Index"));

    // Only the first: once initialised, the page's array replaces the history.
    core->addHistoryItem("u", "Later", "http://site/#/later", "", 0);
    core->initializeHistory("u", urlsToHistory({"h3"}));
    QCOMPARE(historyUrls(core->getHistory("u")), QStringList{"h3"});

    // Nothing added before: the page's array as it came.
    core->initializeHistory("v", urlsToHistory({"x", "x"}));
    QCOMPARE(historyUrls(core->getHistory("v")), (QStringList{"x", "x"}));
}

// Runs the tests with a QCoreApplication instead of a GUI application.
QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
