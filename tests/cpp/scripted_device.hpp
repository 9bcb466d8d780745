// A device played by a thread on the pty master: it takes one request frame
// off the line, then answers with scripted pieces after scripted delays.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "pty_fixture.hpp"

struct Piece {
    int delayMs;
    Bytes bytes;
};

class ScriptedDevice {
public:
    enum class After { StayOpen, HangUp };

    ScriptedDevice(int master, std::vector<Piece> reply, After after = After::StayOpen);
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // Waits for the script to end; the request frame as it came off the line.
    const Bytes& request();
    // Cuts the script short, for devices that would send for a long time.
    void stop() { stopped = true; }
    bool finished() const { return done; }

private:
    void run();
    void readRequest();

    int master;
    std::vector<Piece> reply;
    After after;
    Bytes frame;
    std::atomic<bool> stopped{false};
    std::atomic<bool> done{false};
    std::thread thread;
};
