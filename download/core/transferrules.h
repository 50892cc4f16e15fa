#pragma once
// The decisions a transfer takes from sizes alone: where a (re)start goes,
// what a 416 answer means, and when a file counts as finished. Plain
// functions, so every case is tested without a server.

#include <QtGlobal>

class TransferRules
{
public:
    enum class Start {
        Fetch,    // ask for the rest from the size on disk
        Finished, // the file already holds the expected total
        Restart,  // the file is larger than the total: empty it, fetch from 0
    };
    // sizeOnDisk: bytes in the file (0 when missing); expectedTotal: 0 when
    // not known yet.
    static Start atStart(qint64 sizeOnDisk, qint64 expectedTotal);

    enum class Unsatisfiable {
        Finished, // the file holds the server's total
        AskAgain, // ask once more from the size on disk
        Restart,  // the server's file is shorter than ours: start over
        Fail,     // a second 416 in one start: fail, keep the file
    };
    // serverTotal: N of "bytes */N", -1 when the answer gave none;
    // earlier: 416 answers already met in this start of the task.
    static Unsatisfiable onUnsatisfiable(qint64 serverTotal, qint64 sizeOnDisk, qint64 expectedTotal,
                                         int earlier);

    // The only test for "finished": the file exists and holds exactly the
    // expected total (sizeOnDisk -1: no file).
    static bool isComplete(qint64 sizeOnDisk, qint64 expectedTotal);
};
