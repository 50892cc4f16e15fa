#pragma once
// The web server pop-up: a small frameless window with rounded corners that
// shows the local page "page/index.html", which draws the record it gets
// through "bridge" and asks back to open links or to close.

#include <QString>
#include <QWebEngineView>

class Bridge;
class PageChannelGate;
class QKeyEvent;
class QTimer;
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

    // How long a record waits for the page to join its channel before it is
    // dropped.
    static constexpr int PageJoinLimitMs = 5000;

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
    // Gives up the record waiting for the page, saying which and why.
    void dropPending(const char *reason);

    QWebChannel *m_channel = nullptr;
    QWebEnginePage *m_webPage = nullptr;
    PageChannelGate *m_gate = nullptr;
    Bridge *m_bridge = nullptr;
    bool m_showPending = false;
    QString m_pendingPopup;          // the record waiting for the page
    QTimer *m_pendingLimit = nullptr;
    bool m_pageFailed = false;
};
