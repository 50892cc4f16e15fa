#include "dlmfixture.h"

#include "downloadmanage.h"
#include "globals.h"
#include "httpdownloader.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractButton>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QCryptographicHash>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

bool DlmFixture::start()
{
    return m_media.isValid() && m_standin.start(m_media.path());
}

void DlmFixture::makeMedia(const QString &name, qint64 size)
{
    QFile f(m_media.filePath(name));
    // On failure QVERIFY returns from this void helper and marks the calling test failed, so no
    // bytes are written.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray bytes(size, Qt::Uninitialized);
    // Seeded from the name's hash, so the same name gives the same bytes within a run. Tests can
    // then compare a download against its source with fileSha256.
    QRandomGenerator gen(quint32(qHash(name)));
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(gen.generate() & 0xff);
    f.write(bytes);
}

QString DlmFixture::mediaUrl(const QString &name) const
{
    return m_standin.url(QStringLiteral("media/") + name);
}

bool DlmFixture::stallSlowFiles()
{
    // Every GET whose path matches slow is held without a body. A task on such a file therefore
    // stays downloading until it is stopped.
    return m_standin.setScenario(QStringLiteral("media"),
                                 json(R"({"stall": true, "method": "GET", "match": "slow"})"));
}

DownloadInfo DlmFixture::task(const QString &id, const QString &fid, const QString &name,
                              qint64 size, const QString &uid)
{
    // The file is written first, so the address put into videourl already serves size bytes when
    // the manager fetches it.
    makeMedia(name, size);
    DownloadInfo info;
    info.id = id;
    info.fid = fid;
    info.uid = uid;
    info.filename = name;
    info.filesize = size;
    info.videourl = mediaUrl(name);
    info.state = State_Start;
    info.is_default_path = true;
    return info;
}

void DlmFixture::add(DownloadManage &m, const DownloadInfo &info)
{
    // Waits until AddSpacingMs plus a 20 ms margin has passed since this fixture's last add.
    // Example: with a 500 ms spacing and the last add 100 ms ago, wait = 500 + 20 - 100 = 420 ms.
    // After 520 ms or more it is zero or negative and nothing waits. The first add never waits,
    // since m_lastAdd starts at 0.
    const qint64 wait = m_lastAdd + DownloadManage::AddSpacingMs + 20
                        - QDateTime::currentMSecsSinceEpoch();
    if (wait > 0)
        QTest::qWait(int(wait));
    m.addDownload(info);
    // Stamped after addDownload returns, so time spent inside the add counts toward the next
    // spacing.
    m_lastAdd = QDateTime::currentMSecsSinceEpoch();
}

namespace {
// Calls answer with the first visible top-level widget of type W, polling
// every 50 ms from the event loop (a modal dialog runs its own); gives up
// after maxTicks polls when maxTicks > 0.
template <typename W>
void whenShown(const std::function<void(W *)> &answer, int maxTicks = 0)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(50);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, ticks, answer, maxTicks]() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *shown = qobject_cast<W *>(w);
            if (!shown || !shown->isVisible())
                continue;
            // Stopped before answer runs, because answer may enter a modal loop (accepting a save
            // dialog can raise a replace question) in which this timer would fire again.
            timer->stop();
            timer->deleteLater();
            answer(shown);
            return;
        }
        // Only empty polls count. With maxTicks 100, the 101st empty poll passes the limit, about
        // five seconds at 50 ms each.
        if (maxTicks > 0 && ++*ticks > maxTicks) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// Says yes to the replace question that a save dialog may ask while it is
// being accepted; gives up after a few seconds when none comes.
void confirmReplaceSoon()
{
    // Limited to 100 polls, so when no question comes the timer ends instead of answering some
    // later message box.
    whenShown<QMessageBox>([](QMessageBox *box) {
        if (QAbstractButton *yes = box->button(QMessageBox::Yes))
            yes->click();
        else
            box->accept();
    }, 100);
}
} // namespace

void DlmFixture::acceptFileDialogAsProposed()
{
    whenShown<QFileDialog>([](QFileDialog *dialog) { static_cast<QDialog *>(dialog)->accept(); });
}

