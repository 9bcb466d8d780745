// The floor of one exchange: only the system calls that any client of the
// line must make (flush, one write, drain, poll and read up to END), with the
// request frame precomputed and no decoding while the clock runs.
//
// Usage: floor PATH REQUEST_HEX REPLY_HEX. Each line on standard input is a
// number of exchanges; for each, the terminal is opened, that many exchanges
// are timed, the terminal is closed and one line of nanosecond samples is
// printed, -1 standing for an exchange that got no reply within 10 ms. Every
// reply is compared with REPLY_HEX after its clock stops.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {
constexpr unsigned char END = 0xC0;
constexpr size_t replyLimit = 128;
constexpr int replyWindowMs = 10;

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "floor: " << what << '\n';
    std::exit(1);
}

[[noreturn]] void failCall(const char* call) {
    fail(std::string(call) + ": " + std::strerror(errno));
}

std::vector<unsigned char> parseHex(const std::string& text) {
    if (text.size() % 2 != 0 || text.empty())
        fail("not a hex byte string: " + text);
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(text.substr(i, 2), &used, 16);
        } catch (const std::exception&) {
        }
        if (used != 2)
            fail("not a hex byte string: " + text);
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return bytes;
}

// Raw at 115200 bit/s with VMIN = VTIME = 0, as the library sets the line.
int openLine(const char* path) {
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0)
        failCall("open");
    termios settings;
    if (tcgetattr(fd, &settings) < 0)
        failCall("tcgetattr");
    cfmakeraw(&settings);
    cfsetspeed(&settings, B115200);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) < 0)
        failCall("tcsetattr");
    return fd;
}

long long nowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// One exchange; returns the number of reply bytes read, 0 after 10 ms of silence.
size_t exchange(int fd, const std::vector<unsigned char>& request, unsigned char* reply) {
    if (tcflush(fd, TCIFLUSH) < 0)
        failCall("tcflush");
    if (write(fd, request.data(), request.size()) < 0)
        failCall("write");
    if (tcdrain(fd) < 0)
        failCall("tcdrain");
    size_t kept = 0;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        int ready = poll(&waiting, 1, replyWindowMs);
        if (ready == 0)
            return 0;
        if (ready < 0)
            failCall("poll");
        ssize_t got = read(fd, reply + kept, replyLimit - kept);
        if (got < 0)
            failCall("read");
        if (got == 0)
            fail("unexpected end of file");
        const unsigned char* fresh = reply + kept;
        kept += static_cast<size_t>(got);
        if (std::memchr(fresh, END, static_cast<size_t>(got)) != nullptr)
            return kept;
        if (kept == replyLimit)
            fail("reply without END");
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        fail("usage: floor PATH REQUEST_HEX REPLY_HEX");
    const std::vector<unsigned char> request = parseHex(argv[2]);
    const std::vector<unsigned char> expected = parseHex(argv[3]);
    unsigned char reply[replyLimit];
    std::vector<long long> samples;
    long long count = 0;
    while (std::cin >> count) {
        if (count <= 0)
            fail("the number of exchanges must be positive");
        samples.clear();
        int fd = openLine(argv[1]);
        for (long long i = 0; i < count; ++i) {
            long long start = nowNs();
            size_t length = exchange(fd, request, reply);
            long long elapsed = nowNs() - start;
            samples.push_back(length == 0 ? -1 : elapsed);
            if (length == 0)
                continue;
            if (length != expected.size() || std::memcmp(reply, expected.data(), length) != 0)
                fail("unexpected reply");
        }
        close(fd);
        for (size_t i = 0; i < samples.size(); ++i)
            std::printf(i == 0 ? "%lld" : " %lld", samples[i]);
        std::printf("\n");
        std::fflush(stdout);
    }
    if (!std::cin.eof())
        fail("standard input holds something other than a number of exchanges");
    return 0;
}
