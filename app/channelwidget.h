#pragma once
// A developer's window for trying the page bridge: a local test page joins
// the channel as "CoreId", every value it sends is listed, and the buttons
// send one value of each kind back through Core's signals.

#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

namespace Ui {
class ChannelWidget;
}

class QWebChannel;

class ChannelWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ChannelWidget(QWidget *parent = nullptr);
    ~ChannelWidget() override;

    // The test page, resolved against the current directory.
    static QUrl testPageUrl();

public slots:
    void on_toQtBool(bool value);
    void on_toQtDouble(double value);
    void on_toQtString(QString value);
    void on_toQtJsonArray(QJsonArray value);
    void on_toQtJsonObject(QJsonObject value);

private slots:
    void on_but_bool_clicked();
    void on_but_double_clicked();
    void on_but_str_clicked();
    void on_but_array_clicked();
    void on_but_object_clicked();

private:
    static double currentValue();

    Ui::ChannelWidget *ui;
    QWebChannel *m_channel = nullptr;
};
