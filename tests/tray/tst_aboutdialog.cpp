// The About box: its version line, its button and its transparent corners.
#include "aboutdialog.h"
#include "globals.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

// Checks the About dialog in three areas. The version label is built from global_app_version and
// changed through setVersion. The OK button closes the dialog as accepted. The frameless window
// leaves its corners transparent around an opaque panel.
class TestAboutDialog : public QObject
{
    Q_OBJECT
private slots:
    void versionText();
    void okAccepts();
    void cornersAreTransparent();
};

void TestAboutDialog::versionText()
{
    AboutDialog dialog;
    auto *version = dialog.findChild<QLabel *>("versionLabel");
    QVERIFY(version);
    QCOMPARE(version->text(), QStringLiteral("当前版本 ") + global_app_version + QStringLiteral(" 正式版"));
    QCOMPARE(version->text(), QStringLiteral("当前版本 1.9.2 正式版"));

    // Snapshot of every label's text, so that setVersion can be shown to change exactly one label.
    const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
    QStringList before;
    for (QLabel *label : labels)
        before << label->text();

    dialog.setVersion(QStringLiteral("2.0.0-rc1"));
    QCOMPARE(version->text(), QStringLiteral("当前版本 2.0.0-rc1 正式版"));
    int changed = 0;
    for (int i = 0; i < labels.size(); ++i)
        changed += labels.at(i)->text() != before.at(i);
    QCOMPARE(changed, 1);
}

void TestAboutDialog::okAccepts()
{
    AboutDialog dialog;
    // open shows the dialog and returns at once, so the click below can run.
    dialog.open();
    QVERIFY(dialog.isVisible());
    auto *ok = dialog.findChild<QPushButton *>("okButton");
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("确定"));
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestAboutDialog::cornersAreTransparent()
{
    AboutDialog dialog;
    QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(dialog.size(), QSize(360, 280));
    const QImage image = dialog.grab().toImage();
    // Alpha 0 at the top-left and bottom-right pixels: nothing is painted in the corners.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
    // Inside the panel: the opaque pink gradient.
    const QColor centre = image.pixelColor(image.width() / 2, 5);
    // The pixel five rows down in the middle lies inside the panel, so it must be fully opaque
    // with full red.
    QCOMPARE(centre.alpha(), 255);
    QCOMPARE(centre.red(), 255);
}

QTEST_MAIN(TestAboutDialog)
#include "tst_aboutdialog.moc"
