#pragma once
// The four forms of outside input (second start, local WebSocket, clipboard
// prefix, start argument) and the rules that turn them into page messages.
// Plain functions, no window: the main window only carries out the result.

#include "logtext.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

class OutsideInput
{
public:
    enum Kind {
        Unrecognised,      // nothing reaches the page, the window stays put
        Magnet,            // hash holds the info hash
        MagnetWithoutHash, // starts like a magnet link but has no hash: dropped
        LocalFile,         // the input names a file to hand to the page
        Report             // report and source are set, message is the page text
    };

    // Files larger than this are not read (handled like unreadable files).
    static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

    static OutsideInput parse(const QString &input);

    Kind kind = Unrecognised;
    QString hash;
    QJsonObject report;
    QString source;
    QString message;
    // What the reading saw, in the log's words; the caller logs them when the
    // road the input came by may still log (a web page can flood the
    // WebSocket).
    QStringList notes;

    // Log lines show at most this many characters of an outside text.
    static constexpr int MaxLoggedCharacters = logtext::MaxCharacters;

    // The info hash when the text starts as a magnet link (what follows the
    // link, a line break for one, does not matter); empty otherwise.
    static QString magnetHash(const QString &text);
    // The info hash of the first magnet link anywhere in the text.
    static QString findMagnetHash(const QString &text);
    // Begins with "quenlorapc://report/" (exact case).
    static bool isSchemeUrl(const QString &text);
    // The report object of a scheme URL or JSON text; empty when there is
    // none or it lacks one of "url", "title" and "type".
    static QJsonObject findReport(const QString &input, QString *source = nullptr, QStringList *notes = nullptr);
    // The compact page text of a report: source, title, type and url.
    static QString reportMessage(const QJsonObject &report, const QString &source);
    // Whether a page at this address can take a report now; otherwise the
    // report is held until the site's index page is reached.
    static bool pageCanTakeReport(const QString &lastWebUrl);
    // The whole file in Base64. Only regular files of at most MaxFileSize
    // are read: a device or pipe would block, a huge file would sit in memory
    // several times over. Empty when the file cannot be read.
    static QString readFileToBase64(const QString &filePath);
};
