// Heap allocations of one request of each kind against a device on a
// terminal, each one attributed by its call stack: the returned byte vector
// (askData, askRaw), the exchange log text, or anything else, which the
// design does not allow.
//
// Usage: allocations PATH. The device must answer like the simulator's
// built-in device 5. Prints one line per request kind.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "exchange.hpp"

namespace {
constexpr int maxFrames = 32;
constexpr size_t maxRecords = 256;
// Enough calls that a stray allocation every few calls still shows.
constexpr int callsPerKind = 10;

struct Allocation {
    void* frames[maxFrames];
    int depth;
};

Allocation allocations[maxRecords];
size_t allocationCount = 0;
bool counting = false;

void noteAllocation() {
    if (!counting)
        return;
    // backtrace() itself does not use operator new, so this cannot recurse.
    if (allocationCount < maxRecords) {
        Allocation& record = allocations[allocationCount];
        record.depth = backtrace(record.frames, maxFrames);
    }
    ++allocationCount;
}

std::string functionName(void* address) {
    Dl_info info;
    if (dladdr(address, &info) == 0 || info.dli_sname == nullptr)
        return "";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
    return status == 0 ? name.get() : info.dli_sname;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

enum class Owner { ResultVector, LogText, Other };

// The innermost frame in the library decides whose allocation it is.
Owner ownerOf(const Allocation& record, std::string& where) {
    for (int i = 0; i < record.depth; ++i) {
        std::string name = functionName(record.frames[i]);
        if (!startsWith(name, "BaseRS485::") && !startsWith(name, "RS485TTYImpl::"))
            continue;
        where = name;
        if (startsWith(name, "BaseRS485::RS485log::"))
            return Owner::LogText;
        if (startsWith(name, "BaseRS485::dataResult") || startsWith(name, "BaseRS485::askData") ||
            startsWith(name, "BaseRS485::askRaw"))
            return Owner::ResultVector;
        return Owner::Other;
    }
    where = "outside the library";
    return Owner::Other;
}

struct Kind {
    const char* name;
    std::function<void(BaseRS485&)> request;
};

void measure(BaseRS485& device, const Kind& kind) {
    // Warm-up: the log line reaches its steady size and the terminal is settled.
    for (int i = 0; i < 3; ++i)
        kind.request(device);
    allocationCount = 0;
    counting = true;
    for (int i = 0; i < callsPerKind; ++i)
        kind.request(device);
    counting = false;

    size_t counts[3] = {0, 0, 0};
    std::string otherPlaces;
    for (size_t i = 0; i < allocationCount && i < maxRecords; ++i) {
        std::string where;
        Owner owner = ownerOf(allocations[i], where);
        ++counts[static_cast<int>(owner)];
        if (owner == Owner::Other && otherPlaces.find(where) == std::string::npos)
            otherPlaces += " " + where;
    }
    std::printf("%-18s %9.1f %15.1f %9.1f %6.1f%s\n", kind.name,
                static_cast<double>(allocationCount) / callsPerKind,
                static_cast<double>(counts[0]) / callsPerKind,
                static_cast<double>(counts[1]) / callsPerKind,
                static_cast<double>(counts[2]) / callsPerKind, otherPlaces.c_str());
}
}  // namespace

void* operator new(std::size_t size) {
    noteAllocation();
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: allocations PATH\n");
        return 2;
    }
    // The first backtrace loads the unwinder; keep that out of the counts.
    void* scratch[1];
    backtrace(scratch, 1);

    const std::vector<unsigned char> rawRequest{0x05, 0x13};
    const std::vector<unsigned char> sendBytes{0x01, 0x02, 0x03};
    const Kind kinds[] = {
        {"askByte", [](BaseRS485& d) { d.askByte(5, AByte(0x11)); }},
        {"askWord", [](BaseRS485& d) { d.askWord(5, AWord(0x10)); }},
        {"askLong", [](BaseRS485& d) { d.askLong(5, ALong(0x12)); }},
        {"askData", [](BaseRS485& d) { d.askData(5, AData(0x13)); }},
        {"askRaw", [&](BaseRS485& d) { d.askRaw(rawRequest); }},
        {"sendSimpleCommand", [](BaseRS485& d) { d.sendSimpleCommand(5, SComm(0x20)); }},
        {"sendByteCommand", [](BaseRS485& d) { d.sendByteCommand(5, SByte(0x20), 1); }},
        {"sendWordCommand", [](BaseRS485& d) { d.sendWordCommand(5, SWord(0x20), 0x102); }},
        {"sendData", [&](BaseRS485& d) { d.sendData(5, SData(3), sendBytes); }},
    };
    try {
        std::unique_ptr<BaseRS485> device = openRS485(argv[1], 115);
        std::printf("%-18s %9s %15s %9s %6s\n", "request", "per call", "returned vector",
                    "log text", "other");
        for (const Kind& kind : kinds)
            measure(*device, kind);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "allocations: %s\n", error.what());
        return 1;
    }
    return 0;
}
