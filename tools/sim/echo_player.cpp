// An echo is the request's bytes, cut short or with one byte inverted when
// its faults say so, split into pieces like a reply.
#include "echo_player.hpp"

#include <algorithm>

std::vector<TimedWrite> playEcho(const Bytes& request, const EchoPlay& echo, bool echoAll) {
    if (!echo.on.value_or(echoAll || echo.any()))
        return {};
    Bytes bytes = request;
    if (echo.changeByte && *echo.changeByte < bytes.size())
        bytes[*echo.changeByte] = static_cast<unsigned char>(~bytes[*echo.changeByte]);
    if (echo.cutAfter && *echo.cutAfter < bytes.size())
        bytes.resize(*echo.cutAfter);
    return splitIntoPieces(bytes, echo.pieces, 0, echo.gapMs);
}
