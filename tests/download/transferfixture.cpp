#include "transferfixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>

bool TransferFixture::setUp(const QString &name, qint64 size)
{
    if (!m_media.isValid() || !m_work.isValid())
        return false;
    m_name = name;
    m_source.resize(size);
    // A fixed seed gives the same bytes on every run. fillRange fills whole 32-bit words, and the
    // loop after it sets the last size % 4 bytes. For 3 MiB + 333 bytes that is only the last
    // byte, since 333 % 4 = 1.
    QRandomGenerator gen(20261212);
    gen.fillRange(reinterpret_cast<quint32 *>(m_source.data()), size / 4);
    for (qint64 i = size - size % 4; i < size; ++i)
        m_source[i] = char(gen.generate());
    if (!putBackSource())
        return false;
    return m_standin.start(m_media.path());
}

bool TransferFixture::putBackSource()
{
    if (!writeFile(sourcePath(), m_source))
        return false;
    // Made a minute ago: its Last-Modified is a strong validator at once.
    QFile made(sourcePath());
    // The file must be open for writing before its time can be set; if either step fails, the call
    // fails.
    return made.open(QIODevice::ReadWrite)
           && made.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
}

QString TransferFixture::mediaUrl(bool scrambled) const
{
    return m_standin.url((scrambled ? "media-x/" : "media/") + m_name);
}

QByteArray TransferFixture::sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray TransferFixture::fileSha256(const QString &path)
{
    return sha256(readFile(path));
}

QByteArray TransferFixture::readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool TransferFixture::writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // Only a full write counts; a short write returns false.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QStringList TransferFixture::getRanges(int from)
{
    QStringList out;
    const QJsonArray all = m_standin.requests();
    // from lets a test see only the requests recorded after a point, such as a count taken earlier
    // from requestCount.
    for (int i = from; i < all.size(); ++i) {
        const QJsonObject o = all.at(i).toObject();
        if (o.value("kind").toString() == "media" && o.value("method").toString() == "GET")
            out << StandinProcess::header(o, u"Range");
    }
    return out;
}

QStringList TransferFixture::askedRanges()
{
    return m_standin.askedRanges();
}

QString TransferFixture::describeRequests()
{
    QStringList out;
    for (const QJsonValue &v : m_standin.requests()) {
        const QJsonObject o = v.toObject();
        if (o.value("kind").toString() != "media")
            continue;
        out << QStringLiteral("%1 %2 [%3] at %4")
                   .arg(o.value("method").toString(), o.value("path").toString(),
                        StandinProcess::header(o, u"Range"))
                   .arg(o.value("time").toDouble(), 0, 'f', 3);
    }
    return out.join('\n');
}

int TransferFixture::requestCount()
{
    return m_standin.requests().size();
}
