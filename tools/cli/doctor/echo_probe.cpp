// The echo check needs the raw line: to the library, an echoed ask request
// is byte for byte an empty data reply.
#include "echo_probe.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base_rs485.hpp"
#include "frame.hpp"

namespace {
bool startsWith(const std::vector<unsigned char>& bytes, const std::vector<unsigned char>& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Where the reply starts: behind the echo, and behind END bytes that are fill.
size_t replyStart(const std::vector<unsigned char>& frame,
                  const std::vector<unsigned char>& bytes) {
    size_t start = startsWith(bytes, frame) ? frame.size() : 0;
    while (start < bytes.size() && bytes[start] == Slip::END)
        ++start;
    return start;
}

// Judges what was heard after writing `frame`.
LineAnswer judgeAnswer(const std::vector<unsigned char>& frame, const Heard& heard) {
    LineAnswer answer;
    answer.heard = heardBytes(heard);
    answer.echoed = !frame.empty() && startsWith(answer.heard, frame);
    size_t start = replyStart(frame, answer.heard);
    if (start < answer.heard.size())
        answer.replyMs = arrivalMs(heard, start);
    return answer;
}

// Whether listening can stop: a whole frame other than the echo has come.
bool answerComplete(const std::vector<unsigned char>& frame, const Heard& heard) {
    std::vector<unsigned char> bytes = heardBytes(heard);
    // Bytes that may still grow into the echo are no answer yet.
    if (bytes.size() < frame.size() && std::equal(bytes.begin(), bytes.end(), frame.begin()))
        return false;
    size_t start = replyStart(frame, bytes);
    return std::find(bytes.begin() + static_cast<long>(start), bytes.end(), Slip::END) !=
           bytes.end();
}
}  // namespace

LineAnswer probeAnswer(int fd, const std::vector<unsigned char>& payload) {
    std::vector<unsigned char> frame(maxFrameLength(payload.size()));
    frame.resize(encodeFrame(payload.data(), payload.size(), frame.data()));
    if (tcflush(fd, TCIFLUSH) < 0)
        throw BaseRS485::ErrFatal(std::strerror(errno));
    if (write(fd, frame.data(), frame.size()) < 0)
        throw BaseRS485::ErrFatal(std::strerror(errno));
    if (tcdrain(fd) < 0)
        throw BaseRS485::ErrFatal(std::strerror(errno));
    auto sent = SteadyClock::now();
    Heard heard = listen(fd, sent, sent + std::chrono::milliseconds(lateListenMs),
                         [&frame](const Heard& so) { return answerComplete(frame, so); });
    return judgeAnswer(frame, heard);
}