void DlmFixture::answerFileDialog(const QString &path, bool typeWholePath)
{
    whenShown<QFileDialog>([path, typeWholePath](QFileDialog *dialog) {
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // The typed name decides what a save dialog returns. Selected by
        // its whole path: the dialog takes a bare name that starts with ":"
        // for a resource path and would show another folder.
        const QFileInfo fi(path);
        dialog->setDirectory(fi.absolutePath());
        dialog->selectFile(fi.absoluteFilePath());
        if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            edit->setText(typeWholePath ? fi.absoluteFilePath() : fi.fileName());
        // Armed before accept, because accept may open a modal replace question and not return
        // until it is answered. Armed afterwards, the timer would only start once nobody was left
        // to close that question.
        confirmReplaceSoon();
        static_cast<QDialog *>(dialog)->accept();
    });
}

QStringList DlmFixture::states(DownloadManage &m)
{
    QStringList out;
    for (HttpDownLoader *t : m.downloadList())
        out << t->m_info.state;
    return out;
}

QString DlmFixture::stateOf(DownloadManage &m, const QString &id)
{
    HttpDownLoader *t = m.findTask(id);
    return t ? t->m_info.state : QStringLiteral("<gone>");
}

QMap<QString, QString> DlmFixture::rows(const QString &uid)
{
    QMap<QString, QString> out;
    QSqlQuery q(QSqlDatabase::database());
    q.prepare(QStringLiteral("SELECT id, state FROM downdlist WHERE uid = ?"));
    q.addBindValue(uid);
    if (q.exec()) {
        while (q.next())
            out.insert(q.value(0).toString(), q.value(1).toString());
    }
    return out;
}

QVariantMap DlmFixture::row(const QString &id)
{
    QVariantMap out;
    QSqlQuery q(QSqlDatabase::database());
    q.prepare(QStringLiteral("SELECT * FROM downdlist WHERE id = ?"));
    q.addBindValue(id);
    if (q.exec() && q.next()) {
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i)
            out.insert(rec.fieldName(i), q.value(i));
    }
    return out;
}

QByteArray DlmFixture::fileSha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

QJsonObject DlmFixture::json(const char *text)
{
    // Text that does not parse, or parses to an array, gives an empty object.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

bool DlmFixture::damageRowsBehindTheHeader(const QString &uid, int count)
{
    QSqlDatabase db = QSqlDatabase::database();
    if (!db.transaction())
        return false;
    QSqlQuery q(db);
    for (int i = 0; i < count; ++i) {
        q.prepare(QStringLiteral("INSERT INTO downdlist (id, fid, uid, phone, filename, savefile, filesize, "
                                 "currentSize, videourl, is_enc, is_magnet, headers, source, state) VALUES "
                                 "(?, ?, ?, '', ?, ?, 1000, 1000, '', 0, 0, ?, 's', ?)"));
        const QString rowId = QString::number(1750000000000 + i);
        q.addBindValue(rowId);
        q.addBindValue(QStringLiteral("fid-") + rowId);
        q.addBindValue(uid);
        q.addBindValue(QStringLiteral("file-") + rowId);
        q.addBindValue(QStringLiteral("/nonexistent/file-") + rowId);
        q.addBindValue(QString(1500, QLatin1Char('h')));   // rows over many pages
        q.addBindValue(State_Finished);
        if (!q.exec()) {
            qWarning() << "damageRowsBehindTheHeader:" << q.lastError().text();
            db.rollback();
            return false;
        }
    }
    if (!db.commit())
        return false;
    QFile f(db.databaseName());
    if (!f.open(QIODevice::ReadWrite))
        return false;
    // Counts whole 4096-byte blocks and requires more than 50 before writing. Example: a
    // 409600-byte file has 100 blocks, so writing starts at byte 204800 and covers 8 blocks up to
    // byte 237568. A short write, or a file of 50 blocks or fewer, returns false.
    const qint64 pages = f.size() / 4096;
    return pages > 50 && f.seek((pages / 2) * 4096) && f.write(QByteArray(8 * 4096, 'G')) == 8 * 4096;
}
