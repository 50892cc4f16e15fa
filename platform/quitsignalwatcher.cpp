/*
 * Relays SIGINT and SIGTERM through a connected socket pair. The handler writes one byte to one
 * end, and a QSocketNotifier on the other end wakes the thread that made the watcher. There
 * onReadable drains the bytes, marks the request and emits quitRequested. The pair and the
 * instance pointer are shared by the whole process.
 */
#include "quitsignalwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {
int g_pipe[2] = {-1, -1};
QuitSignalWatcher *g_instance = nullptr;

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here: hand the event to the event loop.
    [[maybe_unused]] ssize_t n = ::write(g_pipe[0], &byte, 1);
}
} // namespace

QuitSignalWatcher::QuitSignalWatcher(QObject *parent)
    : QObject(parent)
{
    // The pair is made once per process, and a later watcher reuses it. If it cannot be made, no
    // handler is installed and this watcher never emits.
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignalWatcher::onReadable);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    g_instance = this;
}

QuitSignalWatcher *QuitSignalWatcher::instance()
{
    return g_instance;
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    if (g_instance == this)
        g_instance = nullptr;
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}

void QuitSignalWatcher::onReadable()
{
    char buffer[16];
    // One read drains up to 16 pending signal bytes, which this call answers with a single
    // emission.
    [[maybe_unused]] ssize_t n = ::read(g_pipe[1], buffer, sizeof buffer);
    m_requested = true;
    emit quitRequested();
}

} // namespace platform
