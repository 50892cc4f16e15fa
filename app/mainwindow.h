#pragma once

#include <QMainWindow>

class QLocalServer;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Outside input held until the site's index page is reached.
    QString input_message;

public slots:
    void handleConnection();
    void recv_data();
    void inputMessage(QString input);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QLocalServer *m_localServer = nullptr;
};
