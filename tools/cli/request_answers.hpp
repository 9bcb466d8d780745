// The request kinds a user can name on the command line, run on a bus, with
// their answers in text and JSON form. Shared by ask, scan and doctor.
#pragma once

#include <map>
#include <string>

#include "bus.hpp"
#include "json_document.hpp"

enum class RequestKind { Byte, Word, Long, Data, Simple };

// The kinds that ask for a value, and those plus the simple command.
extern const std::map<std::string, RequestKind> askKinds;
extern const std::map<std::string, RequestKind> probeKinds;

std::string kindName(RequestKind kind);

// The library operation the kind runs, such as "askByte".
std::string operationName(RequestKind kind);

struct Answer {
    Json value;  // a number, hex text for data, or "DONE"/"BUSY"
    std::string text;
    // The signal that answered an askData, which takes NOD for no data.
    std::string signal;
};

// The JSON key of an answer of `kind`: "data" for data, else "value".
std::string answerKey(RequestKind kind);

// One request of `kind`; throws what the library throws.
Answer runRequest(Bus& bus, RequestKind kind, unsigned address, int command);

// "DONE" or "BUSY" for a send result.
std::string sendResultName(int result);
