#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform {

// Turns SIGINT and SIGTERM into a Qt signal on the GUI thread, so that a
// terminal's Ctrl+C or a session's shut-down leaves the event loop the same
// way the tray menu's quit does and the normal tear-down runs.
class QuitSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignalWatcher(QObject *parent = nullptr);
    ~QuitSignalWatcher() override;

    // The watcher that is installed, or null: code that waits before the
    // event loop runs (the main window's start-up) listens to it.
    static QuitSignalWatcher *instance();
    // Whether SIGINT or SIGTERM has arrived since the watcher was made.
    bool isRequested() const { return m_requested; }

signals:
    void quitRequested();

private:
    void onReadable();
    QSocketNotifier *m_notifier = nullptr;
    bool m_requested = false;
};

} // namespace platform
