#pragma once
// Shared set-up of the download manager tests: a stand-in service serving a
// private media folder, task records, spaced adds and answers to file dialogs.

#include "records.h"
#include "standinprocess.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

class DownloadManage;
class HttpDownLoader;

class DlmFixture
{
public:
    // Media files whose names contain this never send their body (the
    // stand-in holds the answer until the client goes), so they stay running.
    static constexpr const char *SlowMark = "slow";

    bool start();
    StandinProcess &standin() { return m_standin; }

    // A file of size pseudo-random bytes in the media folder.
    void makeMedia(const QString &name, qint64 size);
    QString mediaUrl(const QString &name) const;
    QString mediaPath(const QString &name) const { return m_media.filePath(name); }
    static QByteArray fileSha256(const QString &path);
    // The scenario that stalls every GET of a "slow" file.
    bool stallSlowFiles();

    // A plain (non-magnet) task saved into the download folder without asking.
    DownloadInfo task(const QString &id, const QString &fid, const QString &name, qint64 size,
                      const QString &uid);
    // addDownload after the manager's 500 ms spacing has passed.
    void add(DownloadManage &m, const DownloadInfo &info);

    // Answers the next file dialog: selects path and accepts, or rejects it
    // when path is empty; a question whether to replace an existing file is
    // answered with replace. Returns at once; the answer comes from a timer.
    // typeWholePath: the whole path is typed, not only the name.
    static void answerFileDialog(const QString &path, bool typeWholePath = false);
    // Accepts the next file dialog with the path it proposes.
    static void acceptFileDialogAsProposed();

    static QStringList states(DownloadManage &m);
    static QString stateOf(DownloadManage &m, const QString &id);
    // Rows of the task table: id -> state, for one uid.
    static QMap<QString, QString> rows(const QString &uid);
    // One row of the task table by id, column name -> value; empty if none.
    static QVariantMap row(const QString &id);
    static QJsonObject json(const char *text);
    // Fills the open store with count finished rows of uid, spread over many
    // pages, then breaks pages in the middle of the file. The header and the
    // schema stay whole, so the file still opens and shows its table.
    static bool damageRowsBehindTheHeader(const QString &uid, int count);

private:
    QTemporaryDir m_media;
    StandinProcess m_standin;
    qint64 m_lastAdd = 0;
};
