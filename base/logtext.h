#pragma once
// How text from outside and the user's secrets appear in log lines: text is
// cut to a bounded length, tokens and phone numbers are masked, copied text
// shows only its length and kind.

#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace logtext {

constexpr int MaxCharacters = 512;

// The text up to MaxCharacters, else its start and its length. Secret items
// of a query ("token=", "phone=", and "content=", which carries copied text)
// are masked first, so addresses can be logged with it.
QString cut(const QString &text);

// The first four characters and the length: enough to tell tokens apart.
// Phone numbers are masked the same way.
QString token(const QString &value);

// The object with the value of every "token" and "phone" key (at any depth)
// masked, and the secret items of query-like texts in it.
QJsonObject masked(const QJsonObject &object);

// A page or outside message: JSON objects with their tokens masked, then cut.
QString message(const QString &text);

// Copied text: its length and kind only ("magnet", "keyword", "other", ...).
QString copied(const QString &text, const char *kind);

// An address: scheme, host, port and path, cut; user info, query and
// fragment (where signatures and tokens travel) left out, "?…" marking a
// query that was there.
QString address(const QUrl &url);
// The same for an address as text, also for a stream protocol's wrapped form
// "name://" followed by the stream's own address.
QString address(const QString &text);

} // namespace logtext
