#include "owedwrites.h"

#include "storeerror.h"

#include <QAtomicInt>
#include <QDebug>
#include <QHash>
#include <QSet>
#include <QSqlQuery>
#include <QThreadPool>

#include <algorithm>
#include <memory>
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

QSqlError execute(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    return query.exec(statement) ? QSqlError() : query.lastError();
}

} // namespace

OwedWrites::OwedWrites(const QString &connectionName, QThreadPool *worker, QObject *parent)
    : QObject(parent)
    , m_connection(connectionName)
    , m_worker(worker)
{
    queues().insert(connectionName, this);
    m_timer.setInterval(RetryMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { startMaking(); });
}

OwedWrites::~OwedWrites()
{
    if (m_making.valid())
        m_making.wait();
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
    Owed owed{++m_nextSerial, key, owedForm ? owedForm : write, value};
    if (m_making.valid() || !m_owed.isEmpty()) {
        keep(std::move(owed), QSqlError());
        return false;
    }
    const QSqlDatabase db = database();
    if (!db.isOpen()) {
        // Qt says nothing of a statement on a closed connection: the write
        // would pass for made.
        keep(std::move(owed), QSqlError(QStringLiteral("the store is not open"), QString(),
                                        QSqlError::ConnectionError));
        return false;
    }
    const QSqlError error = write(db);
    if (!error.isValid())
        return true;
    if (StoreError::classify(error) == StoreError::Kind::Wait)
        keep(std::move(owed), error);
    else
        dropForGood(key, error);
    return false;
}

void OwedWrites::makeFirst(const Finder &find)
{
    // One batch at a time.
    if (m_making.valid()) {
        const Outcome outcome = m_making.get();
        m_making = {};
        settle(outcome, false);
    }
    startMaking(find);
}

void OwedWrites::makeAll(const QList<Found> &writes)
{
    for (const Found &found : writes)
        keep(Owed{++m_nextSerial, found.key, found.write, found.value}, QSqlError());
    startMaking();
}

// Kept, it would be tried for ever and hold every later write behind it.
void OwedWrites::dropForGood(const QString &key, const QSqlError &error)
{
    qWarning() << "DownloadManage the store refuses" << key << "for good:" << error.text();
    emit refused(key, StoreError::classify(error) == StoreError::Kind::Damage);
}

void OwedWrites::noteRefusal(const QSqlError &error)
{
    if (m_refusedSince.isValid())
        return;
    qWarning() << "DownloadManage" << m_owed.size() << "writes could not be written:" << error.text()
               << "; they are written when the store takes writes again";
    m_refusedSince.start();
}

void OwedWrites::keep(Owed owed, const QSqlError &error)
{
    // Looked for only when owed: thousands of writes are kept at a time.
    if (m_owedKeys.contains(owed.key)) {
        for (auto it = m_owed.begin(); it != m_owed.end(); ++it) {
            if (it->key == owed.key) {
                m_owed.erase(it);
                break;
            }
        }
    }
    m_owedKeys.insert(owed.key);
    m_owed.append(std::move(owed));
    if (error.isValid())
        noteRefusal(error);
    if (!m_timer.isActive())
        m_timer.start();
    emit changed();
}

std::optional<QVariant> OwedWrites::owedValue(const QString &key) const
{
    if (!m_owedKeys.contains(key))
        return std::nullopt;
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

QList<std::pair<QString, QVariant>> OwedWrites::owedWrites() const
{
    QList<std::pair<QString, QVariant>> writes;
    writes.reserve(m_owed.size());
    for (const Owed &owed : m_owed)
        writes.append({owed.key, owed.value});
    return writes;
}

// All or nothing, but for a write the store will never take: that one alone
// is undone (SQLite undoes the failed statement, not the transaction) and
// the others go on; a damaged file ends it all.
OwedWrites::Outcome OwedWrites::makeInOneTransaction(const QSqlDatabase &db, const QList<Owed> &writes)
{
    // Nothing made: refused for now, or a damaged file.
    const auto failed = [](QList<std::pair<quint64, QSqlError>> refused, const QSqlError &wait) {
        Outcome outcome;
        outcome.refused = std::move(refused);
        outcome.wait = wait;
        return outcome;
    };
    Outcome outcome;
    // The write lock first: refused, nothing has begun.
    if (const QSqlError error = execute(db, QStringLiteral("BEGIN IMMEDIATE")); error.isValid()) {
        outcome.wait = error;
        return outcome;
    }
    for (const Owed &owed : writes) {
        const QSqlError error = owed.write(db);
        if (!error.isValid()) {
            outcome.made.append(owed.serial);
            continue;
        }
        const StoreError::Kind kind = StoreError::classify(error);
        if (kind == StoreError::Kind::Wait) {
            execute(db, QStringLiteral("ROLLBACK"));
            return failed({}, error);
        }
        if (kind == StoreError::Kind::Damage) {
            execute(db, QStringLiteral("ROLLBACK"));
            return failed({{owed.serial, error}}, {});
        }
        outcome.refused.append({owed.serial, error});
    }
    if (const QSqlError error = execute(db, QStringLiteral("COMMIT")); error.isValid()) {
        execute(db, QStringLiteral("ROLLBACK"));
        return failed({}, error);
    }
    return outcome;
}

void OwedWrites::startMaking(const Finder &find)
{
    if (m_owed.isEmpty() && !find) {
        m_timer.stop();
        return;
    }
    if (m_making.valid())
        return;
    const QSqlDatabase db = database();
    // Closed, the store takes nothing; what is found is owed all the same.
    const bool open = db.isOpen();
    if (!open && !find)
        return;
    if (!m_worker && !find) {
        retry();
        return;
    }
    const QString file = db.databaseName();
    const quint64 batch = ++m_batch;
    m_batchOwedUpTo = m_nextSerial;
    const auto work = [file, open, find, owed = m_owed] {
        Outcome outcome;
        QList<Owed> writes = owed;
        if (find) {
            outcome.searched = true;
            // Numbered apart from the ones given here meanwhile.
            quint64 serial = quint64(1) << 63;
            for (Found &found : find())
                outcome.found.append(Owed{serial++, std::move(found.key), std::move(found.write), std::move(found.value)});
            writes += outcome.found;
        }
        if (!open) {
            outcome.wait = QSqlError(QStringLiteral("the store is not open"), QString(), QSqlError::ConnectionError);
            return outcome;
        }
        if (writes.isEmpty())
            return outcome;
        static QAtomicInt connections;
        const QString name = QStringLiteral("quenlora-owed-writes-%1").arg(connections.fetchAndAddRelaxed(1));
        {
            QSqlDatabase own = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            own.setDatabaseName(file);
            // Waiting here holds up no window, only the reads behind it.
            own.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(RetryMs));
            if (own.open()) {
                const Outcome made = makeInOneTransaction(own, writes);
                outcome.made = made.made;
                outcome.refused = made.refused;
                outcome.wait = made.wait;
            } else {
                outcome.wait = own.lastError();
                if (!outcome.wait.isValid())
                    outcome.wait = QSqlError(QStringLiteral("the store could not be opened"), QString(),
                                             QSqlError::ConnectionError);
            }
            own.close();
        }
        QSqlDatabase::removeDatabase(name);
        return outcome;
    };
    if (!m_worker) {
        std::promise<Outcome> done;
        done.set_value(work());
        m_making = done.get_future().share();
        takeOutcome(batch);
        return;
    }
    auto job = std::make_shared<std::packaged_task<Outcome()>>([this, batch, work] {
        Outcome outcome = work();
        // Posted before the outcome is there, so this object (which waits
        // for it when it goes) is still alive; taken, it is a moment away.
        QMetaObject::invokeMethod(this, [this, batch] { takeOutcome(batch); }, Qt::QueuedConnection);
        return outcome;
    });
    m_making = job->get_future().share();
    m_worker->start([job] { (*job)(); });
}

