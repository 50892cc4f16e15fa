#include "owedwrites.h"

#include "storeerror.h"

#include <QDebug>
#include <QHash>
#include <QSqlQuery>

#include <utility>

namespace {

QHash<QString, OwedWrites *> &queues()
{
    static QHash<QString, OwedWrites *> byConnection;
    return byConnection;
}

void setBusyTimeout(const QSqlDatabase &db, int ms)
{
    QSqlQuery(db).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
}

} // namespace

OwedWrites::OwedWrites(const QString &connectionName, QObject *parent)
    : QObject(parent)
    , m_connection(connectionName)
{
    queues().insert(connectionName, this);
    m_timer.setInterval(RetryMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!retry() && m_refusedSince.isValid() && m_refusedSince.elapsed() >= HeldAfterMs)
            emit held();
    });
}

OwedWrites::~OwedWrites()
{
    if (queues().value(m_connection) == this)
        queues().remove(m_connection);
}

OwedWrites *OwedWrites::of(const QString &connectionName)
{
    return queues().value(connectionName);
}

QSqlDatabase OwedWrites::database() const
{
    return QSqlDatabase::database(m_connection, false);
}

bool OwedWrites::make(const QString &key, const Write &write, const QVariant &value, const Write &owedForm)
{
    Owed owed{key, owedForm ? owedForm : write, value};
    if (!m_owed.isEmpty()) {
        keep(std::move(owed), QSqlError());
        return false;
    }
    const QSqlError error = write(database());
    if (!error.isValid())
        return true;
    if (!dropIfNeverMade(key, error))
        keep(std::move(owed), error);
    return false;
}

// Kept, it would be tried for ever and hold every later write behind it.
bool OwedWrites::dropIfNeverMade(const QString &key, const QSqlError &error)
{
    const StoreError::Kind kind = StoreError::classify(error);
    if (kind == StoreError::Kind::Wait)
        return false;
    qWarning() << "DownloadManage the store refuses" << key << "for good:" << error.text();
    emit refused(key, kind == StoreError::Kind::Damage);
    return true;
}

void OwedWrites::keep(Owed owed, const QSqlError &error)
{
    for (auto it = m_owed.begin(); it != m_owed.end(); ++it) {
        if (it->key == owed.key) {
            m_owed.erase(it);
            break;
        }
    }
    m_owed.append(std::move(owed));
    if (error.isValid()) {
        qWarning() << "DownloadManage" << m_owed.last().key << "could not be written:" << error.text()
                   << "; it is written when the store takes writes again";
        if (!m_refusedSince.isValid())
            m_refusedSince.start();
    }
    if (!m_timer.isActive())
        m_timer.start();
}

std::optional<QVariant> OwedWrites::owedValue(const QString &key) const
{
    for (const Owed &owed : m_owed) {
        if (owed.key == key)
            return owed.value;
    }
    return std::nullopt;
}

QStringList OwedWrites::owedKeys(const QString &prefix) const
{
    QStringList keys;
    for (const Owed &owed : m_owed) {
        if (owed.key.startsWith(prefix))
            keys.append(owed.key);
    }
    return keys;
}

bool OwedWrites::retry(int waitMs)
{
    if (m_owed.isEmpty()) {
        m_timer.stop();
        return true;
    }
    const QSqlDatabase db = database();
    if (!db.isOpen())
        return false;
    if (waitMs > 0)
        setBusyTimeout(db, waitMs);
    int made = 0;
    while (!m_owed.isEmpty()) {
        const Owed first = m_owed.first();
        const QSqlError error = first.write(db);
        if (error.isValid() && StoreError::classify(error) == StoreError::Kind::Wait) {
            // Said when it began; a lock can last hours.
            break;
        }
        m_owed.removeFirst();
        if (error.isValid())
            dropIfNeverMade(first.key, error);
        else
            ++made;
    }
    if (waitMs > 0)
        setBusyTimeout(db, FrameWaitMs);
    if (made > 0)
        qWarning() << "DownloadManage" << made << "writes that could not be made before are made now";
    if (m_owed.isEmpty()) {
        m_timer.stop();
        m_refusedSince.invalidate();
        emit allMade();
    }
    return m_owed.isEmpty();
}
