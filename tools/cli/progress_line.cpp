// A one-line progress display on stderr, shown only when stderr is a
// terminal, so pipes and logs get clean output.
#include "progress_line.hpp"

#include <unistd.h>

#include <cstdio>

ProgressLine::ProgressLine() : enabled(isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
    clear();
}

void ProgressLine::show(const std::string& text) {
    if (!enabled)
        return;
    // Carriage return and erase-to-end-of-line redraw the line in place.
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown = true;
}

void ProgressLine::clear() {
    if (!shown)
        return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown = false;
}
