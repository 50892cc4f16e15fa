#include "tasklistjson.h"

#include "downloadbridge.h"
#include "globals.h"
#include "httpdownloader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

char hexDigit(uint value)
{
    return "0123456789abcdef"[value & 0xf];
}

// Room a string can take as JSON: six bytes per UTF-16 unit at most
// (\uXXXX), and its quotes.
qsizetype stringRoom(QStringView text)
{
    return 6 * text.size() + 2;
}

// A string's content as Qt's compact JSON writes it: quotes, backslashes
// and control characters escaped, the rest as UTF-8, a lone surrogate as
// \uXXXX. Writes to a buffer sized by stringRoom(); returns the end.
char *writeEscaped(char *out, QStringView text)
{
    const char16_t *src = text.utf16();
    const char16_t *const end = src + text.size();
    while (src != end) {
        const char16_t u = *src++;
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\') {
                *out++ = char(u);
                continue;
            }
            *out++ = '\\';
            switch (u) {
            case '"': *out++ = '"'; break;
            case '\\': *out++ = '\\'; break;
            case '\b': *out++ = 'b'; break;
            case '\f': *out++ = 'f'; break;
            case '\n': *out++ = 'n'; break;
            case '\r': *out++ = 'r'; break;
            case '\t': *out++ = 't'; break;
            default:
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = hexDigit(u >> 4);
                *out++ = hexDigit(u);
            }
        } else if (u < 0x800) {
            *out++ = char(0xc0 | (u >> 6));
            *out++ = char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            *out++ = char(0xe0 | (u >> 12));
            *out++ = char(0x80 | ((u >> 6) & 0x3f));
            *out++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && src != end && QChar::isLowSurrogate(*src)) {
            const char32_t c = QChar::surrogateToUcs4(u, *src++);
            *out++ = char(0xf0 | (c >> 18));
            *out++ = char(0x80 | ((c >> 12) & 0x3f));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
        } else {
            *out++ = '\\';
            *out++ = 'u';
            *out++ = hexDigit(u >> 12);
            *out++ = hexDigit(u >> 8);
            *out++ = hexDigit(u >> 4);
            *out++ = hexDigit(u);
        }
    }
    return out;
}

char *writeString(char *out, QStringView text)
{
    *out++ = '"';
    out = writeEscaped(out, text);
    *out++ = '"';
    return out;
}

constexpr qsizetype NumberRoom = 32;

// A number as Qt's JSON writes a double: whole numbers up to 2^53 as
// integers, anything else in the shortest form that reads back the same.
char *writeNumber(char *out, double value)
{
    constexpr double Exact = 9007199254740992.0;
    if (std::isfinite(value) && value == std::floor(value) && std::abs(value) <= Exact)
        return std::to_chars(out, out + NumberRoom, qint64(value)).ptr;
    const QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    return std::copy(text.cbegin(), text.cend(), out);
}

template <qsizetype N>
char *writeLiteral(char *out, const char (&text)[N])
{
    return std::copy(text, text + N - 1, out);
}

} // namespace

QJsonObject TaskListJson::taskObject(HttpDownLoader *task)
{
    const DownloadInfo &info = task->m_info;
    const qint64 speed = task->getSpeed();
    QJsonObject o;
    o.insert(QStringLiteral("task_id"), info.id);
    o.insert(QStringLiteral("filename"), info.filename);
    o.insert(QStringLiteral("speed"), info.state == State_Finished
                                          ? QString()
                                          : DownloadBridge::formatFileSize(speed) + QStringLiteral("/s"));
    o.insert(QStringLiteral("progress"), double(task->getProgress()));
    o.insert(QStringLiteral("state"), info.state);
    const QString total = DownloadBridge::formatFileSize(info.filesize);
    o.insert(QStringLiteral("content"),
             (info.currentSize > info.filesize ? total : DownloadBridge::formatFileSize(info.currentSize))
                 + QLatin1Char('/') + total);
    o.insert(QStringLiteral("filesize"), double(info.filesize));
    o.insert(QStringLiteral("currentSize"), double(info.currentSize));
    o.insert(QStringLiteral("speed_byte"), double(speed));
    return o;
}

