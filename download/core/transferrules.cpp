#include "transferrules.h"

TransferRules::Start TransferRules::atStart(qint64 sizeOnDisk, qint64 expectedTotal)
{
    if (expectedTotal > 0 && sizeOnDisk == expectedTotal)
        return Start::Finished;
    if (expectedTotal > 0 && sizeOnDisk > expectedTotal)
        return Start::Restart;
    return Start::Fetch;
}

TransferRules::Unsatisfiable TransferRules::onUnsatisfiable(qint64 serverTotal, qint64 sizeOnDisk,
                                                            qint64 expectedTotal, int earlier)
{
    // The file holds the server's whole file: finished, whatever size the
    // task was listed with (the version was checked before).
    Q_UNUSED(expectedTotal)
    if (serverTotal > 0 && serverTotal == sizeOnDisk)
        return Unsatisfiable::Finished;
    if (serverTotal >= 0 && serverTotal < sizeOnDisk)
        return Unsatisfiable::Restart;
    return earlier < 1 ? Unsatisfiable::AskAgain : Unsatisfiable::Fail;
}

bool TransferRules::isComplete(qint64 sizeOnDisk, qint64 expectedTotal)
{
    return expectedTotal > 0 && sizeOnDisk == expectedTotal;
}
