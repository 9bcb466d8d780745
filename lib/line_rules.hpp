// What a terminal device object keeps between exchanges to judge the line:
// its state, the header rules and the frame heard in part.
#pragma once

#include <chrono>

#include "arrivals.hpp"
#include "line_state.hpp"
#include "reply_judge.hpp"

struct LineRules {
    explicit LineRules(LineState::Clock::time_point now) : line(now), lastEnded(now) {
        judge.opened(now);
    }

    LineState line;
    ReplyJudge judge;
    // Bytes heard between exchanges; a frame begun behind a reply is
    // finished by the next call's look.
    Arrivals heard;
    // When the last exchange ended (or the port was opened), and when the
    // settings were last compared with the object's own.
    LineState::Clock::time_point lastEnded;
    LineState::Clock::time_point settingsChecked;
};
