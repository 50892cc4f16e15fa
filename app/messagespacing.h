#pragma once
// Admits page messages at most one per 500 ms; a message that comes sooner is
// dropped. The clock can be replaced so the rule can be checked exactly.

#include <QtGlobal>

#include <functional>

class MessageSpacing
{
public:
    static constexpr qint64 MinimumSpacingMs = 500;
    using Clock = std::function<qint64()>;

    // The default clock is the wall clock in ms since the epoch.
    explicit MessageSpacing(Clock clock = Clock());

    // True when the message may go on; the time of an admitted message is kept.
    bool admit();
    qint64 lastAdmitted() const { return m_last; }

private:
    Clock m_clock;
    qint64 m_last = 0;
};
