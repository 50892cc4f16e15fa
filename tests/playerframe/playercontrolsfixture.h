// Shared by the player window's test programs: a local clip made by ffmpeg,
// the window's debug lines, and the user's keys, cursor and focus on a real
// X display.
#pragma once

#include "dbutils.h"
#include "globals.h"
#include "framelesshelper.h"
#include "mpvwidget.h"
#include "playertestmain.h"
#include "testclip.h"
#include "records.h"
#include "widget.h"
#include "windowfocus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMovie>
#include <QLayout>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <functional>

// Debug lines of the window, for the on-screen tips it sends to libmpv.
extern QStringList g_messages;
int tipsContaining(const QString &text);
template<typename T>
T *child(QObject *window, const char *name)
{
    T *found = window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}
MpvWidget *surfaceOf(Widget *window);
double timePos(Widget *window);
QVariant mpvProperty(Widget *window, const char *name);

// The window's own full-screen flag shows on its button, which leaves the
// window's tree for the floating container while full screen: look it up
// among all widgets.
bool isFullScreen(Widget *window);

// Gives the window the keyboard focus, as the user's click on it would.
void focusOn(Widget *window);

// A key as the user presses it: to this program's window that holds the
// keyboard focus, which hands it to its focus widget (or an open pop-up).
// Other test programs share the display; when one of them took the focus,
// the user's click on the player window comes first.
void press(Widget *window, Qt::Key key);

// Rests the cursor on a place of the active window until the condition
// holds; the shared display's other programs may move the cursor or take
// the focus meanwhile, and the user would simply put them back.
bool hoverUntil(Widget *window, const QPoint &global, const std::function<bool()> &condition);

// Rests the cursor there for a few hover polls.
void hoverFor(Widget *window, const QPoint &global, int ms);
void verifyStands(Widget *window);
void verifyAdvances(Widget *window);

// Space pauses (the position stands still), Space again resumes (it moves on).
void spacePausesAndResumes(Widget *window);
int linesStartingWith(const QString &start);

class PlayerControlsFixture : public QObject
{
    Q_OBJECT

protected slots:
    void initTestCase();
    void init();
    // Also called by a case that closes its windows half way.
    void cleanup();

protected:
    // A fid of its own by default: a stored position would move the start.
    Widget *newWindow(QString fid = QString());
    // Plays the clip, waits for its first frame and pauses it.
    void playPaused(Widget *window, const QString &file);
    // Plays the clip until its position is seen to advance.
    void playRunning(Widget *window);
    void seekTo(Widget *window, int ms);

    QTemporaryDir m_media;
    QString m_clip;
    DBUtils m_db;
    QList<QPointer<Widget>> m_windows;
};
