/*
 * Keeps the per-user history as a JSON array, newest record first. parse reads the stored text,
 * and makeRecord builds a record whose url has its "content" item taken out by withoutCopiedText.
 * addItem puts a record in front without a duplicate url and within MaxEntries, and serialize
 * writes the list back. forgetCopiedText cleans records already stored, and initialHistory puts
 * records added early in front of the list the page hands in.
 */
#include "historylist.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace historylist {

QString withoutCopiedText(const QString &url)
{
    // The item runs up to the next "&" or "#", so an item in a route's query after "#" is matched
    // too, and the "#" itself stays.
    static const QRegularExpression item(QStringLiteral("([?&])content=[^&#]*"));
    QString out = url;
    qsizetype from = 0;
    for (QRegularExpressionMatch match = item.match(out); match.hasMatch(); match = item.match(out, from)) {
        qsizetype start = match.capturedStart();
        qsizetype end = match.capturedEnd();
        // "?content=…&a=1" keeps "?a=1".
        if (match.capturedView(1) == QLatin1String("?") && end < out.size() && out.at(end) == QLatin1Char('&')) {
            ++start;
            ++end;
        }
        out.remove(start, end - start);
        // Searching again from just before the cut finds an item that now follows the separator
        // left there: "?content=x&content=y" first becomes "?content=y", and the search from 0
        // then removes that too, leaving "".
        from = qMax<qsizetype>(0, start - 1);
    }
    return out;
}

void forgetCopiedText(QJsonArray &history)
{
    for (qsizetype i = 0; i < history.size(); ++i) {
        QJsonObject record = history.at(i).toObject();
        const QString url = record.value("url").toString();
        const QString kept = withoutCopiedText(url);
        // Only records whose url changed are written back.
        if (kept != url) {
            record.insert("url", kept);
            history.replace(i, record);
        }
    }
}

QJsonObject makeRecord(const QString &title, const QString &url, const QString &icon, int home,
                       const QDateTime &when)
{
    QJsonObject record;
    // Two records made in the same millisecond get the same history_id, and removeItem then
    // removes only the first of them.
    record.insert("history_id", QString::number(when.toMSecsSinceEpoch()));
    record.insert("home", home);
    record.insert("label", title);
    record.insert("url", withoutCopiedText(url));
    record.insert("create_time", when.toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
    record.insert("icon", icon);
    return record;
}

QJsonArray parse(const QString &stored, bool *found, bool *valid)
{
    if (found)
        *found = !stored.isEmpty();
    if (valid)
        *valid = true;
    if (stored.isEmpty())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8());
    // A parse error, or a JSON object instead of an array, gives valid false and an empty list.
    if (!doc.isArray()) {
        if (valid)
            *valid = false;
        return {};
    }
    return doc.array();
}

QString serialize(const QJsonArray &history)
{
    return QString::fromUtf8(QJsonDocument(history).toJson(QJsonDocument::Compact));
}

AddResult addItem(QJsonArray &history, const QJsonObject &record)
{
    AddResult result;
    const QString url = record.value("url").toString();
    // Only the first match goes, so a list already holding two records of one url keeps the later
    // one.
    for (qsizetype i = 0; i < history.size(); ++i) {
        // Elements that are not objects read as objects without fields.
        if (history.at(i).toObject().value("url").toString() == url) {
            history.removeAt(i);
            result.removedDuplicate = true;
            break;
        }
    }
    history.prepend(record);
    // At most one record goes per call, so a list handed in longer than MaxEntries shrinks by only
    // one each time.
    if (history.size() > MaxEntries) {
        history.removeLast();
        result.truncated = true;
    }
    return result;
}

QJsonArray initialHistory(const QJsonArray &handedIn, const QJsonArray &addedBefore)
{
    QJsonArray history = handedIn;
    // Oldest first, so that the newest ends in front.
    for (qsizetype i = addedBefore.size() - 1; i >= 0; --i)
        addItem(history, addedBefore.at(i).toObject());
    return history;
}

bool removeItem(QJsonArray &history, const QString &historyId)
{
    for (qsizetype i = 0; i < history.size(); ++i) {
        if (history.at(i).toObject().value("history_id").toString() == historyId) {
            history.removeAt(i);
            return true;
        }
    }
    return false;
}

} // namespace historylist
