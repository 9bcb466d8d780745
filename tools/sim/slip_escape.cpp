// Escaping a body into a byte vector, then closing it with END.
#include "slip_escape.hpp"

#include "frame.hpp"

void appendEscapedFrame(const Bytes& body, Bytes& out) {
    size_t start = out.size();
    out.resize(start + 2 * body.size() + 1);
    out.resize(start + escapeFrame(body.data(), body.size(), out.data() + start));
}
