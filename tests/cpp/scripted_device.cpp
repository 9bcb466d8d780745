// The scripted device thread.
#include "scripted_device.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace {
constexpr unsigned char END = 0xC0;
// Long enough for a loaded machine, short enough that a broken library
// fails the test instead of hanging it.
constexpr int requestDeadlineMs = 5000;
}  // namespace

ScriptedDevice::ScriptedDevice(int master, std::vector<Piece> reply, After after)
    : master(master), reply(std::move(reply)), after(after), thread(&ScriptedDevice::run, this) {}

ScriptedDevice::~ScriptedDevice() {
    stop();
    if (thread.joinable())
        thread.join();
}

const Bytes& ScriptedDevice::request() {
    if (thread.joinable())
        thread.join();
    return frame;
}

void ScriptedDevice::readRequest() {
    // Whole reads, so the answer starts as soon as the frame is in.
    unsigned char chunk[512];
    while (frame.empty() || frame.back() != END) {
        pollfd waiting{master, POLLIN, 0};
        ssize_t got = 0;
        if (poll(&waiting, 1, requestDeadlineMs) != 1 ||
            (got = read(master, chunk, sizeof chunk)) <= 0) {
            ADD_FAILURE() << "no request frame reached the device";
            return;
        }
        frame.insert(frame.end(), chunk, chunk + got);
    }
}

void ScriptedDevice::run() {
    // Signals such as the alarm timer's are meant for the library's thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    readRequest();
    for (const Piece& piece : reply) {
        if (stopped)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(piece.delayMs));
        EXPECT_EQ(write(master, piece.bytes.data(), piece.bytes.size()),
                  static_cast<ssize_t>(piece.bytes.size()));
    }
    if (after == After::HangUp)
        close(master);
    done = true;
}
