#include "carryoverwindow.h"

#include "carryoverjob.h"
#include "quitsignalwatcher.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString megabytes(qint64 bytes)
{
    return QString::number(double(qMax<qint64>(0, bytes)) / (1024.0 * 1024.0), 'f', 0);
}

} // namespace

CarryOverWindow::CarryOverWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("奎诺拉"));
    setFixedSize(380, 110);
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("浏览器已升级，正在迁移登录状态和网站数据…"), this);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_text = new QLabel(this);
    layout->addWidget(title);
    layout->addWidget(m_bar);
    layout->addWidget(m_text);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void CarryOverWindow::showProgress(qint64 done, qint64 total)
{
    if (total > 0) {
        m_bar->setRange(0, 1000);
        m_bar->setValue(int(std::clamp<qint64>(done * 1000 / total, 0, 1000)));
        m_text->setText(QStringLiteral("%1 / %2 MB").arg(megabytes(done), megabytes(total)));
    } else {
        m_text->setText(QStringLiteral("%1 MB").arg(megabytes(done)));
    }
}

bool CarryOverWindow::waitFor(CarryOverJob &job)
{
    platform::QuitSignalWatcher *watcher = platform::QuitSignalWatcher::instance();
    bool quit = watcher && watcher->isRequested();
    if (quit)
        job.cancel();
    if (!job.isFinished()) {
        QEventLoop loop;
        CarryOverWindow window;
        QTimer tick;
        QElapsedTimer waited;
        waited.start();
        QObject::connect(&job, &CarryOverJob::finished, &loop, &QEventLoop::quit);
        if (watcher) {
            QObject::connect(watcher, &platform::QuitSignalWatcher::quitRequested, &loop, [&] {
                quit = true;
                job.cancel();
            });
        }
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (job.isFinished()) {
                loop.quit();
                return;
            }
            window.showProgress(job.bytesDone(), job.bytesTotal());
            if (!window.isVisible() && waited.elapsed() >= ShowAfterMs)
                window.show();
        });
        tick.start(100);
        if (!job.isFinished())
            loop.exec();
    }
    job.wait();
    return !quit;
}
