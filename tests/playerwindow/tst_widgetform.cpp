/*
 * Checks the generated Ui_Widget form: naming, initial widget state, the layout nesting the player
 * window depends on, and connection of slots by name. FormHost takes the window's place with slots
 * named on_<object>_<signal>. setupUi connects these slots by name, and each one appends to calls.
 * layoutHolds searches a layout tree for a widget. main requests shared OpenGL contexts, sets an
 * environment variable and resets the numeric locale before running the tests.
 */
#include "mpvwidget.h"
#include "records.h"
#include "slider.h"
#include "widgetform.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <clocale>

// Stands in for the player window: records which slots the form connects.
class FormHost : public QWidget
{
    Q_OBJECT

public:
    // Records each slot call in order, with checked arguments written as 0 or 1.
    QStringList calls;

private slots:
    void on_MediaPrevBtn_clicked() { calls << QStringLiteral("prev"); }
    void on_MediaPauseBtn_clicked(bool checked) { calls << QStringLiteral("pause:%1").arg(checked); }
    void on_MediaPlayBtn_clicked() { calls << QStringLiteral("play"); }
    void on_FullScreenBtn_clicked(bool checked) { calls << QStringLiteral("full:%1").arg(checked); }
    void on_Svipbutton_clicked() { calls << QStringLiteral("svip"); }
    // No object in the form has this name, so connecting it fails with a warning that the test
    // expects.
    void on_pushButton_stop_clicked() { calls << QStringLiteral("stop"); }
};

namespace {

// Searches recursively through child layouts and through the layouts of widgets held in items. A
// null layout holds nothing.
bool layoutHolds(QLayout *layout, QWidget *widget)
{
    if (!layout)
        return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == widget)
            return true;
        if (layoutHolds(item->layout(), widget))
            return true;
        if (item->widget() && layoutHolds(item->widget()->layout(), widget))
            return true;
    }
    return false;
}

} // namespace

class TestWidgetForm : public QObject
{
    Q_OBJECT

private slots:
    void objectName_data();
    void objectName();
    void initialState();
    void connectsByName();
};

void TestWidgetForm::objectName_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // setupUi names an unnamed host Widget but leaves an existing name unchanged.
    QTest::newRow("unnamed") << QString() << QStringLiteral("Widget");
    QTest::newRow("named") << QStringLiteral("player") << QStringLiteral("player");
}

void TestWidgetForm::objectName()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QWidget host;
    host.setObjectName(before);
    Ui_Widget ui;
    ui.setupUi(&host);
    QCOMPARE(host.objectName(), after);
}

void TestWidgetForm::initialState()
{
    QWidget host;
    Ui_Widget ui;
    ui.setupUi(&host);

    QCOMPARE(host.size(), QSize(1138, 736));
    QCOMPARE(host.windowTitle(), QStringLiteral("Widget"));
    QVERIFY(ui.MediaPauseBtn->isCheckable());
    // Pause starts checked and full screen starts unchecked, which decides the checked values the
    // first clicks report.
    QVERIFY(ui.MediaPauseBtn->isChecked());
    QVERIFY(ui.FullScreenBtn->isCheckable());
    QVERIFY(!ui.FullScreenBtn->isChecked());
    QVERIFY(!ui.MediaSpeedBtn->isCheckable());
    QVERIFY(!ui.VolumeBtn->isCheckable());
    QCOMPARE(ui.label_current_Time->text(), QStringLiteral("00.00.00"));
    QCOMPARE(ui.label_time->text(), QStringLiteral("/"));
    QCOMPARE(ui.label_Total_Time->text(), QStringLiteral("00.00.00"));
    QCOMPARE(ui.MediaSpeedBtn->text(), QStringLiteral("倍速"));
    QCOMPARE(ui.horizontalSlider_PlayPosition->orientation(), Qt::Horizontal);
    QCOMPARE(ui.openGLWidget_videoDisplay->minimumSize(), QSize(320, 240));

    // The nesting the window relies on.
    QCOMPARE(host.layout(), ui.verticalLayout);
    QCOMPARE(ui.verticalLayout->indexOf(ui.horizontalLayout_main), 0);
    QCOMPARE(ui.horizontalLayout_main->indexOf(ui.verticalLayout_content), 0);
    QCOMPARE(ui.verticalLayout_content->indexOf(ui.scrollArea), 0);
    QCOMPARE(ui.verticalLayout_content->indexOf(ui.sliderContainer), 1);
    QCOMPARE(ui.verticalLayout_content->indexOf(ui.widget), 2);
    QCOMPARE(ui.scrollArea->widget(), ui.scrollAreaWidgetContents);
    QCOMPARE(ui.horizontalLayout_3->count(), 23);
    QCOMPARE(ui.horizontalLayout_3->indexOf(ui.MediaPrevBtn), 2);
    QCOMPARE(ui.horizontalLayout_3->indexOf(ui.FullScreenBtn), 21);
    QCOMPARE(ui.horizontalLayout_3->itemAt(12)->spacerItem(), ui.horizontalSpacer_7);
    QCOMPARE(ui.horizontalSpacer_7->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

    // The episode tab belongs to no layout: the window places it.
    QCOMPARE(ui.playlistToggleBtn->parentWidget(), &host);
    QVERIFY(!layoutHolds(host.layout(), ui.playlistToggleBtn));
    const QPoint placed(17, 23);
    // Moving the tab, resizing and activating the layout must leave its position as set, because
    // no layout manages it.
    ui.playlistToggleBtn->move(placed);
    host.resize(900, 600);
    host.layout()->activate();
    QCOMPARE(ui.playlistToggleBtn->pos(), placed);
}

void TestWidgetForm::connectsByName()
{
    FormHost host;
    Ui_Widget ui;
    // Must be registered before setupUi, where the failed connection is reported.
    QTest::ignoreMessage(QtWarningMsg,
                         "QMetaObject::connectSlotsByName: No matching signal for on_pushButton_stop_clicked()");
    ui.setupUi(&host);

    ui.MediaPrevBtn->click();
    ui.MediaPauseBtn->click();
    ui.MediaPlayBtn->click();
    ui.FullScreenBtn->click();
    ui.Svipbutton->click();
    // One click toggles pause from checked to 0 and full screen from unchecked to 1.
    QCOMPARE(host.calls, (QStringList{"prev", "pause:0", "play", "full:1", "svip"}));
}

int main(int argc, char **argv)
{
    // Shared contexts must be requested before the application object exists.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Set before any widget of the form is created.
    qputenv("QUENLORA_MPV_TEST_OUTPUT", "null");
    QApplication app(argc, argv);
    // The application object sets the locale from the environment, so the numeric locale is reset
    // to C after it is built.
    std::setlocale(LC_NUMERIC, "C");
    TestWidgetForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_widgetform.moc"
