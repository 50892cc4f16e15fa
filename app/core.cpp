#include "core.h"

#include "globals.h"
#include "historylist.h"
#include "logtext.h"

#include <QDateTime>
#include <QDebug>
#include <QSettings>
#include <QSysInfo>

namespace {

QString historyDataKey(const QString &uid)
{
    return QStringLiteral("history_data_%1").arg(uid);
}

QString historyInitializedKey(const QString &uid)
{
    return QStringLiteral("history_initialized_%1").arg(uid);
}

const char *yesNo(bool value)
{
    return value ? "true" : "false";
}

} // namespace

Core::Core() = default;

Core *Core::instance()
{
    static Core core;
    return &core;
}

int Core::value() const
{
    return m_value;
}

void Core::setValue(int value)
{
    m_value = value;
}

QString Core::get_channel() const
{
    qDebug() << "get_channel global_channel:" << global_channel;
    return global_channel;
}

void Core::set_channel(const QString &)
{
    // The page may write it; the install channel stays what config.ini says.
}

int Core::versioncode() const
{
    qDebug() << "versioncode Version_Code:" << Version_Code;
    return Version_Code;
}

QString Core::device_id() const
{
    qDebug() << "device_id deviceId:" << global_device_id;
    return global_device_id;
}

void Core::set_device_id(const QString &)
{
    // Read-only for the page; the request envelope owns the device id.
}

QString Core::device_type() const
{
    const QString type = QSysInfo::productVersion() + ".0";
    qDebug() << "device_type device_type:" << type;
    return type;
}

QString Core::os_version() const
{
    const QString version = QSysInfo::productVersion();
    qDebug() << "os_version os_version:" << version;
    return version;
}

void Core::on_toQtBool(bool value)
{
    emit toQtBool(value);
}

void Core::on_toQtDouble(double value)
{
    emit toQtDouble(value);
}

void Core::on_toQtString(QString value)
{
    emit toQtString(value);
}

void Core::on_toQtJsonArray(QJsonArray value)
{
    emit toQtJsonArray(value);
}

void Core::on_toQtJsonObject(QJsonObject value)
{
    emit toQtJsonObject(value);
}

bool Core::is_first_login()
{
    QSettings settings(Settings_Organization, Settings_Application);
    const QString stored = settings.value("isfirstlogin").toString();
    qDebug() << "Core::is_first_login isfirstlogin=" << stored;
    if (stored.isEmpty()) {
        settings.setValue("isfirstlogin", QStringLiteral("false"));
        return true;
    }
    return false;
}

void Core::qt_log(QString log)
{
    qDebug() << "jslog:" << logtext::cut(log);
}

bool Core::checkHistoryInitialized(QString uid)
{
    qDebug() << "Core::checkHistoryInitialized 被调用，用户ID:" << uid;
    QSettings settings(Settings_Organization, Settings_Application);
    const bool initialized = settings.value(historyInitializedKey(uid), false).toBool();
    qDebug().noquote() << "Core::checkHistoryInitialized 用户" + uid + "的历史记录初始化状态:" << initialized;
    return initialized;
}

void Core::initializeHistory(QString uid, QJsonArray historyData)
{
    qDebug() << "Core::initializeHistory 被调用，用户ID:" << uid << ", 历史记录数量:" << historyData.size();
    QJsonArray history = historyData;
    {
        QSettings settings(Settings_Organization, Settings_Application);
        // Visits recorded before the first initialisation stay.
        if (!settings.value(historyInitializedKey(uid), false).toBool()) {
            const QJsonArray before = historylist::parse(settings.value(historyDataKey(uid)).toString());
            if (!before.isEmpty()) {
                history = historylist::initialHistory(historyData, before);
                qDebug().noquote() << "Core::initializeHistory 用户" + uid + "初始化前添加的" + QString::number(before.size())
                                          + "条历史记录保留";
            }
        }
        settings.setValue(historyInitializedKey(uid), true);
    }
    saveHistory(uid, history);
    qDebug().noquote() << "Core::initializeHistory 用户" + uid + "的历史记录初始化完成";
}

QJsonArray Core::getHistory(QString uid)
{
    qDebug() << "Core::getHistory 被调用，用户ID:" << uid;
    QSettings settings(Settings_Organization, Settings_Application);
    bool found = false;
    bool valid = false;
    QJsonArray history = historylist::parse(settings.value(historyDataKey(uid)).toString(), &found, &valid);
    // An earlier version kept copied text in the history: it goes at the first read.
    const QJsonArray stored = history;
    historylist::forgetCopiedText(history);
    if (history != stored)
        saveHistory(uid, history);
    if (!found)
        qDebug().noquote() << "Core::getHistory 用户" + uid + ": 未找到历史记录数据";
    else if (!valid)
        qDebug().noquote() << "Core::getHistory 用户" + uid + ": 历史记录数据格式无效";
    else
        qDebug().noquote() << "Core::getHistory 用户" + uid + ": 找到" + QString::number(history.size()) + "条历史记录";
    return history;
}

void Core::saveHistory(const QString &uid, const QJsonArray &history)
{
    qDebug() << "Core::saveHistory 被调用，用户ID:" << uid << ", 历史记录数量:" << history.size();
    // Also what a page hands in, and what an earlier version kept.
    QJsonArray kept = history;
    historylist::forgetCopiedText(kept);
    const QString text = historylist::serialize(kept);
    QSettings settings(Settings_Organization, Settings_Application);
    settings.setValue(historyDataKey(uid), text);
    qDebug().noquote() << "Core::saveHistory 用户" + uid + "的历史记录保存完成, 数据大小:"
                              + QString::number(text.size()) + "字节";
}

void Core::addHistoryItem(QString uid, QString title, QString url, QString icon, int home)
{
    qDebug().noquote() << logtext::cut("Core::addHistoryItem 被调用，用户ID:" + uid + ", 标题:" + title + ", URL:" + url);
    QJsonArray history = getHistory(uid);
    const QJsonObject record = historylist::makeRecord(title, url, icon, home, QDateTime::currentDateTime());
    const historylist::AddResult result = historylist::addItem(history, record);
    if (result.removedDuplicate)
        qDebug().noquote() << "Core::addHistoryItem 删除用户" + uid + "的相同URL历史记录";
    if (result.truncated)
        qDebug().noquote() << "Core::addHistoryItem 将用户" + uid + "的历史记录截断至100条";
    saveHistory(uid, history);
    qDebug().noquote() << "Core::addHistoryItem 用户" + uid + "的历史记录添加完成, history_id:"
                              + record.value("history_id").toString() + ", 是否删除重复记录:"
                              + yesNo(result.removedDuplicate) + ", 是否截断:" + yesNo(result.truncated);
}

void Core::deleteHistoryItem(QString uid, QString historyId)
{
    qDebug().noquote() << "Core::deleteHistoryItem 被调用，用户ID:" + uid + ", historyId:" + historyId;
    QJsonArray history = getHistory(uid);
    const bool found = historylist::removeItem(history, historyId);
    if (found)
        qDebug().noquote() << "Core::deleteHistoryItem 找到并删除用户" + uid + "的历史记录项";
    else
        qDebug().noquote() << "Core::deleteHistoryItem 未找到用户" + uid + "的历史记录项, historyId:" + historyId;
    saveHistory(uid, history);
    qDebug().noquote() << "Core::deleteHistoryItem 用户" + uid + "的历史记录删除完成, historyId:" + historyId
                              + ", 是否找到记录:" + yesNo(found);
}
