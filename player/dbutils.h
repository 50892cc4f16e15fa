#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>

// Remembers per user and file where playback stopped (table videoplaylast in
// Documents/Quenlora/pool.db). The file's default connection is shared with
// the download task store; whichever store opens first adds it.
class DBUtils : public QObject
{
    Q_OBJECT

public:
    DBUtils();
    ~DBUtils() override;

    void init();
    void saveLastPlayTime(QString fid, QString uid, qint64 lastPlayTime);
    qint64 getLastPlayTime(QString fid, QString uid);

private:
    QSqlDatabase m_db;
};
