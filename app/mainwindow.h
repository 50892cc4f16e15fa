#pragma once

#include <QHash>
#include <QMainWindow>

class QLocalServer;
class QLocalSocket;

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
    void handleLocalMessage(const QByteArray &data);

    QLocalServer *m_localServer = nullptr;
    QHash<QLocalSocket *, QByteArray> m_localMessages;
};
