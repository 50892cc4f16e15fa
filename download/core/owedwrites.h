#pragma once
// Writes a store refused for a while (another program holds its lock, the
// disk is full) and still owes; a write it will never take (a table without
// a column we write, a broken constraint, a damaged file) is said once and
// dropped. They are kept in the order they were asked for and made when the
// store takes writes again: a timer tries them, and the store's close tries
// once more, patiently. While writes are owed, a new one waits behind them:
// made first, it could be undone by an older one made later.
// One queue serves one connection, so that a task's row and its file's
// validators, written by different classes, are made in one order.
//
// The connection waits at most a frame for a lock (FrameWaitMs): the GUI
// thread never stalls on another program's transaction. Owed writes are made
// together in one transaction (thousands of them take as long as a few), on
// the store's worker thread over a connection of its own, so the GUI thread
// goes on meanwhile; they stay owed, and readable here, until it is done.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <future>
#include <optional>
#include <utility>

class QThreadPool;

class OwedWrites : public QObject
{
    Q_OBJECT

public:
    // How long one statement on the GUI thread waits for a lock.
    static constexpr int FrameWaitMs = 15;
    // How often owed writes are tried while the store refuses them; also how
    // long the worker waits for a lock each time.
    static constexpr int RetryMs = 500;
    // How long the last try at close waits for a lock.
    static constexpr int CloseWaitMs = 2000;
    // Refused for this long, the store is held by someone, not just being
    // read for a moment by our own reader.
    static constexpr int HeldAfterMs = 2000;

    // One write; gives the error of the statement that failed, or none. It
    // may run on the worker thread: it uses nothing but db and its copies.
    using Write = std::function<QSqlError(const QSqlDatabase &db)>;

    // Serves the connection named connectionName for as long as it lives.
    // worker runs one job at a time (the store's reads go there too, in the
    // same order); without one, owed writes are made on this thread.
    explicit OwedWrites(const QString &connectionName, QThreadPool *worker = nullptr, QObject *parent = nullptr);
    // Waits for owed writes being made on the worker.
    ~OwedWrites() override;
    // The queue of a connection, if one serves it.
    static OwedWrites *of(const QString &connectionName);

    // Makes the write now when nothing is owed; otherwise, or when the store
    // refuses it, it is owed after the others and replaces an earlier write
    // with the same key (made later as owedForm, when given). value is what the write stores,
    // for readers that must see it before it is made. True when made now.
    bool make(const QString &key, const Write &write, const QVariant &value = {}, const Write &owedForm = {});
    // A write found on the worker, with what it stores.
    struct Found
    {
        QString key;
        Write write;
        QVariant value;
    };
    using Finder = std::function<QList<Found>()>;
    // The writes find gives (on the worker: the writes kept from the last
    // run, a file to read) are made there, with those owed now, in one
    // transaction; until they are, every write asked for is owed after them.
    // The store refusing them, they are owed in that place.
    void makeFirst(const Finder &find);
    // Many writes at once (every changed row): owed, and made together on
    // the worker, in one transaction, after those owed before.
    void makeAll(const QList<Found> &writes);
    bool isOwed(const QString &key) const { return m_owedKeys.contains(key); }
    bool isEmpty() const { return m_owed.isEmpty(); }
    int size() const { return int(m_owed.size()); }
    // The value of the write owed under key; nullopt when none is.
    std::optional<QVariant> owedValue(const QString &key) const;
    // The keys of the writes owed that start with prefix, in order.
    QStringList owedKeys(const QString &prefix) const;
    // Every write owed, key and value, in order.
    QList<std::pair<QString, QVariant>> owedWrites() const;

    // Makes the owed writes here and now, in one transaction, once the ones
    // under way on the worker are done; waits at most waitMs for a lock (the
    // connection's own time when 0). True when nothing is owed any more.
    bool retry(int waitMs = 0);

    // The owed writes begun on the worker last, by number: a read begun
    // after them on the worker sees what they made.
    quint64 lastBatch() const { return m_batch; }
    // The outcome of batch (or of one before it), done, is taken in now: a
    // read begun after it saw what it made, and must find owed what it found
    // and could not make.
    void takeOutcomeOf(quint64 batch);

signals:
    // Owed writes have been refused for HeldAfterMs and more.
    void held();
    // The store will never take the write under key; it was dropped.
    // damaged: the file is not a database any more.
    void refused(QString key, bool damaged);
    // Every owed write has been made.
    void allMade();
    // Writes were added to the owed ones, or left them.
    void changed();

private:
    struct Owed
    {
        quint64 serial;
        QString key;
        Write write;
        QVariant value;
    };
    // What one transaction over owed writes came to.
    struct Outcome
    {
        // Made (with the transaction), by serial.
        QList<quint64> made;
        // Refused for good, by serial; the damaged one ends the transaction.
        QList<std::pair<quint64, QSqlError>> refused;
        // Set when the store refused them for now: nothing was made.
        QSqlError wait;
        // The writes a finder gave, in order, made or not.
        QList<Owed> found;
        bool searched = false;
    };

    QSqlDatabase database() const;
    static Outcome makeInOneTransaction(const QSqlDatabase &db, const QList<Owed> &writes);
    // Makes the owed writes on the worker (here without one), after the
    // ones find gives.
    void startMaking(const Finder &find = {});
    // Takes in what the worker made in batch, once it is done.
    void takeOutcome(quint64 batch);
    // again: writes owed meanwhile are made at once.
    void settle(const Outcome &outcome, bool again);
    // Said once, when the store begins to refuse.
    void noteRefusal(const QSqlError &error);
    // Keeps the write (after the others), in place of one with its key.
    void keep(Owed owed, const QSqlError &error);
    // Logged and said when the store will never take it.
    void dropForGood(const QString &key, const QSqlError &error);

    QString m_connection;
    QThreadPool *m_worker;
    QList<Owed> m_owed;
    // The keys of m_owed, each once.
    QSet<QString> m_owedKeys;
    quint64 m_nextSerial = 0;
    // The last serial owed when the batch under way began.
    quint64 m_batchOwedUpTo = 0;
    // Owed writes being made on the worker.
    std::shared_future<Outcome> m_making;
    quint64 m_batch = 0;
    QTimer m_timer;
    // Since when the store has refused the first write still owed.
    QElapsedTimer m_refusedSince;
};
