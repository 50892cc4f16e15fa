/*
 * Builds the player window's widgets in code. The window gets a top-level vertical layout holding
 * a content column: a scroll area with the mpv video surface, a row with the position slider, and
 * a control bar of buttons, time labels and spacers, laid out left to right. retranslateUi then
 * sets the initial texts, and connectSlotsByName connects the window's slots by the object names
 * set here. Those names also serve as style-sheet selectors, as in the #VolumeBtn and
 * #MediaSpeedBtn sheets the window applies later.
 */
#include "widgetform.h"

#include "mpvwidget.h"
#include "slider.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QScrollArea>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QSpacerItem *barSpacer(int w, int h)
{
    // A Maximum horizontal policy makes w the most the gap takes; it may shrink when space is
    // short. This differs from the one Expanding spacer in the bar.
    return new QSpacerItem(w, h, QSizePolicy::Maximum, QSizePolicy::Minimum);
}

QToolButton *barButton(QWidget *parent, const char *name, const QString &style)
{
    // The button is parented to the bar container but not put in a layout; each caller adds it in
    // bar order.
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setStyleSheet(style);
    return button;
}

QLabel *timeLabel(QWidget *parent, const char *name, const char *colour)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // The two time-label colours differ but the font settings are shared. The colour is pasted
    // into the sheet as written, so it must be a valid style-sheet colour.
    label->setStyleSheet(QStringLiteral("color: %1;\nfont-size: 16px;\nfont-weight: 600;")
                             .arg(QLatin1String(colour)));
    return label;
}

} // namespace