void OwedWrites::takeOutcomeOf(quint64 batch)
{
    if (m_making.valid() && m_batch <= batch)
        takeOutcome(m_batch);
}

void OwedWrites::takeOutcome(quint64 batch)
{
    // Taken already (by retry), and maybe another begun since.
    if (batch != m_batch || !m_making.valid())
        return;
    const Outcome outcome = m_making.get();
    m_making = {};
    settle(outcome, true);
}

void OwedWrites::settle(const Outcome &outcome, bool again)
{
    if (!outcome.found.isEmpty()) {
        // Older than what was asked for meanwhile, newer than what was owed
        // before; a write asked for again meanwhile stands in its place.
        qsizetype at = 0;
        while (at < m_owed.size() && m_owed.at(at).serial <= m_batchOwedUpTo)
            ++at;
        for (const Owed &found : outcome.found) {
            if (m_owedKeys.contains(found.key))
                continue;
            m_owedKeys.insert(found.key);
            m_owed.insert(at++, found);
        }
    }
    const QSet<quint64> made(outcome.made.cbegin(), outcome.made.cend());
    const qsizetype before = outcome.found.isEmpty() ? m_owed.size() : -1;
    if (!made.isEmpty()) {
        m_owed.removeIf([&made](const Owed &owed) { return made.contains(owed.serial); });
        m_owedKeys.clear();
        for (const Owed &owed : std::as_const(m_owed))
            m_owedKeys.insert(owed.key);
    }
    bool damaged = false;
    for (const auto &[serial, error] : outcome.refused) {
        // A write asked for again meanwhile took its place: that one is
        // tried on its own.
        const auto it = std::find_if(m_owed.begin(), m_owed.end(),
                                     [serial = serial](const Owed &owed) { return owed.serial == serial; });
        if (it == m_owed.end())
            continue;
        const QString key = it->key;
        m_owed.erase(it);
        m_owedKeys.remove(key);
        damaged = damaged || StoreError::classify(error) == StoreError::Kind::Damage;
        dropForGood(key, error);
    }
    if (!made.isEmpty())
        qWarning() << "DownloadManage" << made.size() << "writes that could not be made before are made now";
    if (m_owed.size() != before || outcome.searched)
        emit changed();
    if (m_owed.isEmpty()) {
        m_timer.stop();
        m_refusedSince.invalidate();
        emit allMade();
        return;
    }
    if (!m_timer.isActive())
        m_timer.start();
    if (outcome.wait.isValid()) {
        noteRefusal(outcome.wait);
        if (m_refusedSince.elapsed() >= HeldAfterMs)
            emit held();
        return;
    }
    // The rest was asked for while these were made; after damage the store
    // is set aside first, and the timer comes back to them.
    if (again && !damaged)
        startMaking();
}

bool OwedWrites::retry(int waitMs)
{
    if (m_making.valid()) {
        const Outcome outcome = m_making.get();
        m_making = {};
        settle(outcome, false);
    }
    if (m_owed.isEmpty()) {
        m_timer.stop();
        return true;
    }
    const QSqlDatabase db = database();
    if (!db.isOpen())
        return false;
    if (waitMs > 0)
        setBusyTimeout(db, waitMs);
    const Outcome outcome = makeInOneTransaction(db, m_owed);
    if (waitMs > 0)
        setBusyTimeout(db, FrameWaitMs);
    settle(outcome, false);
    return m_owed.isEmpty();
}
