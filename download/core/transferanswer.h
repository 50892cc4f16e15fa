#pragma once
// What the status line and headers of an answer to a transfer's ranged GET
// mean for the bytes on disk: write its body, start the file over, or fail.
// Plain, so every case is checked without a server.

#include "httprules.h"
#include "transfervalidators.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>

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
        BeyondAnyFile,    // claims a length no file has: the task fails
        Accepted,         // its body continues the file
    };

    // The transfer when the answer came.
    struct Transfer
    {
        qint64 requestStart = 0;  // the offset the request asked for
        qint64 onDisk = 0;        // bytes in the file
        qint64 listed = 0;        // the task's recorded total; below 1: unknown
        TransferValidators began; // the version the bytes on disk belong to
        // False when the bytes on disk were begun by an earlier run whose
        // version the store could not keep: `began` is then no evidence.
        bool versionKnown = true;
    };
    // What the answer's status line and headers say.
    struct Answer
    {
        int status = 0;
        QByteArray contentEncoding;
        HttpRules::ContentRange range;
        qint64 length = -1; // Content-Length; -1 when missing, unreadable or beyond any real file
        bool lengthBeyondAnyFile = false; // a Content-Length number beyond any real file
        TransferValidators validators;

        // The answer of `status` whose header values `header` gives: every
        // number of the server is read here, through the bounded rules.
        static Answer read(int status, const std::function<QByteArray(const char *)> &header);
    };

    static TransferAnswer judge(const Transfer &transfer, const Answer &answer);
    // The answer names another version than the bytes on disk, or names one
    // where the version of those bytes is not known.
    static bool otherVersion(const Transfer &transfer, const TransferValidators &answer);

    Verdict verdict = Verdict::NotData;
    // Accepted: the file's total to take from now on, -1 to keep the one
    // known; OtherTotal, LongerThanListed: the size the answer claims.
    qint64 total = -1;
    // Accepted: the headers told the size of the file.
    bool totalKnown = false;
};
