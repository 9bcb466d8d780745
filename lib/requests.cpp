// The nine request kinds: their payloads, the results each accepts and the
// values assembled from the reply.
#include <algorithm>
#include <string>

#include "base_rs485.hpp"
#include "send_answers.hpp"
#include "signal_table.hpp"

namespace {
unsigned char low8(unsigned value) {
    return static_cast<unsigned char>(value & 0xFF);
}

[[noreturn]] void refuse(int result) {
    throw BaseRS485::ErrSignal(Signal::abbrev(result));
}
}  // namespace

// Sends the first length bytes of requestBuffer and leaves the reply in replyBuffer. Both buffers
// are shared by every request, so a reply must be read before the next exchange.
int BaseRS485::exchange(size_t length) {
    return transaction(requestBuffer, length, replyBuffer, bufferSize);
}

// Fills only bytes 0 and 1. Arguments must already stand from byte 2 on, and length counts the two
// header bytes as well.
int BaseRS485::exchangeHeader(unsigned address, unsigned char command, size_t length) {
    requestBuffer[0] = low8(address);
    requestBuffer[1] = command;
    return exchange(length);
}

// The result is either a data length or a signal code. The lowest code is 0x83, so no signal can
// pass for the 1 to 3 bytes asked for here.
void BaseRS485::askValue(unsigned address, unsigned char command, int length) {
    int result = exchangeHeader(address, command, 2);
    // A length that is no table code, say 2 where 1 was asked for, is thrown as EER.
    if (result != length)
        refuse(result);
}

// ACW comes back as BUSY and not as an exception, so the caller has to look at the returned value.
int BaseRS485::sendResult(int result) {
    int outcome = sendOutcome(result);
    if (outcome < 0)
        refuse(result);
    return outcome;
}

std::vector<unsigned char> BaseRS485::dataResult(int result) {
    // Checked before the copy, because result becomes the number of bytes read from replyBuffer.
    // Zero passes and gives an empty vector.
    if (result < 0 || result > static_cast<int>(maxDataReplyLength))
        refuse(result);
    return std::vector<unsigned char>(replyBuffer, replyBuffer + result);
}

int BaseRS485::askByte(unsigned address, AByte command) {
    askValue(address, command.wireByte(), 1);
    return replyBuffer[0];
}

int BaseRS485::askWord(unsigned address, AWord command) {
    askValue(address, command.wireByte(), 2);
    // Low byte first and unsigned: 34 12 gives 0x1234, or 4660.
    return replyBuffer[0] | replyBuffer[1] << 8;
}

int BaseRS485::askLong(unsigned address, ALong command) {
    askValue(address, command.wireByte(), 3);
    int value = replyBuffer[0] | replyBuffer[1] << 8 | replyBuffer[2] << 16;
    // Extends the sign of a 24-bit two's complement number: FF FF FF is 16777215, less 16777216
    // gives -1.
    return value < (1 << 23) ? value : value - (1 << 24);
}

std::vector<unsigned char> BaseRS485::askData(unsigned address, AData command) {
    int result = exchangeHeader(address, command.wireByte(), 2);
    if (result == SignalCode::NOD)
        return {};
    return dataResult(result);
}

std::vector<unsigned char> BaseRS485::askRaw(const std::vector<unsigned char>& request) {
    checkRequestLength(request.size());
    // The length check comes first because this copy has no bound of its own.
    std::copy(request.begin(), request.end(), requestBuffer);
    return dataResult(exchange(request.size()));
}

int BaseRS485::sendSimpleCommand(unsigned address, SComm command) {
    return sendResult(exchangeHeader(address, command.wireByte(), 2));
}

int BaseRS485::sendByteCommand(unsigned address, SByte command, char argument) {
    requestBuffer[2] = static_cast<unsigned char>(argument);
    return sendResult(exchangeHeader(address, command.wireByte(), 3));
}

int BaseRS485::sendWordCommand(unsigned address, SWord command, short argument) {
    // Made unsigned so that the shift brings down plain bits: -2 becomes 0xFFFE and goes out as FE
    // FF.
    auto bits = static_cast<unsigned short>(argument);
    requestBuffer[2] = static_cast<unsigned char>(bits & 0xFF);
    requestBuffer[3] = static_cast<unsigned char>(bits >> 8);
    return sendResult(exchangeHeader(address, command.wireByte(), 4));
}

int BaseRS485::sendData(unsigned address, SData length, const std::vector<unsigned char>& data) {
    // The count is the length byte read as a signed number.
    int count = static_cast<signed char>(length.wireByte());
    if (data.size() > maxSendDataLength)
        throw std::invalid_argument("Send data of " + std::to_string(data.size()) +
                                    " bytes is longer than the " +
                                    std::to_string(maxSendDataLength) + "-byte limit");
    if (count < 0 || static_cast<size_t>(count) > data.size())
        throw std::invalid_argument("Send data length " + std::to_string(count) +
                                    " is outside 0 to " + std::to_string(data.size()) +
                                    ", the number of bytes given");
    std::copy(data.begin(), data.begin() + count, requestBuffer + 2);
    // The length byte takes the command's place in the header, so a count of 3 makes a 5-byte
    // request.
    return sendResult(exchangeHeader(address, length.wireByte(), static_cast<size_t>(count) + 2));
}
