// The line's state between exchanges and the rules that move it: whether the
// next request must first let the line fall quiet, and since when it is quiet.
// Kept apart from the terminal so its rules can be tested as a table.
#pragma once

#include <chrono>

class LineState {
public:
    using Clock = std::chrono::steady_clock;

    enum class Stage {
        // The last reply was taken whole and nothing of an earlier exchange
        // can still come: the next request goes out at once.
        settled,
        // A reply was taken while a late one of an earlier request could
        // still come, so it may itself have been that late one: the next
        // exchange lets the line fall quiet first, and the line is settled
        // once that wait hears nothing.
        suspect,
        // An exchange ended without its whole reply, bytes that may be a
        // late reply came, or the port was just opened (a previous owner's
        // late reply may be on its way): the next exchange lets the line
        // fall quiet first.
        unsettled,
    };

    // A new object's line: unsettled since `now`.
    explicit LineState(Clock::time_point now);

    Stage stage() const { return current; }
    // Whether the next request must wait for the line to fall quiet.
    bool mustFallQuiet() const { return current != Stage::settled; }
    // When the last byte that may have been a late reply was heard, or the
    // last trouble (failure, open) happened: the quiet window counts from it.
    Clock::time_point lastHeard() const { return heard; }
    // Whether a reply taken at `now` may be a late one of an earlier request:
    // trouble came less than lateReplyHorizon before.
    bool lateReplyPossible(Clock::time_point now) const;
    // A send stopped part way: the next frame starts with an END, so the
    // device drops what it received of the cut one.
    bool frameCutShort() const { return cutShort; }
    // An exchange is running (a nested call from the interrupt hook is
    // refused).
    bool exchanging() const { return busy; }

    // The transitions.
    // Bytes that may be a late reply were found waiting or heard while the
    // line fell quiet.
    void bytesHeard(Clock::time_point now);
    // The wait for a quiet line ended without hearing anything of an earlier
    // exchange.
    void fellQuiet();
    // An exchange starts.
    void exchangeBegun();
    // Its request went out whole.
    void requestSent();
    // Its send stopped part way through the frame.
    void sendCutShort();
    // Its reply was taken whole at `now`; `mayBeLate`: it could be a late
    // reply of an earlier request (see lateReplyPossible and the header
    // rules), so the quiet window counts from it.
    void replyTaken(Clock::time_point now, bool mayBeLate);
    // It ended without its whole reply (DSC, EER, COL, an exception).
    void failure(Clock::time_point now);

    // How long after trouble a late reply may still come and be taken for a
    // later request's: far beyond any device's turnaround.
    static constexpr std::chrono::milliseconds lateReplyHorizon{1000};

private:
    Stage current = Stage::unsettled;
    Clock::time_point heard;
    Clock::time_point trouble;
    bool cutShort = false;
    bool busy = false;
};