QByteArray TaskListJson::taskText(HttpDownLoader *task)
{
    const DownloadInfo &info = task->m_info;
    const qint64 speed = task->getSpeed();
    const bool finished = info.state == State_Finished;
    const QString total = DownloadBridge::formatFileSize(info.filesize);
    // Most tasks are finished: their two sizes are one text.
    const QString current = info.currentSize >= info.filesize ? total : DownloadBridge::formatFileSize(info.currentSize);
    const QString speedText = finished ? QString() : DownloadBridge::formatFileSize(speed);
    // Written into a buffer of the largest size it can take, on the stack
    // for any usual name, then copied at its real size: appending byte by
    // byte costs more than the whole object.
    QVarLengthArray<char, 1024> out(160 + 4 * NumberRoom + stringRoom(current) + stringRoom(total)
                                    + stringRoom(info.filename) + stringRoom(speedText) + stringRoom(info.state)
                                    + stringRoom(info.id));
    char *p = out.data();
    // The keys in the order Qt keeps an object's keys: sorted.
    p = writeLiteral(p, "{\"content\":\"");
    p = writeEscaped(p, current);
    *p++ = '/';
    p = writeEscaped(p, total);
    p = writeLiteral(p, "\",\"currentSize\":");
    p = writeNumber(p, double(info.currentSize));
    p = writeLiteral(p, ",\"filename\":");
    p = writeString(p, info.filename);
    p = writeLiteral(p, ",\"filesize\":");
    p = writeNumber(p, double(info.filesize));
    p = writeLiteral(p, ",\"progress\":");
    p = writeNumber(p, double(task->getProgress()));
    p = writeLiteral(p, ",\"speed\":\"");
    if (!finished) {
        p = writeEscaped(p, speedText);
        p = writeLiteral(p, "/s");
    }
    p = writeLiteral(p, "\",\"speed_byte\":");
    p = writeNumber(p, double(speed));
    p = writeLiteral(p, ",\"state\":");
    p = writeString(p, info.state);
    p = writeLiteral(p, ",\"task_id\":");
    p = writeString(p, info.id);
    *p++ = '}';
    return QByteArray(out.constData(), p - out.constData());
}

QString TaskListJson::fullBuild(const QList<HttpDownLoader *> &tasks)
{
    QJsonArray array;
    for (HttpDownLoader *task : tasks)
        array.append(taskObject(task));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

bool TaskListJson::holds(const Entry &entry, HttpDownLoader *task, qint64 speed)
{
    // Progress follows from the two sizes. The id is compared too: a new
    // task can be made where a deleted one was.
    const DownloadInfo &info = task->m_info;
    return entry.speed == speed && entry.currentSize == info.currentSize && entry.filesize == info.filesize
           && entry.state == info.state && entry.id == info.id && entry.filename == info.filename;
}

QString TaskListJson::build(const QList<HttpDownLoader *> &tasks)
{
    m_rebuilt = 0;
    m_entries.reserve(tasks.size());
    // Copies share the kept text; pointers into the table would not survive
    // its growth.
    QList<QByteArray> parts;
    parts.reserve(tasks.size());
    qsizetype length = 2;
    for (HttpDownLoader *task : tasks) {
        // The speed reads the clock: it is what changes without any event.
        const qint64 speed = task->getSpeed();
        Entry &entry = m_entries[task];
        if (!holds(entry, task, speed)) {
            const DownloadInfo &info = task->m_info;
            entry.id = info.id;
            entry.filename = info.filename;
            entry.state = info.state;
            entry.filesize = info.filesize;
            entry.currentSize = info.currentSize;
            entry.speed = speed;
            // A compact array is its compact objects joined by commas.
            entry.text = taskText(task);
            ++m_rebuilt;
        }
        parts.append(entry.text);
        length += entry.text.size() + 1;
    }
    if (m_entries.size() > tasks.size())
        prune(tasks);

    if (m_haveText && m_rebuilt == 0 && tasks == m_lastTasks)
        return m_lastText;

    QByteArray out(length, Qt::Uninitialized);
    char *p = out.data();
    *p++ = '[';
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            *p++ = ',';
        p = std::copy(parts.at(i).cbegin(), parts.at(i).cend(), p);
    }
    *p++ = ']';
    out.truncate(p - out.constData());
    m_lastTasks = tasks;
    m_lastText = QString::fromUtf8(out);
    m_haveText = true;
    return m_lastText;
}

void TaskListJson::prune(const QList<HttpDownLoader *> &tasks)
{
    const QSet<HttpDownLoader *> listed(tasks.cbegin(), tasks.cend());
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (listed.contains(it.key()))
            ++it;
        else
            it = m_entries.erase(it);
    }
}
