// The peer of the start-up bench: the least a Qt program needs to show the
// same site page in a window and answer its web-channel calls. Its bridge
// answers the calls the page makes while it starts. Like the program it keeps
// its browser profile on disk (cookies, cache, storage): Qt's default
// profile lives in memory only and skips that work.
// usage: bench_startup_peer PAGE_URL

#include "windowplacement.h"

#include <QApplication>
#include <QDebug>
#include <QScreen>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

class PeerCore : public QObject
{
    Q_OBJECT

public slots:
    bool is_first_login() { return false; }
    void qt_log(const QString &text) { qDebug() << "jslog:" << text; }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;

    QWebEngineProfile profile(QStringLiteral("peer"));
    QWebEngineView view;
    // The view owns the page, and goes before the profile.
    auto *page = new QWebEnginePage(&profile, &view);
    view.setPage(page);
    PeerCore core;
    QWebChannel channel;
    channel.registerObject(QStringLiteral("CoreId"), &core);
    page->setWebChannel(&channel);
    view.setUrl(QUrl(QString::fromLocal8Bit(argv[1])));
    view.setGeometry(windowplacement::mainWindowGeometry(QGuiApplication::primaryScreen()->availableGeometry().size()));
    view.show();
    return app.exec();
}

#include "peer.moc"