void Ui_Widget::setupUi(QWidget *Widget)
{
    // A name the caller already set on the window is kept.
    if (Widget->objectName().isEmpty())
        Widget->setObjectName(QStringLiteral("Widget"));
    Widget->resize(1138, 736);
    // This sheet cascades to every child: 16 px text and transparent backgrounds, unless a child's
    // own sheet overrides them.
    Widget->setStyleSheet(QStringLiteral(
        "QWidget {\n    font-size: 16px;\n    background: transparent;\n}\n"
        "QPushButton {\n    background-color: #9A9A9A;\n    color: #242526;\n}\n"
        "QPushButton:hover {\n    color: #1373E5;\n}\n"
        "QPushButton:pressed {\n    color: #1A4A84;\n}"));

    // Frame, video surface and slider row.
    playlistToggleBtn = new QToolButton(Widget);
    playlistToggleBtn->setObjectName(QStringLiteral("playlistToggleBtn"));
    // The button starts unchecked and shows the forward image. While checked, it shows the back
    // image.
    playlistToggleBtn->setCheckable(true);
    playlistToggleBtn->setChecked(false);
    playlistToggleBtn->setStyleSheet(QStringLiteral(
        "QToolButton {\n    border-image: url(:/resource/playlist-forward.png);\n"
        "    background: transparent;\n    border: none;\n}\n"
        "QToolButton:checked {\n    border-image: url(:/resource/playlist-back.png);\n}"));

    // Constructing the layout on the window makes it the window's top-level layout. It leaves a 5
    // px margin at the bottom only.
    verticalLayout = new QVBoxLayout(Widget);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 0, 5);

    // The nested layouts have no parent yet; each is taken over when it is added at the end of
    // setupUi.
    horizontalLayout_main = new QHBoxLayout();
    horizontalLayout_main->setSpacing(0);
    horizontalLayout_main->setObjectName(QStringLiteral("horizontalLayout_main"));
    horizontalLayout_main->setContentsMargins(0, 0, 0, 0);

    verticalLayout_content = new QVBoxLayout();
    verticalLayout_content->setSpacing(0);
    verticalLayout_content->setObjectName(QStringLiteral("verticalLayout_content"));
    verticalLayout_content->setContentsMargins(0, 0, 0, 0);

    scrollArea = new QScrollArea(Widget);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    // With widgetResizable set, the contents follow the viewport size. The 1136×567 geometry given
    // next is therefore only a starting value.
    scrollArea->setWidgetResizable(true);

    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 1136, 567));

    verticalLayout_2 = new QVBoxLayout(scrollAreaWidgetContents);
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);

    // Its libmpv client is opened by the window once the rest is built.
    openGLWidget_videoDisplay = new MpvWidget(MpvWidget::Later, scrollAreaWidgetContents);
    openGLWidget_videoDisplay->setObjectName(QStringLiteral("openGLWidget_videoDisplay"));
    // Below 320×240 the video no longer shrinks, and the scroll area scrolls instead.
    openGLWidget_videoDisplay->setMinimumSize(QSize(320, 240));
    verticalLayout_2->addWidget(openGLWidget_videoDisplay);

    // This is done after the contents' layout is filled, and the scroll area takes ownership of
    // the contents.
    scrollArea->setWidget(scrollAreaWidgetContents);
    verticalLayout_content->addWidget(scrollArea);

    sliderContainer = new QWidget(Widget);
    sliderContainer->setObjectName(QStringLiteral("sliderContainer"));

    horizontalLayout_slider = new QHBoxLayout(sliderContainer);
    horizontalLayout_slider->setSpacing(0);
    horizontalLayout_slider->setObjectName(QStringLiteral("horizontalLayout_slider"));
    // 20 px side margins inset the slider from the window edges.
    horizontalLayout_slider->setContentsMargins(20, 0, 20, 0);

    horizontalSlider_PlayPosition = new Slider(sliderContainer);
    horizontalSlider_PlayPosition->setObjectName(QStringLiteral("horizontalSlider_PlayPosition"));
    // The handle's "margin: -2px 0" centres the 8 px handle on the 4 px groove: (8 − 4) / 2 = 2.
    horizontalSlider_PlayPosition->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal {\n    background: #262626;\n    height: 4px;\n    border-radius: 2px;\n}\n"
        "QSlider::sub-page:horizontal {\n    background: #BF076C;\n    height: 4px;\n    border-radius: 2px;\n}\n"
        "QSlider::handle:horizontal {\n    background: #D9D9D9;\n    width: 8px;\n    height: 8px;\n"
        "    border-radius: 4px;\n    margin: -2px 0;\n    border: none;\n}"));
    horizontalSlider_PlayPosition->setOrientation(Qt::Horizontal);
    horizontalLayout_slider->addWidget(horizontalSlider_PlayPosition);

    verticalLayout_content->addWidget(sliderContainer);

    widget = new QWidget(Widget);
    widget->setObjectName(QStringLiteral("widget"));

    // This layout only wraps horizontalLayout_3, adding 3 px above and 8 px below the bar.
    horizontalLayout_4 = new QHBoxLayout(widget);
    horizontalLayout_4->setSpacing(0);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setContentsMargins(0, 3, 0, 8);

    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));

    // The control bar, left to right.
    horizontalSpacer = barSpacer(20, 20);
    horizontalLayout_3->addItem(horizontalSpacer);
    horizontalSpacer_2 = barSpacer(10, 24);
    horizontalLayout_3->addItem(horizontalSpacer_2);

    MediaPrevBtn = barButton(widget, "MediaPrevBtn", QStringLiteral(
        "QToolButton {\n    border-image: url(:/resource/back.png);\n}\n"
        "QToolButton:hover {\n    border-image: url(:/resource/back-hover.png);\n}"));
    // With a fixed 25×25 size, the border image is drawn at exactly that size.
    MediaPrevBtn->setFixedSize(QSize(25, 25));
    horizontalLayout_3->addWidget(MediaPrevBtn);
    horizontalSpacer_3 = barSpacer(20, 24);
    horizontalLayout_3->addItem(horizontalSpacer_3);

    MediaPauseBtn = barButton(widget, "MediaPauseBtn", QStringLiteral(
        "QToolButton {\n    border-image: url(:/resource/cont-playing.png);\n}\n"
        "QToolButton:hover {\n    border-image: url(:/resource/cont-playing-hover.png);\n}\n"
        "QToolButton:checked {\n    border-image: url(:/resource/cont-pause.png);\n}\n"
        "QToolButton:checked:hover {\n    border-image: url(:/resource/cont-pause-hover.png);\n}"));
    MediaPauseBtn->setFixedSize(QSize(25, 25));
    MediaPauseBtn->setCheckable(true);
    // The button starts checked, so the :checked images are the first shown.
    MediaPauseBtn->setChecked(true);
    horizontalLayout_3->addWidget(MediaPauseBtn);
    horizontalSpacer_4 = barSpacer(20, 24);
    horizontalLayout_3->addItem(horizontalSpacer_4);

    MediaPlayBtn = barButton(widget, "MediaPlayBtn", QStringLiteral(
        "QToolButton {\n    border-image: url(:/resource/forward.png);\n}\n"
        "QToolButton:hover {\n    border-image: url(:/resource/forward-hover.png);\n}"));
    MediaPlayBtn->setFixedSize(QSize(25, 25));
    horizontalLayout_3->addWidget(MediaPlayBtn);
    horizontalSpacer_5 = barSpacer(20, 24);
    horizontalLayout_3->addItem(horizontalSpacer_5);

    label_current_Time = timeLabel(widget, "label_current_Time", "#ffffff");
    horizontalLayout_3->addWidget(label_current_Time);
    label_time = timeLabel(widget, "label_time", "#999999");
    horizontalLayout_3->addWidget(label_time);
    label_Total_Time = timeLabel(widget, "label_Total_Time", "#999999");
    horizontalLayout_3->addWidget(label_Total_Time);
    horizontalSpacer_6 = barSpacer(20, 24);
    horizontalLayout_3->addItem(horizontalSpacer_6);
    // As the bar's only Expanding spacer, it takes all spare width. Items before it stay at the
    // left, and the rest is pushed to the right edge.
    horizontalSpacer_7 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_3->addItem(horizontalSpacer_7);

    Svipbutton = barButton(widget, "Svipbutton", QStringLiteral(
        "QToolButton {\n    border-image: url(:/resource/cont-vipup.png);\n    width: 65px;\n    height: 13px;\n}"));
    horizontalLayout_3->addWidget(Svipbutton);
    horizontalSpacer_8 = barSpacer(20, 24);
    horizontalLayout_3->addItem(horizontalSpacer_8);

    ResoltionLabel = new QLabel(widget);
    ResoltionLabel->setObjectName(QStringLiteral("ResoltionLabel"));
    ResoltionLabel->setMinimumSize(QSize(50, 0));
    ResoltionLabel->setMaximumSize(QSize(40, 40));
    ResoltionLabel->setStyleSheet(QStringLiteral(
        "QLabel {\n    color: #cccccc;\n    font-size: 16px;\n    font-weight: 600;\n    background: transparent;\n}\n"
        "QLabel:hover {\n    color: #ffffff;\n}"));
    // The label text is centred in its box.
    ResoltionLabel->setAlignment(Qt::AlignCenter);
    horizontalLayout_3->addWidget(ResoltionLabel);
    horizontalSpacer_9 = barSpacer(20, 24);
    horizontalLayout_3->addItem(horizontalSpacer_9);

    MediaSpeedBtn = barButton(widget, "MediaSpeedBtn", QStringLiteral(
        "QToolButton {\n    background: transparent;\n    color: #cccccc;\n    font-size: 16px;\n"
        "    font-weight: 600;\n    border: none;\n}\n"
        "QToolButton:hover {\n    color: #ffffff;\n}"));
    // Equal minimum and maximum widths fix the button at 40 px wide; its height may grow to 40.
    MediaSpeedBtn->setMinimumSize(QSize(40, 0));
    MediaSpeedBtn->setMaximumSize(QSize(40, 40));
    // Not checkable: the open state is shown by swapping style sheets in showSpeedMenu and
    // hideSpeedMenu instead.
    MediaSpeedBtn->setCheckable(false);
    horizontalLayout_3->addWidget(MediaSpeedBtn);
    horizontalSpacer_10 = barSpacer(20, 24);
    horizontalLayout_3->addItem(horizontalSpacer_10);

    // This QToolButton sheet is replaced as a whole when updateVolumeButtonState first sets its
    // #VolumeBtn sheet.
    VolumeBtn = barButton(widget, "VolumeBtn", QStringLiteral(
        "QToolButton {\n    border-image: url(:/resource/cont-volume.png);\n    width: 30px;\n    height: 30px;\n"
        "    background: transparent;\n    border: none;\n}\n"
        "QToolButton:hover {\n    border-image: url(:/resource/cont-volume-hover.png);\n}\n"
        "QToolButton:pressed {\n    border-image: url(:/resource/cont-volume-hover.png);\n}"));
    VolumeBtn->setCheckable(false);
    horizontalLayout_3->addWidget(VolumeBtn);
    horizontalSpacer_11 = barSpacer(20, 24);
    horizontalLayout_3->addItem(horizontalSpacer_11);

    FullScreenBtn = barButton(widget, "FullScreenBtn", QStringLiteral(
        "QToolButton {\n    border-image: url(:/resource/cont-full.png);\n    width: 30px;\n    height: 30px;\n}\n"
        "QToolButton:hover {\n    border-image: url(:/resource/cont-full-hover.png);\n}\n"
        "QToolButton:checked {\n    border-image: url(:/resource/cont-nofull.png);\n}\n"
        "QToolButton:checked:hover {\n    border-image: url(:/resource/cont-nofull-hover.png);\n}"));
    // A Fixed policy in both directions stops the bar layout from stretching or shrinking the
    // button. Only the height-for-width flag is carried over from its current policy.
    QSizePolicy fixedPolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fixedPolicy.setHorizontalStretch(0);
    fixedPolicy.setVerticalStretch(0);
    fixedPolicy.setHeightForWidth(FullScreenBtn->sizePolicy().hasHeightForWidth());
    FullScreenBtn->setSizePolicy(fixedPolicy);
    // While checked, the "nofull" images show instead of the "full" ones.
    FullScreenBtn->setCheckable(true);
    horizontalLayout_3->addWidget(FullScreenBtn);
    // The trailing 25 px gap keeps the last button off the right edge.
    horizontalSpacer_12 = new QSpacerItem(25, 20, QSizePolicy::Maximum, QSizePolicy::Minimum);
    horizontalLayout_3->addItem(horizontalSpacer_12);

    // The nesting runs bar → horizontalLayout_4 → widget → content column → horizontalLayout_main
    // → the window's layout. Until these additions the bar items are not laid out.
    horizontalLayout_4->addLayout(horizontalLayout_3);
    verticalLayout_content->addWidget(widget);
    horizontalLayout_main->addLayout(verticalLayout_content);
    verticalLayout->addLayout(horizontalLayout_main);

    // Texts are set only after every label and button exists, because retranslateUi writes to each
    // one.
    retranslateUi(Widget);

    // Slots on the window named on_<objectName>_<signal> are connected to these children. Renaming
    // an object therefore silently drops its slot.
    QMetaObject::connectSlotsByName(Widget);
}

void Ui_Widget::retranslateUi(QWidget *Widget)
{
    Widget->setWindowTitle(QCoreApplication::translate("Widget", "Widget", nullptr));
    // Image buttons get empty text, so only their border image shows.
    playlistToggleBtn->setText(QString());
    MediaPrevBtn->setText(QString());
    MediaPauseBtn->setText(QString());
    MediaPlayBtn->setText(QString());
    // This is only the label's initial text.
    label_current_Time->setText(QCoreApplication::translate("Widget", "00.00.00", nullptr));
    label_time->setText(QCoreApplication::translate("Widget", "/", nullptr));
    label_Total_Time->setText(QCoreApplication::translate("Widget", "00.00.00", nullptr));
    Svipbutton->setText(QString());
    ResoltionLabel->setText(QString());
    // This initial label is replaced by the chosen speed's text in slot_onSetTimeSpeed.
    MediaSpeedBtn->setText(QCoreApplication::translate("Widget", "倍速", nullptr));
    VolumeBtn->setText(QString());
    FullScreenBtn->setText(QString());
}
