// The player window's server pop-ups.
#include "widget.h"

#include "alertb.h"
#include "playeralert.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

// Builds the PlayerAlert on first use and keeps it in m_alert, so later calls reuse it. Its URL,
// test, re-entry and key signals go to this window's slots. It starts hidden, and showalert then
// hands it the pop-up text.
PlayerAlert *Widget::createPlayerAlert()
{
    m_alert = new PlayerAlert(this);
    connect(m_alert, &PlayerAlert::signal_openurl, this, &Widget::slot_openurl);
    connect(m_alert, &PlayerAlert::signal_testsuper, this, &Widget::slot_testsuper);
    connect(m_alert, &PlayerAlert::signal_show_alert, this, &Widget::showalert);
    connect(m_alert, &PlayerAlert::signalskeyPressEvent, this, &Widget::slot_mpvKeyPressed);
    // Subtracting the pop-up's own rect centre puts its middle on the window's middle. For
    // example, with the window centred at (600,400), a 400×300 pop-up has rect centre (199,149),
    // so it moves to (401,251).
    m_alert->move(geometry().center() - m_alert->rect().center());
    m_alert->hide();
    return m_alert;
}

// Unlike createPlayerAlert, this neither moves nor hides the pop-up. AlertB's constructor already
// hides itself, and its parseConfig places and shows it. buttonClicked is routed to
// slot_alertb_action.
AlertB *Widget::createAlertB()
{
    m_alertB = new AlertB(this);
    connect(m_alertB, &AlertB::signal_openurl, this, &Widget::slot_openurl);
    connect(m_alertB, &AlertB::signal_show_alert, this, &Widget::showalert);
    connect(m_alertB, &AlertB::buttonClicked, this, &Widget::slot_alertb_action);
    connect(m_alertB, &AlertB::signalskeyPressEvent, this, &Widget::slot_mpvKeyPressed);
    return m_alertB;
}

bool Widget::anyPopupVisible() const
{
    // Both pointers are null until the first pop-up of their kind is requested, so with neither
    // created the answer is false.
    return (m_alert && m_alert->isVisible()) || (m_alertB && m_alertB->isVisible());
}

QString Widget::popupType(QString popup)
{
    const QJsonDocument document = QJsonDocument::fromJson(popup.toUtf8());
    // A text such as {"popup":{"popup_type":"pc183"}} yields "pc183". Malformed JSON, a missing
    // "popup" object or a non-string type all give an empty string.
    const QJsonValue type = document.object().value(QStringLiteral("popup")).toObject().value(QStringLiteral("popup_type"));
    return type.isString() ? type.toString() : QString();
}

void Widget::showalert(QString popup)
{
    // The two kinds are exclusive: showing one hides the other first. Any type other than "pc183",
    // including an empty one, takes the PlayerAlert path below.
    if (popupType(popup) == QStringLiteral("pc183")) {
        qDebug() << "Widget::showalert pc183格式弹窗";
        if (m_alert)
            m_alert->hide();
        const QJsonDocument document = QJsonDocument::fromJson(popup.toUtf8());
        // A pc183 text that is not a JSON object stops here with both pop-ups hidden.
        if (!document.isObject())
            return;
        AlertB *alert = m_alertB ? m_alertB.data() : createAlertB();
        alert->setConfig(document.object(), m_video.uid, m_video.phone, m_video.fid);
        return;
    }

    if (m_alertB)
        m_alertB->hide();
    PlayerAlert *alert = m_alert ? m_alert.data() : createPlayerAlert();
    alert->activeSelf(m_video.token, popup, m_video.uid, m_video.phone, m_video.fid);
}

void Widget::slot_alertb_action(QString buttonType, int)
{
    qDebug() << "Widget::slot_alertb_action buttonType:" << buttonType;
    // Only the button type reaches the window; the pkg id that AlertB sends with it is dropped.
    emit sig_player_message(buttonType);
}

// The main window stores the pop-up texts itself; nothing is shown from here.
void Widget::slot_get_popups_client(QString popdata, PopupsType type)
{
    // Logs the data only.
    qDebug() << "Widget::slot_get_popups_client type=" << static_cast<int>(type) << " popdata=" << popdata;
}
