// Runs one HttpDownLoader transfer and prints JSON lines:
//   {"event":"progress","t":ms,"size":bytes,"total":bytes,"speed":bytes_per_s}
//   {"event":"end","status":3,"state":"已完成","size":...,"total":...,"error":"",
//    "transfer_ms":ms}   (transfer_ms: from start() to the end, start-up excluded)
// Exit code 0 when the file is complete, 2 when the transfer failed, 1 on bad
// arguments.

#include "httpdownloader.h"
#include "records.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

// Writes one compact JSON object per line and flushes straight away, so a reader on a pipe sees
// each event as it happens rather than when the buffer fills.
void printLine(const QJsonObject &o)
{
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    registerRecordTypes();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Downloads one file the way a download task does."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("address of the file"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("save file (continued when it exists)"));
    const QCommandLineOption scrambled(QStringLiteral("scrambled"),
                                       QStringLiteral("the bytes are XOR 0x01 (a magnet task)"));
    const QCommandLineOption limit(QStringLiteral("limit"), QStringLiteral("speed limit in KB/s (-1: none)"),
                                   QStringLiteral("kbps"), QStringLiteral("-1"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("recorded total size (0: unknown)"),
                                  QStringLiteral("bytes"), QStringLiteral("0"));
    const QCommandLineOption headers(QStringLiteral("headers"),
                                     QStringLiteral("extra headers as [{\"key\":..,\"value\":..}] (a magnet task)"),
                                     QStringLiteral("json"));
    const QCommandLineOption interval(QStringLiteral("progress-ms"), QStringLiteral("progress line interval"),
                                      QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption stall(QStringLiteral("stall-ms"),
                                   QStringLiteral("give up a request after this long without data"),
                                   QStringLiteral("ms"), QString::number(HttpDownLoader::DefaultStallTimeoutMs));
    parser.addOptions({scrambled, limit, size, headers, interval, stall});
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    // Both the address and the save file are required; showHelp() prints the usage and ends the
    // process with code 1.
    if (args.size() != 2) {
        parser.showHelp(1);
    }

    HttpDownLoader loader;
    // The id is the current time in milliseconds, which gives each run its own task id.
    loader.m_info.id = QString::number(QDateTime::currentMSecsSinceEpoch());
    loader.m_info.fid = QStringLiteral("transfer");
    loader.m_info.videourl = args.at(0);
    loader.m_info.savefile = args.at(1);
    // Text that is not a number converts to 0, the same as "unknown size".
    loader.m_info.filesize = parser.value(size).toLongLong();
    // Extra headers alone make it a magnet task, but only --scrambled turns on the XOR decoding.
    loader.m_info.is_magnet = parser.isSet(scrambled) || parser.isSet(headers);
    loader.m_info.is_enc = parser.isSet(scrambled);
    loader.m_info.headers = parser.value(headers);
    loader.setStallTimeoutMs(parser.value(stall).toInt());

    // The clock starts before the loader does, so "t" counts from start-up while transfer_ms
    // subtracts startedAt.
    QElapsedTimer clock;
    clock.start();
    auto progress = [&] {
        printLine({{"event", "progress"},
                   {"t", clock.elapsed()},
                   {"size", loader.m_info.currentSize},
                   {"total", loader.getTotalSize()},
                   {"speed", loader.getSpeed()}});
    };
    QTimer ticker;
    qint64 startedAt = 0;
    int exitCode = 0;
    bool ended = false;
    // ended guards against a second end line when both downFinished and error fire, or one fires
    // twice.
    auto end = [&](const QString &errorText) {
        if (ended)
            return;
        ended = true;
        ticker.stop();
        // A last progress line goes out first, so the final size is printed even between ticks.
        progress();
        printLine({{"event", "end"},
                   {"t", clock.elapsed()},
                   {"status", loader.getStatus()},
                   {"state", loader.m_info.state},
                   {"size", loader.m_info.currentSize},
                   {"total", loader.getTotalSize()},
                   {"error", errorText},
                   {"transfer_ms", clock.elapsed() - startedAt}});
        // Only StatusFinished counts as success (0); any other end status gives 2.
        exitCode = loader.getStatus() == HttpDownLoader::StatusFinished ? 0 : 2;
        // The exit is queued rather than done inside the handler, so the loader's signal emission
        // returns before the loop stops.
        QTimer::singleShot(0, &app, [&] { app.exit(exitCode); });
    };
    QObject::connect(&loader, &HttpDownLoader::downFinished, &app, [&] { end(QString()); });
    QObject::connect(&loader, &HttpDownLoader::error, &app,
                     [&](const QString &text) { end(text); });

    QObject::connect(&ticker, &QTimer::timeout, &app, progress);
    // The interval has a 10 ms floor, so "--progress-ms 0" or unparsable text gives a line every
    // 10 ms.
    ticker.start(qMax(10, parser.value(interval).toInt()));

    // The task list hands out the limit once a second; one call is enough here.
    const int kbps = parser.value(limit).toInt();
    // Starting is deferred until the event loop runs. The limit is set before start(), and
    // startedAt is taken just before it so transfer_ms leaves out setup.
    QTimer::singleShot(0, &app, [&] {
        loader.setSpeedLimit(kbps);
        startedAt = clock.elapsed();
        loader.start();
    });
    return app.exec();
}
