#pragma once
// How text from outside and the user's secrets appear in log lines: text is
// cut to a bounded length, tokens are masked, copied text shows only its
// length and kind.

#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace logtext {

constexpr int MaxCharacters = 512;

// The text as it is up to MaxCharacters, else its start and its length.
QString cut(const QString &text);

// The first four characters and the length: enough to tell tokens apart.
QString token(const QString &value);

// The object with the value of every "token" key (at any depth) masked.
QJsonObject masked(const QJsonObject &object);

// A page or outside message: JSON objects with their tokens masked, then cut.
QString message(const QString &text);

// Copied text: its length and kind only ("magnet", "keyword", "other", ...).
QString copied(const QString &text, const char *kind);

// An address: scheme, host, port and path only (user info, query and
// fragment, which may carry a signature or a token, are left out), cut.
QString address(const QUrl &url);
// The same for an address as text, also for a stream protocol's wrapped form
// "name://" followed by the stream's own address.
QString address(const QString &text);

} // namespace logtext
