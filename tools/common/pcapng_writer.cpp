// The pcapng block layout, written little-endian whatever the host is, with
// the byte-order magic saying so.
#include "pcapng_writer.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {
constexpr uint32_t sectionHeaderBlock = 0x0A0D0D0A;
constexpr uint32_t interfaceDescriptionBlock = 1;
constexpr uint32_t enhancedPacketBlock = 6;
constexpr uint32_t byteOrderMagic = 0x1A2B3C4D;

constexpr uint16_t optionEnd = 0;
constexpr uint16_t optionInterfaceName = 2;
constexpr uint16_t optionInterfaceSpeed = 8;
constexpr uint16_t optionPacketFlags = 2;
// Direction bits of the packet flags.
constexpr uint32_t flagInbound = 1;
constexpr uint32_t flagOutbound = 2;

// Little-endian fields, one byte at a time.
void put(std::vector<unsigned char>& out, uint64_t value, size_t count) {
    for (size_t i = 0; i < count; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Raw bytes, then zeros up to the next multiple of four.
void putPadded(std::vector<unsigned char>& out, const unsigned char* data, size_t length) {
    out.insert(out.end(), data, data + length);
    out.resize((out.size() + 3) / 4 * 4, 0);
}

void putOption(std::vector<unsigned char>& out, uint16_t code, const void* data, size_t length) {
    put(out, code, 2);
    put(out, length, 2);
    putPadded(out, static_cast<const unsigned char*>(data), length);
}

void putOptionValue(std::vector<unsigned char>& out, uint16_t code, uint64_t value, size_t size) {
    std::vector<unsigned char> bytes;
    put(bytes, value, size);
    putOption(out, code, bytes.data(), bytes.size());
}

void putOptionsEnd(std::vector<unsigned char>& out) {
    put(out, optionEnd, 2);
    put(out, 0, 2);
}

// Appends a block of `type` around `body`, with its total length at both ends.
void putBlock(std::vector<unsigned char>& out, uint32_t type,
              const std::vector<unsigned char>& body) {
    uint32_t total = static_cast<uint32_t>(body.size() + 12);
    put(out, type, 4);
    put(out, total, 4);
    out.insert(out.end(), body.begin(), body.end());
    put(out, total, 4);
}
}  // namespace

std::vector<unsigned char> pcapngHeader(const std::string& interfaceName, uint64_t bitRate) {
    // Version 1.0; the section's length is not known in advance.
    std::vector<unsigned char> section;
    put(section, byteOrderMagic, 4);
    put(section, 1, 2);
    put(section, 0, 2);
    put(section, ~uint64_t{0}, 8);
    // No snapshot limit: every frame is kept whole.
    std::vector<unsigned char> interface;
    put(interface, busLinkType, 2);
    put(interface, 0, 2);
    put(interface, 0, 4);
    putOption(interface, optionInterfaceName, interfaceName.data(), interfaceName.size());
    if (bitRate != 0)
        putOptionValue(interface, optionInterfaceSpeed, bitRate, 8);
    putOptionsEnd(interface);
    std::vector<unsigned char> out;
    putBlock(out, sectionHeaderBlock, section);
    putBlock(out, interfaceDescriptionBlock, interface);
    return out;
}

std::vector<unsigned char> pcapngPacket(const unsigned char* bytes, size_t length,
                                        uint64_t microseconds, FrameDirection direction) {
    // Interface 0, at its default time resolution, the microsecond.
    std::vector<unsigned char> body;
    put(body, 0, 4);
    put(body, microseconds >> 32, 4);
    put(body, microseconds & 0xFFFFFFFF, 4);
    put(body, length, 4);
    put(body, length, 4);
    putPadded(body, bytes, length);
    if (direction != FrameDirection::Unknown) {
        putOptionValue(body, optionPacketFlags,
                       direction == FrameDirection::FromMaster ? flagOutbound : flagInbound, 4);
        putOptionsEnd(body);
    }
    std::vector<unsigned char> out;
    putBlock(out, enhancedPacketBlock, body);
    return out;
}

PcapngWriter::PcapngWriter(const std::string& path, const std::string& interfaceName,
                           uint64_t bitRate)
    : path(path), file(std::fopen(path.c_str(), "wb")) {
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    try {
        write(pcapngHeader(interfaceName, bitRate));
        flush();
    } catch (...) {
        std::fclose(file);
        throw;
    }
}

PcapngWriter::~PcapngWriter() {
    std::fclose(file);
}

void PcapngWriter::packet(const unsigned char* bytes, size_t length, uint64_t microseconds,
                          FrameDirection direction) {
    write(pcapngPacket(bytes, length, microseconds, direction));
}

void PcapngWriter::flush() {
    if (std::fflush(file) != 0)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

void PcapngWriter::write(const std::vector<unsigned char>& block) {
    // A file with holes would mislead its reader, so a failed write is an error.
    if (std::fwrite(block.data(), 1, block.size(), file) != block.size())
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

uint64_t wallClockMicroseconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}
