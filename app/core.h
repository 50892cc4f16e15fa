#pragma once
// The page bridge published as "CoreId" on the main window's web channel.
// The site's script reaches every signal, slot and property by name, so the
// names, parameter types and their order are part of the interface.

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class Core : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QString channel READ get_channel WRITE set_channel NOTIFY valueChanged)
    Q_PROPERTY(int versioncode READ versioncode NOTIFY valueChanged)
    Q_PROPERTY(QString device_id READ device_id WRITE set_device_id NOTIFY valueChanged)
    Q_PROPERTY(QString device_type READ device_type NOTIFY valueChanged)
    Q_PROPERTY(QString os_version READ os_version NOTIFY valueChanged)

public:
    enum CoreEnum { Value1 = 100, Value2 = 101 };
    Q_ENUM(CoreEnum)

    // The one instance of the process, made on first use.
    static Core *instance();

    int value() const;
    void setValue(int value);
    QString get_channel() const;
    void set_channel(const QString &value);
    int versioncode() const;
    QString device_id() const;
    void set_device_id(const QString &value);
    QString device_type() const;
    QString os_version() const;

signals:
    void valueChanged();
    void toWebBool(bool value);
    void toWebDouble(double value);
    void toWebString(QString value);
    void toWebJsonArray(QJsonArray value);
    void toWebJsonObject(QJsonObject value);
    void toMagnetFile(QString value);
    void toTarnovelleInfo(QString value);
    void toQtBool(bool value);
    void toQtDouble(double value);
    void toQtString(QString value);
    void toQtJsonArray(QJsonArray value);
    void toQtJsonObject(QJsonObject value);

public slots:
    void on_toQtBool(bool value);
    void on_toQtDouble(double value);
    void on_toQtString(QString value);
    void on_toQtJsonArray(QJsonArray value);
    void on_toQtJsonObject(QJsonObject value);
    bool is_first_login();
    void qt_log(QString log);
    bool checkHistoryInitialized(QString uid);
    void initializeHistory(QString uid, QJsonArray historyData);
    QJsonArray getHistory(QString uid);
    void addHistoryItem(QString uid, QString title, QString url, QString icon, int home);
    void deleteHistoryItem(QString uid, QString historyId);

private:
    Core();
    void saveHistory(const QString &uid, const QJsonArray &history);

    int m_value = 192;
};
