#pragma once
// What the final answer to one ranged request of a stream allows: whether its
// body can be delivered, where it meets the asked offset, how many body bytes
// it promises and what file size it tells. Plain, so every status and header
// shape is checked without a server.

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

class StreamAnswer
{
public:
    // status: the final HTTP status; contentRange and contentLength: the raw
    // headers, empty when none; asked: the offset the request asked for. The
    // server's numbers are taken through the HTTP rules, which refuse
    // absurd ones, so nothing computed from them can overflow.
    static StreamAnswer judge(int status, QByteArrayView contentRange, QByteArrayView contentLength, qint64 asked);

    bool rejected = false; // nothing of the body may be delivered
    qint64 skip = 0;       // body bytes before the asked offset
    qint64 expected = -1;  // body bytes the answer promises, -1 unknown
    qint64 total = -1;     // the file's size the answer tells, -1 none
    QString why;           // rejected: why, for the failure text
};
