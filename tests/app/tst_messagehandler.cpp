#include "startup.h"

#include <QtTest>

// The handler a second instance installs: one prefixed line per message.
class TestMessageHandler : public QObject
{
    Q_OBJECT
private slots:
    void linesByType();
};

void TestMessageHandler::linesByType()
{
    QFile::remove(logFilePath());
    QVERIFY(!QFile::exists(logFilePath()));

    qInstallMessageHandler(messageHandler);
    qWarning("disk %d full", 1);
    qCritical() << "cannot" << 2;
    qDebug("plain");
    // Nothing to say: no line at all, not a bare prefix.
    qDebug() << "";
    qWarning("%s", "");
    qInfo("note");
    qInstallMessageHandler(nullptr);

    QFile log(logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n');
    QCOMPARE(lines, QStringList({"Warning: disk 1 full", "Critical: cannot 2", "Debug: plain", "Info: note", ""}));
    // The folder is made on first use under Documents/Quenlora/log.
    QVERIFY(logFilePath().endsWith("/Quenlora/log/log.txt"));
}

QTEST_GUILESS_MAIN(TestMessageHandler)
#include "tst_messagehandler.moc"
