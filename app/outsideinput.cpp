/*
 * Sorts one text that came from outside the window into a magnet link, a local file path, a report
 * or nothing, and builds what the page is sent. parse tests in a fixed order: a "magnet:" start
 * first, then a local file path, and only then a report, read from the "data" query item of a
 * scheme URL or from JSON text. A report is kept only when it carries url, title and type, and
 * reportMessage turns it into compact JSON.
 */
#include "outsideinput.h"

#include "pathrules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Group 1 is the run of hex digits after "btih:": for "magnet:?xt=urn:btih:AB12&dn=x" it is
// "AB12".
const QString kMagnetPattern = QStringLiteral("magnet:\\?xt=urn:btih:([a-fA-F0-9]+).*");
const QString kSchemePrefix = QStringLiteral("quenlorapc://report/");

// Applied to the object found and again to the final report, so a report under "data" or inside a
// scheme URL also needs all three keys; the types of their values are not checked.
bool hasReportKeys(const QJsonObject &object)
{
    return !object.isEmpty() && object.contains(QLatin1String("url")) && object.contains(QLatin1String("title"))
           && object.contains(QLatin1String("type"));
}

QJsonObject parseObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A parse error, or a top-level array, gives an empty object, which then fails hasReportKeys.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QJsonObject();
    return doc.object();
}

} // namespace

QString OutsideInput::magnetHash(const QString &text)
{
    // Anchored at the start only: "." stops at a line break, and a link copied
    // from a page often ends with one.
    static const QRegularExpression expression(kMagnetPattern);
    const QRegularExpressionMatch match
        = expression.match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString OutsideInput::findMagnetHash(const QString &text)
{
    // Unanchored: in "see magnet:?xt=urn:btih:ff01" the result is "ff01", and only the first link
    // counts.
    static const QRegularExpression expression(kMagnetPattern);
    const QRegularExpressionMatch match = expression.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

bool OutsideInput::isSchemeUrl(const QString &text)
{
    return text.startsWith(kSchemePrefix);
}

QJsonObject OutsideInput::findReport(const QString &input, QString *source, QStringList *notes)
{
    const auto note = [notes](const char *text) {
        if (notes)
            *notes << QString::fromLatin1(text);
    };
    QJsonObject report;
    if (isSchemeUrl(input)) {
        note("Processing quenlorapc protocol data");
        if (source)
            *source = QStringLiteral("protocol");
        const QUrl url(input, QUrl::TolerantMode);
        // Fully decoded, so percent-escaped JSON in the item arrives as plain text; a missing or
        // empty item leaves the report empty.
        const QString data = QUrlQuery(url).queryItemValue(QStringLiteral("data"), QUrl::FullyDecoded);
        if (!data.isEmpty())
            report = parseObject(data.toUtf8());
    } else {
        note("Processing potential JSON data");
        if (source)
            *source = QStringLiteral("clipboard");
        // Source is "clipboard" for any text that is not a scheme URL, WebSocket text included.
        const QJsonObject object = parseObject(input.toUtf8());
        if (hasReportKeys(object)) {
            note("Valid JSON object with required fields detected");
            report = object;
        } else if (object.value(QLatin1String("data")).isObject()) {
            note("WebSocket format with data field detected");
            report = object.value(QLatin1String("data")).toObject();
        }
    }
    return hasReportKeys(report) ? report : QJsonObject();
}

QString OutsideInput::reportMessage(const QJsonObject &report, const QString &source)
{
    // A value that is not a JSON string reads as empty text.
    const QJsonObject message{
        {QStringLiteral("url"), report.value(QLatin1String("url")).toString()},
        {QStringLiteral("title"), report.value(QLatin1String("title")).toString()},
        {QStringLiteral("type"), report.value(QLatin1String("type")).toString()},
        {QStringLiteral("source"), source},
    };
    // QJsonObject keeps its keys sorted: source, title, type, url.
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

bool OutsideInput::pageCanTakeReport(const QString &lastWebUrl)
{
    return !lastWebUrl.isEmpty() && !lastWebUrl.endsWith(QLatin1Char('/'))
           && !lastWebUrl.contains(QLatin1String("/login"));
}

QString OutsideInput::readFileToBase64(const QString &filePath)
{
    // Opened without waiting (a FIFO swapped in after a look would block
    // the window) and judged by what was opened, not by the name.
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        qDebug() << "无法打开该文件";
        return QString();
    }
    struct stat status {};
    QFile file;
    // QFile takes over the descriptor only after fstat shows a regular file, so it is closed by
    // hand on a failure here and by QFile after that.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        qWarning().noquote() << "OutsideInput::readFileToBase64 refused, not a regular file:" << logtext::message(filePath);
        return QString();
    }
    // Judged first by the size stat saw: a file one byte over MaxFileSize is refused.
    if (status.st_size > MaxFileSize) {
        qDebug() << "无法打开该文件";
        return QString();
    }
    // The file may have grown since it was looked at.
    const QByteArray bytes = file.read(MaxFileSize + 1);
    if (bytes.size() > MaxFileSize) {
        qDebug() << "无法打开该文件";
        return QString();
    }
    // Files of /proc and /sys tell stat they are empty and still have content.
    if (status.st_size == 0 && !bytes.isEmpty()) {
        qWarning().noquote() << "OutsideInput::readFileToBase64 refused, not a regular file:" << logtext::message(filePath);
        return QString();
    }
    return QString::fromLatin1(bytes.toBase64());
}

OutsideInput OutsideInput::parse(const QString &input)
{
    OutsideInput result;
    // A text starting with "magnet:" is never tried as a path or a report, even when it has no
    // hash.
    if (input.startsWith(QLatin1String("magnet:"))) {
        result.hash = magnetHash(input);
        result.kind = result.hash.isEmpty() ? MagnetWithoutHash : Magnet;
        return result;
    }
    if (platform::isLocalFilePath(input)) {
        result.kind = LocalFile;
        return result;
    }
    // Source and notes are filled even when no report is found.
    result.report = findReport(input, &result.source, &result.notes);
    if (result.report.isEmpty())
        return result;
    result.kind = Report;
    result.message = reportMessage(result.report, result.source);
    return result;
}
