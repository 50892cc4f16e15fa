/*
 * Keeps database writes the store could not take yet and makes them later, in request order,
 * holding at most one per key. Each queue registers under its connection name, so of() finds it.
 * make() writes at once unless writes are held or others are already owed; then it queues behind
 * them. A timer every RetryMs runs startMaking, which makes all owed writes in one transaction on
 * a worker over its own connection. settle then removes what was made and drops what the store
 * refuses for good. It emits allMade once nothing is owed, and held once refusals have lasted
 * HeldAfterMs. retry() does the same on the calling thread.
 */
#include "owedwrites.h"

#include "storeerror.h"

#include <QAtomicInt>
#include <QDebug>
#include <QHash>
#include <QSet>
#include <QSqlQuery>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace {

// A second queue under the same name replaces the first in the map. The destructor removes an
// entry only if it still points to that object.
QHash<QString, OwedWrites *> &queues()
{
    static QHash<QString, OwedWrites *> byConnection;
    return byConnection;
}

void setBusyTimeout(const QSqlDatabase &db, int ms)
{
    QSqlQuery(db).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
}

// Success returns an invalid QSqlError, so callers test isValid().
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
    connect(&m_timer, &QTimer::timeout, this, &OwedWrites::startMaking);
}

// A running job captured this and posts takeOutcome to it, so the destructor waits for the job
// before the object goes.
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

