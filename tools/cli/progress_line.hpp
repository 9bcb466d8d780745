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

private:
    void clear();
    bool enabled;
    bool shown = false;
};
