// libmpv opened at run time: a missing or broken library is refused with its
// reason and the player surface (or window) cannot be made; the real one is
// opened by the first surface and not before; the program neither links libmpv nor lets
// libmpv see the program's own forwarders.
#include "mpvlibrary.h"
#include "mpvwidget.h"
#include "playertestmain.h"
#include "widget.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <stdexcept>

namespace {

std::atomic<int> refusalsSaid{0};

void countRefusals(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.startsWith(QLatin1String("MpvLibrary::load libmpv could not be loaded")))
        ++refusalsSaid;
}

bool libmpvMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libmpv.so");
}

QString readelf(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("readelf"), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("readelf failed");
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Lines of readelf's symbol table that define a libmpv name.
QStringList mpvSymbols(const QString &table)
{
    QStringList found;
    for (const QString &line : table.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String(" mpv_")) && !line.contains(QLatin1String(" UND ")))
            found << line.simplified();
    }
    return found;
}

} // namespace

class TestMpvLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesBrokenLibrary_data();
    void refusesBrokenLibrary();
    void loadedByFirstSurface();
    void programDoesNotLinkIt();

private:
    QTemporaryDir m_dir;
};

void TestMpvLibrary::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QFile text(m_dir.filePath(QStringLiteral("libmpv.so.2")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a shared library\n");
}

void TestMpvLibrary::refusesBrokenLibrary_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QByteArray>("claimedApi");
    QTest::addColumn<QString>("reason");

    const QString missing = m_dir.filePath(QStringLiteral("missing/libmpv.so.2"));
    const QString text = m_dir.filePath(QStringLiteral("libmpv.so.2"));
    QTest::newRow("missing file") << missing << QByteArray() << missing;
    QTest::newRow("not a library") << text << QByteArray() << text;
    QTest::newRow("lacks functions") << QStringLiteral(QUENLORA_MPVSTUB_PARTIAL) << QByteArray()
                                     << QStringLiteral("has no function mpv_error_string");
    QTest::newRow("other client API") << QStringLiteral(QUENLORA_MPVSTUB) << QByteArray("1.109")
                                      << QStringLiteral("offers client API 1.109, this program needs 2.x");
}

void TestMpvLibrary::refusesBrokenLibrary()
{
    QFETCH(QString, library);
    QFETCH(QByteArray, claimedApi);
    QFETCH(QString, reason);

    qputenv("QUENLORA_MPV_LIBRARY", library.toLocal8Bit());
    qputenv("QUENLORA_MPVSTUB_API", claimedApi);

    QVERIFY(!MpvLibrary::load());
    QVERIFY(!MpvLibrary::isLoaded());
    QVERIFY2(MpvLibrary::errorString().contains(reason), qPrintable(MpvLibrary::errorString()));

    // The surface cannot be made, and says so the documented way.
    try {
        MpvWidget surface;
        QFAIL("a player surface was made without libmpv");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("could not create mpv context"));
    }
    // The player window loads libmpv on a worker while it readies itself:
    // that load's answer refuses the window, said once, and nothing of the
    // window stays. The next window tries again.
    const int windows = QApplication::topLevelWidgets().size();
    refusalsSaid = 0;
    {
        const QtMessageHandler previous = qInstallMessageHandler(countRefusals);
        // A failed check below leaves the test's own handler in place again.
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        for (int attempt = 1; attempt <= 2; ++attempt) {
            try {
                delete new Widget(nullptr);
                QFAIL("a player window was made without libmpv");
            } catch (const std::runtime_error &e) {
                QCOMPARE(QByteArray(e.what()), QByteArray("could not create mpv context"));
            }
            QCOMPARE(refusalsSaid.load(), attempt);
        }
    }
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    QVERIFY2(MpvLibrary::errorString().contains(reason), qPrintable(MpvLibrary::errorString()));

    // libmpv's functions answer as a libmpv that refuses.
    QCOMPARE(mpv_create(), static_cast<mpv_handle *>(nullptr));
    QVERIFY(mpv_error_string(MPV_ERROR_GENERIC) != nullptr);
    QVERIFY(!libmpvMapped());
}

void TestMpvLibrary::loadedByFirstSurface()
{
    qunsetenv("QUENLORA_MPV_LIBRARY");
    qunsetenv("QUENLORA_MPVSTUB_API");
    QVERIFY(!MpvLibrary::isLoaded());
    QVERIFY(!libmpvMapped());

    {
        MpvWidget surface;
        QVERIFY(MpvLibrary::isLoaded());
        QVERIFY(libmpvMapped());
        QVERIFY(MpvLibrary::errorString().isEmpty());
        QVERIFY(surface.getProperty(QStringLiteral("mpv-version")).toString().startsWith(QLatin1String("mpv ")));
    }
    // The real library's own answers come through.
    QCOMPARE(QByteArray(mpv_error_string(MPV_ERROR_LOADING_FAILED)), QByteArray("loading failed"));
    QCOMPARE(mpv_client_api_version() >> 16, MPV_CLIENT_API_VERSION >> 16);
}

void TestMpvLibrary::programDoesNotLinkIt()
{
    const QString program = QStringLiteral(QUENLORA_BINARY_DIR "/quenlora");
    QVERIFY(QFile::exists(program));
    const QString dynamic = readelf({QStringLiteral("-d"), program});
    QVERIFY2(dynamic.contains(QLatin1String("(NEEDED)")), qPrintable(dynamic));
    QVERIFY2(!dynamic.contains(QLatin1String("libmpv")), qPrintable(dynamic));

    // libmpv, once open, must not find the forwarders in place of its own
    // functions: they are local to each image that holds them, and none is
    // exported.
    for (const QString &image : {program, QCoreApplication::applicationFilePath()}) {
        const QStringList defined = mpvSymbols(readelf({QStringLiteral("-s"), QStringLiteral("-W"), image}));
        QVERIFY2(defined.filter(QStringLiteral(" mpv_create")).size() == 1, qPrintable(image));
        for (const QString &line : defined)
            QVERIFY2(line.contains(QLatin1String(" LOCAL ")) || line.contains(QLatin1String(" HIDDEN ")),
                     qPrintable(line));
        const QString exported = readelf({QStringLiteral("--dyn-syms"), QStringLiteral("-W"), image});
        QVERIFY2(exported.contains(QLatin1String("Symbol table")), qPrintable(image));
        QVERIFY2(mpvSymbols(exported).isEmpty(), qPrintable(mpvSymbols(exported).join('\n')));
    }
}

QUENLORA_PLAYER_TEST_MAIN(TestMpvLibrary)
#include "tst_mpvlibrary.moc"
