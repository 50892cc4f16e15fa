#pragma once
// What the status line and headers of an answer to a transfer's ranged GET
// mean for the bytes on disk: write its body, start the file over, or fail.
// Plain, so every case is checked without a server.

#include "httprules.h"
#include "transfervalidators.h"

#include <QByteArray>
#include <QtGlobal>

class TransferAnswer
{
public:
    enum class Verdict {
        NotData,          // not 200 or 206: no bytes of the file (an error page)
        Compressed,       // a Content-Encoding other than identity: the task fails
        Changed,          // another version of the file than the bytes on disk
        Misplaced,        // does not start where the file ends
        OtherTotal,       // another total than the bytes on disk were fetched against
        LongerThanListed, // more bytes than the listed size leaves room for
        Accepted,         // its body continues the file
    };

    // The transfer when the answer came.
    struct Transfer
    {
        qint64 requestStart = 0;  // the offset the request asked for
        qint64 onDisk = 0;        // bytes in the file
        qint64 listed = 0;        // the task's recorded total; below 1: unknown
        TransferValidators began; // the version the bytes on disk belong to
    };
    // What the answer's status line and headers say.
    struct Answer
    {
        int status = 0;
        QByteArray contentEncoding;
        HttpRules::ContentRange range;
        qint64 length = 0; // Content-Length; 0 when missing or unreadable
        TransferValidators validators;
    };

    static TransferAnswer judge(const Transfer &transfer, const Answer &answer);

    Verdict verdict = Verdict::NotData;
    // Accepted: the file's total to take from now on, -1 to keep the one
    // known; OtherTotal, LongerThanListed: the size the answer claims.
    qint64 total = -1;
    // Accepted: the headers told the size of the file.
    bool totalKnown = false;
};
