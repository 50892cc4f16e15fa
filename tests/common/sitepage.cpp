#include "sitepage.h"

#include "programrun.h"
#include "standinprocess.h"

#include <QJsonDocument>
#include <QProcess>

bool pageSaw(const StandinProcess &standin, const QString &event, const QString &name)
{
    for (const QJsonValue &entry : standin.pageLog()) {
        const QJsonObject e = entry.toObject();
        // An empty name matches any entry of that event, so pageSaw(s, "load") holds for a load of
        // any name.
        if (e.value("event").toString() == event && (name.isEmpty() || e.value("name").toString() == name))
            return true;
    }
    return false;
}

bool pageDo(StandinProcess &standin, QJsonArray actions, const QString &mark)
{
    actions.append(QJsonObject{{"mark", mark}});
    int status = 0;
    standin.httpPost("/_ctl/page-commands", QJsonDocument(QJsonObject{{"actions", actions}}).toJson(), &status);
    return status == 200;
}

QJsonObject hook(const QString &name, const QJsonArray &args)
{
    return QJsonObject{{"hook", name}, {"args", args}};
}

int xwindows(const ProgramRun &program, const QStringList &args)
{
    QProcess helper;
    helper.start("/usr/bin/python3", QStringList{QStringLiteral(QUENLORA_SOURCE_DIR "/tests/mainroad/xwindows.py"),
                                                 args.value(0), QString::number(program.pid())}
                                         + args.mid(1));
    // A helper that has not finished has no exit code: its 0 would read as
    // a match. A loaded machine may take a while to start Python.
    if (!helper.waitForFinished(30000)) {
        helper.kill();
        helper.waitForFinished(5000);
        return -1;
    }
    // A crash or a kill also gives -1, so only a normal exit passes on the helper's own code.
    return helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
}
