#pragma once

#include <QWidget>

class CarryOverJob;
class QLabel;
class QProgressBar;

// What the user sees while the browser profile of an earlier engine is
// carried over at the first start after an upgrade: shown only when the copy
// takes longer than a moment, with the bytes copied so far.
class CarryOverWindow : public QWidget
{
    Q_OBJECT

public:
    // The copy runs this long before the window shows.
    static constexpr int ShowAfterMs = 300;

    explicit CarryOverWindow(QWidget *parent = nullptr);

    // Turns the event loop until the job has ended, showing the window when
    // it runs past ShowAfterMs. A quit asked meanwhile (SIGINT, SIGTERM)
    // cancels the copy: false then, and nothing half copied stays.
    static bool waitFor(CarryOverJob &job);

    void showProgress(qint64 done, qint64 total);

private:
    QLabel *m_text = nullptr;
    QProgressBar *m_bar = nullptr;
};
