#pragma once
// How often a transfer asks again after an answer that left the file
// incomplete (a cut, a stall, an empty or short answer). One budget per start
// of a task: an answer after which the file is larger than ever before in
// this start is progress and renews the budget; MaxInRow answers in a row
// without progress use it up. The delay before asking again grows with them.

#include <QtGlobal>

class RetryBudget
{
public:
    static constexpr int MaxInRow = 5;

    // A new start, with the bytes already on disk.
    void reset(qint64 sizeOnDisk);
    // An answer ended with sizeOnDisk bytes in the file and more to fetch.
    // True: ask again after delayMs(); false: the budget is used up.
    bool answerEnded(qint64 sizeOnDisk);
    int delayMs() const;
    int inRow() const { return m_inRow; }

private:
    qint64 m_best = 0;
    int m_inRow = 0;
};
