#pragma once

#include <QStringList>
#include <QtGlobal>

// Keeps every message logged while it lives and passes each on to the handler
// installed before it. One recorder at a time.
class LogRecorder
{
public:
    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    QStringList lines() const;
    void clear();
};
