#pragma once
// The rules of the page's per-user browsing history, kept apart from the
// settings store and the web channel so that they can be checked on their own.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace historylist {

inline constexpr int MaxEntries = 100;

// What addItem changed besides inserting the new record.
struct AddResult
{
    bool removedDuplicate = false;
    bool truncated = false;
};

// The address without the text a clipboard jump carries in its "content"
// item (in the query, or in a route's query after "#"): what a person copied
// is never kept.
QString withoutCopiedText(const QString &url);

// Every record's "url" without copied text.
void forgetCopiedText(QJsonArray &history);

// One record: "history_id" (ms since the epoch), "home", "label", "url"
// (without copied text), "create_time" (local time, "yyyy-MM-dd HH:mm:ss")
// and "icon".
QJsonObject makeRecord(const QString &title, const QString &url, const QString &icon, int home,
                       const QDateTime &when);

// Reads a stored history. A value that is not a JSON array gives an empty
// array and *valid false; an empty text gives an empty array and *found false.
QJsonArray parse(const QString &stored, bool *found = nullptr, bool *valid = nullptr);

// Compact JSON text of the array, as it is stored.
QString serialize(const QJsonArray &history);

// Removes the first (newest) record with the same url, puts the record in
// front and drops the last one when the list grows beyond MaxEntries.
AddResult addItem(QJsonArray &history, const QJsonObject &record);

// The history a page hands in when it first initialises a user's history,
// with the records added before that (the page may record a visit while its
// question whether to initialise is still out) kept in front, each as
// addItem would add it.
QJsonArray initialHistory(const QJsonArray &handedIn, const QJsonArray &addedBefore);

// Removes the first record whose "history_id" equals historyId; true when found.
bool removeItem(QJsonArray &history, const QString &historyId);

} // namespace historylist
