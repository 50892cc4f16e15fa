#pragma once
// The native server pop-up ("pc183"): a frameless translucent window whose
// face is a background image, with a close button at its top right and up to
// two image buttons, all sized and placed by the pop-up record.

#include <QJsonObject>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QKeyEvent;
class QPushButton;
class QVBoxLayout;
class RequestCommon;
class PopupConfig;
struct PopupButtonSpec;

class AlertB : public QWidget
{
    Q_OBJECT

public:
    explicit AlertB(QWidget *parent = nullptr);
    ~AlertB() override;

    // Keeps uid for the payment link, then lays out and shows the record.
    // phone and fid are accepted for the caller's symmetry and not read.
    void setConfig(const QJsonObject &config, const QString &uid, const QString &phone, const QString &fid);

    int pkgId() const { return m_pkgId; }

signals:
    void buttonClicked(QString buttonType, int pkgId = -1);
    void popupClosed();
    void signal_openurl(QString openurl);
    void signalskeyPressEvent(QKeyEvent *event);
    // Part of the player window's wiring; nothing here emits it.
    void signal_show_alert(QString popop);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void onActionButtonClicked();
    void onActionButtonClicked2();
    void onCloseButtonClicked();

private:
    void setupUI();
    void parseConfig(const QJsonObject &config);
    QRect availableArea() const;
    void placeWindow();
    void preloadImages(const PopupConfig &config);
    void createButtons(const PopupConfig &config);
    QPushButton *createActionButton(const QString &objectName, const PopupButtonSpec &spec, const QPoint &place);
    void loadBackgroundImage(const QString &url);
    void updateBackground();
    void loadButtonIcon(const QString &url, const QString &type, int width, int height);
    void setButtonIcon(const QPixmap &pixmap, const QString &type, int width, int height);
    void handleButtonAction(const QString &type);

    QPixmap m_background;
    int m_pkgId = -1;
    QString m_uid;
    QString m_actionType1;
    QString m_actionType2;
    QPushButton *m_actionButton1 = nullptr;
    QPushButton *m_actionButton2 = nullptr;
    QPushButton *m_closeButton = nullptr;

    QVBoxLayout *m_mainLayout = nullptr;
    QWidget *m_topWidget = nullptr;
    QHBoxLayout *m_topLayout = nullptr;
    QWidget *m_buttonsWidget = nullptr;
    QWidget *m_bottomWidget = nullptr;

    // Counts records; an image asked for by an earlier record is dropped
    // when it arrives after the next one was set.
    quint64 m_generation = 0;

    RequestCommon *m_request = nullptr;
};
