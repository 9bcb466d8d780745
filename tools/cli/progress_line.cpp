// A one-line progress display on stderr, shown only when stderr is a
// terminal, so pipes and logs get clean output.
#include "progress_line.hpp"

#include <unistd.h>

#include <cstdio>

namespace {
// One command shows at most one progress line at a time.
ProgressLine* lineInUse = nullptr;
}  // namespace

ProgressLine::ProgressLine() : enabled(isatty(STDERR_FILENO) == 1) {
    lineInUse = this;
}

ProgressLine::~ProgressLine() {
    clear();
    lineInUse = nullptr;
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

void clearProgressLine() {
    if (lineInUse != nullptr)
        lineInUse->clear();
}
