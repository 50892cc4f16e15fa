#pragma once
// The web server pop-up: a small frameless window with rounded corners that
// shows the local page "page/index.html", which draws the record it gets
// through "bridge" and asks back to open links or to close.

#include <QString>
#include <QWebEngineView>

class Bridge;
class QKeyEvent;
class QWebChannel;
class QWebEnginePage;

class PlayerAlert : public QWebEngineView
{
    Q_OBJECT

public:
    explicit PlayerAlert(QWidget *parent = nullptr);
    ~PlayerAlert() override;

    Bridge *bridge() const { return m_bridge; }
    // The page joined its channel (from Bridge::page_ready): a record that
    // waited for it is now on the page, so the window may show.
    void pageJoined();
    bool isShowPending() const { return m_showPending; }

public slots:
    void activeSelf(QString token, QString popup, QString uid, QString phone, QString fid);
    void presetPop(QString token, QString popup, QString uid, QString phone, QString fid);

signals:
    void signal_openurl(QString openurl);
    void signalskeyPressEvent(QKeyEvent *event);
    // Part of the player window's wiring; nothing here emits them.
    void signal_show_alert(QString popop);
    void signal_testsuper();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void onPageLoadFinished(bool ok);
    void showNow();

    QWebChannel *m_channel = nullptr;
    QWebEnginePage *m_webPage = nullptr;
    Bridge *m_bridge = nullptr;
    bool m_showPending = false;
    bool m_pageFailed = false;
};
