/*
 * Declares the form as a plain set of pointers that setupUi fills. The forward declarations let
 * this header name the widget types without including their headers. Every pointer is
 * uninitialised until setupUi runs, so no member may be read before that, and retranslateUi must
 * come after it. The window code reaches these widgets through its ui member.
 */
#pragma once

#include <QtCore/QVariant>

class MpvWidget;
class Slider;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The player window's form: the video surface, the time line and the control
// bar. It owns nothing; every object belongs to the window it is set up on.
class Ui_Widget
{
public:
    QToolButton *playlistToggleBtn;
    QVBoxLayout *verticalLayout;
    QHBoxLayout *horizontalLayout_main;
    QVBoxLayout *verticalLayout_content;
    QScrollArea *scrollArea;
    QWidget *scrollAreaWidgetContents;
    QVBoxLayout *verticalLayout_2;
    MpvWidget *openGLWidget_videoDisplay;
    QWidget *sliderContainer;
    QHBoxLayout *horizontalLayout_slider;
    Slider *horizontalSlider_PlayPosition;
    QWidget *widget;
    QHBoxLayout *horizontalLayout_4;
    QHBoxLayout *horizontalLayout_3;
    QSpacerItem *horizontalSpacer;
    QSpacerItem *horizontalSpacer_2;
    QToolButton *MediaPrevBtn;
    QSpacerItem *horizontalSpacer_3;
    QToolButton *MediaPauseBtn;
    QSpacerItem *horizontalSpacer_4;
    QToolButton *MediaPlayBtn;
    QSpacerItem *horizontalSpacer_5;
    QLabel *label_current_Time;
    QLabel *label_time;
    QLabel *label_Total_Time;
    QSpacerItem *horizontalSpacer_6;
    QSpacerItem *horizontalSpacer_7;
    QToolButton *Svipbutton;
    QSpacerItem *horizontalSpacer_8;
    QLabel *ResoltionLabel;
    QSpacerItem *horizontalSpacer_9;
    QToolButton *MediaSpeedBtn;
    QSpacerItem *horizontalSpacer_10;
    QToolButton *VolumeBtn;
    QSpacerItem *horizontalSpacer_11;
    QToolButton *FullScreenBtn;
    QSpacerItem *horizontalSpacer_12;

    // Builds every widget and layout named above on the given window and installs the top-level
    // layout on it.
    void setupUi(QWidget *Widget);
    // Only resets texts, and reads every label and button, so it needs setupUi first.
    void retranslateUi(QWidget *Widget);
};
