#pragma once
// A small frameless window near the bottom right corner of the screen that
// shows the total download speed once a second; its menu and double click
// ask the main window to act.

#include <QPoint>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QTimer;

class FloatingWindow : public QWidget
{
    Q_OBJECT

public:
    explicit FloatingWindow(QWidget *parent = nullptr);
    ~FloatingWindow() override;

    void setSpeedProvider(std::function<int()> provider);
    // "下载视频" at 0 or below, else B/s, KB/s or MB/s.
    static QString speedText(int bytesPerSecond);

    QString currentText() const;
    QMenu *contextMenu() const { return m_contextMenu; }
    bool isRefreshing() const;

signals:
    void showDownloadingWindow();
    void startAllTasks();
    void pauseAllTasks();
    void hideFloatingWindow();

private slots:
    void updateSpeedDisplay();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setupMenu();
    void setupContent();

    QPoint m_dragPosition;
    QLabel *m_speedLabel = nullptr;
    QLabel *m_iconLabel = nullptr;
    QMenu *m_contextMenu = nullptr;
    QTimer *m_updateTimer = nullptr;
    std::function<int()> m_speedProvider;
};
