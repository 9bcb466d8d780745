// Stream frames sent without any request: a tag, a 2-bit sequence number
// that advances with every frame, and a counting run of words.
#pragma once

#include "device_table.hpp"

struct StreamOptions {
    unsigned tag = 1;
    unsigned wordsPerFrame = 4;
    double framesPerSecond = 100;
    unsigned count = 0;  // 0: without end
    int startMs = 0;
    unsigned loseEvery = 0;      // every Nth frame is skipped, its sequence number used up
    unsigned damageEvery = 0;    // every Nth frame has a wrong check byte
    unsigned endFirstEvery = 0;  // every Nth frame starts with an END
};

struct StreamFrame {
    unsigned frame;  // running number from 0
    unsigned tag;
    unsigned sequence;
    const char* fault;  // nullptr, "lost", "damaged" or "endFirst"
    Bytes bytes;        // empty for a lost frame
};

class StreamSender {
public:
    explicit StreamSender(const StreamOptions& options) : options(options) {}

    bool finished() const { return options.count != 0 && sent >= options.count; }
    // When the next frame is due, in seconds after the stream's start.
    double nextDueSeconds() const {
        return options.startMs / 1000.0 + sent / options.framesPerSecond;
    }
    StreamFrame next();

private:
    StreamOptions options;
    unsigned sent = 0;
};
