// The trace: one line per exchange, abandoned reply or stream frame, as JSON
// for programs or as text for people, flushed at once so readers see it.
#pragma once

#include <cstdio>
#include <string>

#include "device_table.hpp"
#include "request_dispatch.hpp"

enum class TraceFormat { Json, Text };

struct PlayedExchange {
    unsigned number;
    const Bytes& request;
    const Dispatch& dispatch;
    const Fault& fault;
    bool randomFault;
    const Bytes& reply;  // every byte that the played reply writes, in order
    const Bytes& echo;   // the request as the line hands it back; empty without echo
};

struct StreamRecord {
    unsigned frame;
    unsigned tag;
    unsigned sequence;
    const char* fault;  // nullptr, "lost", "damaged" or "endFirst"
    const Bytes& bytes;
};

class TraceWriter {
public:
    // "-" writes to standard output, behind the ready line.
    TraceWriter(const std::string& path, TraceFormat format);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void exchange(const PlayedExchange& record);
    // A reply cut short by the next request; `unsent` never reached the line.
    void abandoned(unsigned number, const Bytes& unsent);
    void stream(const StreamRecord& record);
    // A stream frame the full line did not take; `unsent` never reached it.
    void streamCut(unsigned frame, const Bytes& unsent);

private:
    // Bytes of a planned write that never reached the line.
    struct CutShort {
        const char* event;
        const char* numberKey;
        unsigned number;
        std::string text;
    };
    void cutShort(const CutShort& what, const Bytes& unsent);
    void line(const std::string& text);
    FILE* file;
    bool owned;
    TraceFormat format;
};
