// A one-line progress display on stderr, shown only when stderr is a
// terminal, so pipes and logs get clean output.
#pragma once

#include <string>

class ProgressLine {
public:
    ProgressLine();
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(const std::string& text);
    void clear();

private:
    bool enabled;
    bool shown = false;
};

// Clears the progress line in use, if any, so that another line on stderr
// (a trace) starts at the left margin; the next show() draws it again.
void clearProgressLine();
