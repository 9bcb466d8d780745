// The line state's transitions.
#include "line_state.hpp"

LineState::LineState(Clock::time_point now) : heard(now), trouble(now) {}

bool LineState::lateReplyPossible(Clock::time_point now) const {
    return now - trouble < lateReplyHorizon;
}

void LineState::bytesHeard(Clock::time_point now) {
    current = Stage::unsettled;
    heard = now;
    trouble = now;
}

void LineState::fellQuiet() {
    // Unsettled stays so: a late reply not heard yet may still land in the
    // next reply's window, which makes that reply suspect.
    if (current == Stage::suspect)
        current = Stage::settled;
}

void LineState::exchangeBegun() {
    busy = true;
}

void LineState::requestSent() {
    cutShort = false;
}

void LineState::sendCutShort() {
    cutShort = true;
}

void LineState::replyTaken(Clock::time_point now, bool mayBeLate) {
    busy = false;
    if (current != Stage::unsettled)
        return;
    current = mayBeLate ? Stage::suspect : Stage::settled;
    if (mayBeLate)
        heard = now;
}

void LineState::failure(Clock::time_point now) {
    busy = false;
    current = Stage::unsettled;
    heard = now;
    trouble = now;
}
