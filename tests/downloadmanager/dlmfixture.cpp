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
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

bool DlmFixture::start()
{
    return m_media.isValid() && m_standin.start(m_media.path());
}

void DlmFixture::makeMedia(const QString &name, qint64 size)
{
    QFile f(m_media.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray bytes(size, Qt::Uninitialized);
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
    return m_standin.setScenario(QStringLiteral("media"),
                                 json(R"({"stall": true, "method": "GET", "match": "slow"})"));
}

DownloadInfo DlmFixture::task(const QString &id, const QString &fid, const QString &name,
                              qint64 size, const QString &uid)
{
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
    const qint64 wait = m_lastAdd + DownloadManage::AddSpacingMs + 20
                        - QDateTime::currentMSecsSinceEpoch();
    if (wait > 0)
        QTest::qWait(int(wait));
    m.addDownload(info);
    m_lastAdd = QDateTime::currentMSecsSinceEpoch();
}

void DlmFixture::answerFileDialog(const QString &path)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, path]() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            timer->stop();
            timer->deleteLater();
            if (path.isEmpty()) {
                dialog->reject();
            } else {
                // The typed name decides what a save dialog returns.
                const QFileInfo fi(path);
                dialog->setDirectory(fi.absolutePath());
                dialog->selectFile(fi.fileName());
                if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    edit->setText(fi.fileName());
                static_cast<QDialog *>(dialog)->accept();
            }
            return;
        }
    });
    timer->start();
}

QStringList DlmFixture::states(const DownloadManage &m)
{
    QStringList out;
    for (HttpDownLoader *t : m.downloadList())
        out << t->m_info.state;
    return out;
}

QString DlmFixture::stateOf(const DownloadManage &m, const QString &id)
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

QJsonObject DlmFixture::json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
