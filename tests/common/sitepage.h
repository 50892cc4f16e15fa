#pragma once

// Drives the stand-in's site page inside a running program, reads what the
// page reported, and acts on the program's windows as a person would.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class ProgramRun;
class StandinProcess;

// Whether the page reported that event (with that name, when one is given).
bool pageSaw(const StandinProcess &standin, const QString &event, const QString &name = QString());
// Queues steps for the running page; the last one marks the batch done.
bool pageDo(StandinProcess &standin, QJsonArray actions, const QString &mark);
// A step that runs one of the page's hooks (window.quenlora.<name>).
QJsonObject hook(const QString &name, const QJsonArray &args);
// Runs tests/mainroad/xwindows.py on the program's windows; its exit code
// (0: some window matched), -1 when it did not finish.
int xwindows(const ProgramRun &program, const QStringList &args);
