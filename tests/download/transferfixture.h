#pragma once
// Shared by the transfer tests: a media folder with a random source file
// served by the stand-in, and helpers to compare files and read the GETs the
// stand-in saw.

#include "standinprocess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

class TransferFixture
{
public:
    // Writes media/<name> with `size` pseudo-random bytes and starts the
    // stand-in on it.
    bool setUp(const QString &name, qint64 size);

    QString mediaUrl(bool scrambled) const;
    QString sourcePath() const { return m_media.filePath(m_name); }
    QByteArray source() const { return m_source; }
    // Writes the source back, dated a minute ago.
    bool putBackSource();
    // A fresh path for a save file.
    QString savePath(const QString &name) const { return m_work.filePath(name); }

    StandinProcess &standin() { return m_standin; }

    static QByteArray sha256(const QByteArray &data);
    static QByteArray fileSha256(const QString &path);
    static QByteArray readFile(const QString &path);
    static bool writeFile(const QString &path, const QByteArray &data);

    // The Range header of every media GET recorded from index `from` on, in
    // order ("" for a GET without one).
    QStringList getRanges(int from = 0);
    // The same for the transfer's own asks (StandinProcess::askedRanges).
    QStringList askedRanges();
    int requestCount();
    // Every media request recorded, one a line with its arrival time: shown
    // when a test finds the requests were not the expected ones.
    QString describeRequests();

private:
    QTemporaryDir m_media;
    QTemporaryDir m_work;
    QString m_name;
    QByteArray m_source;
    StandinProcess m_standin;
};