// Returns true only when the write was made now. Each write gets a rising serial, which lets
// settle tell an entry from a newer one for the same key. owedForm, when given, is what is kept
// and retried instead of write. Queueing behind held or owed writes keeps order: if key "a" is
// owed, a new write to "b" waits behind it instead of reaching the store first.
bool OwedWrites::make(const QString &key, const Write &write, const QVariant &value, const Write &owedForm)
{
    Owed owed{++m_nextSerial, key, owedForm ? owedForm : write, value};
    if (m_holding || !m_owed.isEmpty()) {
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
    // Only Wait errors are kept; any other refusal is dropped at once and reported through
    // refused.
    if (StoreError::classify(error) == StoreError::Kind::Wait)
        keep(std::move(owed), error);
    else
        dropForGood(key, error);
    return false;
}

void OwedWrites::hold()
{
    m_holding = true;
}

void OwedWrites::makeHeld()
{
    m_holding = false;
    startMaking();
}

// Kept, it would be tried for ever and hold every later write behind it.
void OwedWrites::dropForGood(const QString &key, const QSqlError &error)
{
    qWarning() << "DownloadManage the store refuses" << key << "for good:" << error.text();
    emit refused(key, StoreError::classify(error) == StoreError::Kind::Damage);
}

// Logs once per stretch of refusals. m_refusedSince is the clock that held() is measured against,
// and it is reset only when every write has been made.
void OwedWrites::noteRefusal(const QSqlError &error)
{
    if (m_refusedSince.isValid())
        return;
    qWarning() << "DownloadManage" << m_owed.size() << "writes could not be written:" << error.text()
               << "; they are written when the store takes writes again";
    m_refusedSince.start();
}

// An older entry for the same key is replaced and the new one goes to the end. Each key is owed
// once, with its latest value.
void OwedWrites::keep(Owed owed, const QSqlError &error)
{
    for (auto it = m_owed.begin(); it != m_owed.end(); ++it) {
        if (it->key == owed.key) {
            m_owed.erase(it);
            break;
        }
    }
    m_owed.append(std::move(owed));
    if (error.isValid())
        noteRefusal(error);
    if (!m_timer.isActive())
        m_timer.start();
    emit changed();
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
OwedWrites::Outcome OwedWrites::makeTogether(const QSqlDatabase &db, const QList<Owed> &writes)
{
    Outcome outcome;
    // The write lock first: refused, nothing has begun.
    if (const QSqlError error = execute(db, QStringLiteral("BEGIN IMMEDIATE")); error.isValid()) {
        outcome.wait = error;
        return outcome;
    }
    // Each write's serial lands in made or refused. A Wait error rolls back and returns only wait,
    // so every write stays owed. Damage rolls back and returns just that write as refused, with
    // nothing made.
    for (const Owed &owed : writes) {
        const QSqlError error = owed.write(db);
        if (!error.isValid()) {
            outcome.made.append(owed.serial);
            continue;
        }
        const StoreError::Kind kind = StoreError::classify(error);
        if (kind == StoreError::Kind::Wait) {
            execute(db, QStringLiteral("ROLLBACK"));
            return Outcome{{}, {}, error};
        }
        if (kind == StoreError::Kind::Damage) {
            execute(db, QStringLiteral("ROLLBACK"));
            return Outcome{{}, {{owed.serial, error}}, {}};
        }
        outcome.refused.append({owed.serial, error});
    }
    // A failed COMMIT leaves all writes owed, treated as a wait.
    if (const QSqlError error = execute(db, QStringLiteral("COMMIT")); error.isValid()) {
        execute(db, QStringLiteral("ROLLBACK"));
        return Outcome{{}, {}, error};
    }
    return outcome;
}

// Only one run at a time: m_making stays valid until its outcome is settled. Without a worker pool
// it falls back to retry() on this thread. The job gets a copy of m_owed, while writes asked for
// during the run stay in m_owed with new serials.
void OwedWrites::startMaking()
{
    if (m_owed.isEmpty()) {
        m_timer.stop();
        return;
    }
    if (m_holding || m_making.valid())
        return;
    const QSqlDatabase db = database();
    if (!db.isOpen())
        return;
    if (!m_worker) {
        retry();
        return;
    }
    const QString file = db.databaseName();
    auto job = std::make_shared<std::packaged_task<Outcome()>>([this, file, writes = m_owed] {
        static QAtomicInt serial;
        // Each run needs its own connection name, since a Qt connection is used only from the
        // thread that created it.
        const QString name = QStringLiteral("quenlora-owed-writes-%1").arg(serial.fetchAndAddRelaxed(1));
        Outcome outcome;
        {
            QSqlDatabase own = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            own.setDatabaseName(file);
            // Waiting here holds up no window, only the reads behind it.
            own.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(RetryMs));
            if (own.open()) {
                outcome = makeTogether(own, writes);
            } else {
                outcome.wait = own.lastError();
                if (!outcome.wait.isValid())
                    outcome.wait = QSqlError(QStringLiteral("the store could not be opened"), QString(),
                                             QSqlError::ConnectionError);
            }
            own.close();
        }
        // Removed after the inner scope has destroyed own, since Qt warns when a connection is
        // removed while a QSqlDatabase still refers to it.
        QSqlDatabase::removeDatabase(name);
        // Posted before the outcome is there, so this object (which waits
        // for it when it goes) is still alive.
        QMetaObject::invokeMethod(this, &OwedWrites::takeOutcome, Qt::QueuedConnection);
        return outcome;
    });
    m_making = job->get_future().share();
    m_worker->start([job] { (*job)(); });
}

// Returns without effect if the outcome is not ready yet or retry() has already taken it.
void OwedWrites::takeOutcome()
{
    if (!m_making.valid() || m_making.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    const Outcome outcome = m_making.get();
    m_making = {};
    settle(outcome, true);
}

// Example: serials 4, 5, 6 were sent; 4 and 6 were made and 5 refused. If 5's key was asked for
// again meanwhile as serial 7, 5 is no longer found and 7 stays owed. again is true only after a
// worker run, letting the writes that arrived meanwhile go out at once.
void OwedWrites::settle(const Outcome &outcome, bool again)
{
    const QSet<quint64> made(outcome.made.cbegin(), outcome.made.cend());
    const qsizetype before = m_owed.size();
    m_owed.removeIf([&made](const Owed &owed) { return made.contains(owed.serial); });
    const qsizetype madeNow = before - m_owed.size();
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
        damaged = damaged || StoreError::classify(error) == StoreError::Kind::Damage;
        dropForGood(key, error);
    }
    if (madeNow > 0)
        qWarning() << "DownloadManage" << madeNow << "writes that could not be made before are made now";
    if (m_owed.size() != before)
        emit changed();
    if (m_owed.isEmpty()) {
        m_timer.stop();
        m_refusedSince.invalidate();
        emit allMade();
        return;
    }
    if (!m_timer.isActive())
        m_timer.start();
    // held is emitted on every settle once refusals have lasted HeldAfterMs.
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

// Works on the calling thread, blocking first on any worker run and settling it. A positive waitMs
// raises the busy timeout for this attempt only, then sets it back to FrameWaitMs. Returns true
// when nothing is owed, and false if the connection is closed.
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
    const Outcome outcome = makeTogether(db, m_owed);
    if (waitMs > 0)
        setBusyTimeout(db, FrameWaitMs);
    settle(outcome, false);
    return m_owed.isEmpty();
}
