// Opens the player window the way the main window does, without the site:
//
//   playerdemo [options] URL        play URL as a service video
//   playerdemo [options] --demo     make a clip with ffmpeg, serve it from the
//                                   stand-in service and play it
// Options:
//   --scrambled          the bytes at URL are XOR 0x01 (played through the
//                        stream protocol); with --demo: use /media-x/
//   --header KEY:VALUE   an extra request header (repeatable); with --demo
//                        the stand-in then refuses requests without it
//   --fid FID --uid UID  identity for the stored position and the cover
//   --filename TEXT      file name shown as the title (default: the URL's)
//   --tag TAG            tier word ("free" shows the free-play badge)
//   --local              play URL as a plain path or address (no headers,
//                        no scrambling, no reports)
#include "dbutils.h"
#include "quitsignalwatcher.h"
#include "records.h"
#include "standinprocess.h"
#include "widget.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <clocale>
#include <cstdio>

namespace {

bool makeClip(const QString &file)
{
    return QProcess::execute(QStringLiteral("ffmpeg"),
               {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=30",
                "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-c:v", "libx264", "-preset", "veryfast",
                "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", "-movflags", "+faststart", file})
           == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    registerRecordTypes();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Opens the player window on one video."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("video address or path"));
    const QCommandLineOption demo(QStringLiteral("demo"), QStringLiteral("Serve a generated clip from the stand-in."));
    const QCommandLineOption scrambled(QStringLiteral("scrambled"), QStringLiteral("Bytes are XOR 0x01."));
    const QCommandLineOption header(QStringLiteral("header"), QStringLiteral("Extra header KEY:VALUE."),
                                    QStringLiteral("header"));
    const QCommandLineOption fid(QStringLiteral("fid"), QStringLiteral("File id."), QStringLiteral("fid"),
                                 QStringLiteral("demo-fid"));
    const QCommandLineOption uid(QStringLiteral("uid"), QStringLiteral("User id."), QStringLiteral("uid"),
                                 QStringLiteral("demo-user"));
    const QCommandLineOption title(QStringLiteral("filename"), QStringLiteral("File name shown as the title."), QStringLiteral("filename"));
    const QCommandLineOption tag(QStringLiteral("tag"), QStringLiteral("Tier word."), QStringLiteral("tag"));
    const QCommandLineOption local(QStringLiteral("local"), QStringLiteral("Play as a plain path or address."));
    parser.addOptions({demo, scrambled, header, fid, uid, title, tag, local});
    parser.process(app);

    QJsonArray headers;
    for (const QString &value : parser.values(header)) {
        const int colon = value.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            std::fprintf(stderr, "--header wants KEY:VALUE\n");
            return 2;
        }
        headers.append(QJsonObject{{"key", value.left(colon).trimmed()}, {"value", value.mid(colon + 1).trimmed()}});
    }

    // Ctrl+C ends the event loop, so the stand-in and the clip are cleaned up.
    platform::QuitSignalWatcher quitWatcher;
    QObject::connect(&quitWatcher, &platform::QuitSignalWatcher::quitRequested, &app, &QCoreApplication::quit);

    QTemporaryDir media;
    StandinProcess standin;
    QString url = parser.positionalArguments().value(0);
    if (parser.isSet(demo)) {
        if (!media.isValid() || !makeClip(media.filePath(QStringLiteral("clip.mp4")))) {
            std::fprintf(stderr, "could not make the demo clip with ffmpeg\n");
            return 1;
        }
        if (!standin.start(media.path())) {
            std::fprintf(stderr, "could not start the stand-in service\n");
            return 1;
        }
        if (!headers.isEmpty()) {
            const QJsonObject first = headers.first().toObject();
            standin.setScenario(QStringLiteral("media"),
                                QJsonObject{{"require_header", QJsonObject{{"key", first.value("key")},
                                                                           {"value", first.value("value")}}}});
        }
        url = standin.url(parser.isSet(scrambled) ? QStringLiteral("/media-x/clip.mp4")
                                                   : QStringLiteral("/media/clip.mp4"));
        std::printf("serving %s\n", qPrintable(url));
    }
    if (url.isEmpty())
        parser.showHelp(2);

    DBUtils positions;
    positions.init();

    QPointer<Widget> window = new Widget;
    window->m_db = &positions;
    window->m_fid = parser.value(fid);
    window->m_uid = parser.value(uid);
    window->m_filesize = QFileInfo(media.filePath(QStringLiteral("clip.mp4"))).size();
    QObject::connect(window, &Widget::widgetClosed, &app, [&window, &app] {
        window->hide();
        window->deleteLater();
        app.quit();
    });
    QObject::connect(window, &Widget::sig_video_report, &app, [](const MagnetVideo &, const VideoReportInfo &info) {
        std::printf("report %s: loading %llds, %lldx%lld, %llds %s\n", qPrintable(info.status),
                    static_cast<long long>(info.loading_time), static_cast<long long>(info.video_width),
                    static_cast<long long>(info.video_height), static_cast<long long>(info.duration),
                    qPrintable(info.error_code1));
        std::fflush(stdout);
    });
    QObject::connect(window, &Widget::sig_player_message, &app,
                     [](const QString &message) { std::printf("message %s\n", qPrintable(message)); });

    window->show();
    window->raise();
    window->setFilename(parser.isSet(title) ? parser.value(title) : QUrl(url).fileName());

    if (parser.isSet(local)) {
        window->PlayVideo(url, false);
    } else {
        MagnetVideo video;
        video.videourl = url;
        video.is_enc = parser.isSet(scrambled);
        video.headers = headers;
        video.fid = parser.value(fid);
        video.uid = parser.value(uid);
        video.filesize = window->m_filesize;
        video.is_playing = true;
        window->setUserTag(parser.value(tag));
        window->PlayVideoMagnet(video, false);
    }
    const int result = app.exec();
    delete window.data();
    return result;
}
