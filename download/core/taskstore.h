#pragma once
// The task table (`downdlist`) in pool.db. A damaged file is set aside and
// a fresh one made; writes the store refuses for a while are owed
// (OwedWrites) and made when it takes writes again, and kept meanwhile in a
// file beside it (KeptWrites) that the next start makes first; a user's
// list is read on a worker thread, and read again while another program
// holds the store.
// Problems are told to the download page once per kind, held until the page
// has joined the channel.
// Owed writes, reads and the file of kept writes take turns on one worker
// thread, in the order they were asked for.

#include "keptwrites.h"
#include "records.h"
#include "taskrowreader.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <future>
#include <optional>

class OwedWrites;
class QSqlError;
class QTimer;

class TaskStore : public QObject
{
    Q_OBJECT

public:
    explicit TaskStore(QObject *parent = nullptr);
    // Waits for a read still under way.
    ~TaskStore() override;

    // Opens pool.db (again, if it was closed) and makes the table.
    void open();
    void close();

    void insert(const DownloadInfo &info);
    void update(const DownloadInfo &info);
    void remove(const QString &id);
    // Writes the rows of changed tasks; once one is refused the rest wait
    // with it.
    void saveAll(const QList<DownloadInfo> &changed);
    // Every save file named by a row of the store, of any user, in the
    // form SaveName::pathKey gives.
    QSet<QString> storedSavePaths();

    // Begins reading uid's rows on a worker thread; rowsRead() follows when
    // they are in. False when the store is not open.
    bool startRead(const QString &uid);
    // Rows are there to be taken, or the first read is under way (worth
    // waiting for). A read again after a refusal is not waited for.
    bool readPending() const;
    // Lets a read under way end; its rows stay to be taken.
    void waitForRead();
    // The rows of the read begun last (waiting for it if need be); none
    // when the file turned out damaged, which is then set aside. Refused
    // for now, only the rows still owed, and the list is read again: its
    // rows follow with rowsRead(), to be added to the ones taken before.
    std::optional<QList<DownloadInfo>> finishRead();
    // The rows taken last are the list read again once the store was no
    // longer held: news for a page that showed the list without them.
    bool readAfterHold() const { return m_readAfterHold; }

    // The download page is on the channel: notices held for it are said.
    void pageJoined();

signals:
    void notice(QString message);
    // pool.db was found damaged and replaced by an empty file.
    void storeReset();
    void rowsRead();

private:
    bool createTable(QSqlError *error = nullptr);
    // Moves a damaged pool.db aside and opens an empty one in its place.
    void setDamagedStoreAside();
    void noticeStoreProblem(const QString &message);
    void releaseNotices();
    // A row inserted or updated now, or, when it must wait, written whole
    // later (an update of a row whose insert is owed would change nothing).
    // True when written now.
    bool writeRow(const DownloadInfo &info, bool update);
    void addOwedRows(QList<DownloadInfo> &rows) const;
    void beginRead();
    void onRefused(const QString &key, bool damaged);
    // The writes still owed, in the file beside the store; and back.
    QString keptWritesFile() const;
    void keptWritesChanged();
    QList<KeptWrites::Write> writesToKeep() const;
    void writeKeptFile();
    void makeKeptWrites();

    QSqlDatabase m_db;
    QThreadPool m_worker;
    // The rows being read for m_readUid, if a read is under way.
    std::future<TaskRowReader::Result> m_pendingRows;
    QString m_readUid;
    // The read was refused for now: it is begun again by this timer.
    QTimer *m_readAgain;
    bool m_readingAgain = false;
    // The read begun last (by serial) has said it is done.
    quint64 m_readSerial = 0;
    bool m_readFinished = false;
    // The owed writes begun on the worker before the read.
    quint64 m_readAfterBatch = 0;
    bool m_readAfterHold = false;
    // Removed since the read began: not brought back by its rows.
    QSet<QString> m_removedWhileReading;
    bool m_keptWritesMade = false;
    // The file of kept writes is to be written at the next turn.
    bool m_keptFileDue = false;
    QSet<QString> m_storeNotices;
    // Notices raised before the download page joined, in order.
    QStringList m_heldNotices;
    bool m_pageJoined = false;
    // Row changes and validators the store refused, in order.
    OwedWrites *m_owed;
};
