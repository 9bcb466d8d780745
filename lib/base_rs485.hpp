// The abstract device object: fixed buffers, counters, stream-reader state,
// the log line of the last exchange, the request kinds built on `transaction`,
// and the three error classes of the device and line layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_ids.hpp"
#include "export.hpp"

class TARVEX_API BaseRS485 {
public:
    class ErrFatal : public std::runtime_error {
    public:
        explicit ErrFatal(const std::string& message) : std::runtime_error(message) {}
    };
    class ErrSignal : public std::runtime_error {
    public:
        explicit ErrSignal(const std::string& message) : std::runtime_error(message) {}
    };
    class ErrDriver : public std::runtime_error {
    public:
        explicit ErrDriver(const std::string& message) : std::runtime_error(message) {}
    };

    // Builds the one-line hexadecimal log of an exchange and stores it in its
    // owner when destroyed, so every way out of a transaction leaves a line.
    class RS485log {
    public:
        RS485log(const unsigned char* request, int length, BaseRS485* owner);
        ~RS485log();
        RS485log(const RS485log&) = delete;
        RS485log& operator=(const RS485log&) = delete;

        void log(const std::string& text);
        void log(const unsigned char* data, int length);
        static void set_logstr(BaseRS485* device, const std::string& text);

    private:
        void putByte(unsigned char byte);
        std::string line;
        BaseRS485* owner;
    };

    static constexpr size_t bufferSize = 128;
    /// Room for the longest stream frame as it travels: 127 decoded bytes,
    /// every one of them escaped, and its END.
    static constexpr size_t streamBufferSize = 2 * (bufferSize - 1) + 1;
    // Largest payloads the request buffer holds.
    static constexpr size_t maxRequestLength = bufferSize;
    static constexpr size_t maxSendDataLength = bufferSize - 2;
    // Result codes of the send requests.
    static constexpr int DONE = 0;
    static constexpr int BUSY = 1;
    static constexpr int NONE = 2;

    BaseRS485();
    BaseRS485(const BaseRS485&) = delete;
    BaseRS485& operator=(const BaseRS485&) = delete;

    virtual int transaction(const unsigned char* request, size_t length, unsigned char* reply,
                            size_t capacity) = 0;
    virtual ~BaseRS485() = 0;
    virtual std::string protocol() = 0;
    virtual int readData(unsigned& tag, unsigned& frameNumber, unsigned short* dst, size_t cap) = 0;
    virtual void resetData();
    /// @brief When streamBuffer is full, drops its oldest bytes up to and
    /// including the first END after its first byte, or all of them when it
    /// holds none.
    ///
    /// readData leaves a full buffer without a frame end as it is and gives 0
    /// on every call, so a reader calls this whenever readData gives 0: line
    /// noise then costs the frames it ran into and no more. The frame number
    /// and the last sequence number are kept. Throws nothing.
    /// @return the number of bytes dropped, 0 when the buffer was not full.
    size_t dropJammedStreamBytes();

    int askByte(unsigned address, AByte command);
    int askWord(unsigned address, AWord command);
    int askLong(unsigned address, ALong command);
    std::vector<unsigned char> askData(unsigned address, AData command);
    std::vector<unsigned char> askRaw(const std::vector<unsigned char>& request);
    int sendSimpleCommand(unsigned address, SComm command);
    int sendByteCommand(unsigned address, SByte command, char argument);
    int sendWordCommand(unsigned address, SWord command, short argument);
    int sendData(unsigned address, SData length, const std::vector<unsigned char>& data);

    unsigned char requestBuffer[bufferSize];
    unsigned char replyBuffer[bufferSize];
    unsigned char streamBuffer[streamBufferSize];
    uint32_t transactionCount;
    uint32_t errorCount;
    // Data replies discarded as late answers to other requests.
    uint32_t strayCount;
    uint32_t frameNumber;
    uint32_t lastSequence;
    size_t streamFill;
    // Decoded length of the last frame the stream reader took, a damaged one
    // included, so a caller can tell why it was dropped: under 3 bytes it was
    // too short to be a frame, else its check byte was wrong.
    size_t lastFrameLength;
    std::string logstr;

    // Runs when a wait or write of an exchange is cut short by a signal
    // (EINTR). It returns to go on with the rest of the same wait, or throws
    // to end the exchange with its exception; the next exchange then lets the
    // line fall quiet first. Without one, the exchange ends in ErrFatal with
    // the system's text, as any failed call does.
    std::function<void()> onInterrupt;

protected:
    // Takes the next stream frame out of streamBuffer (after the terminal's
    // bytes were read into it): the part of readData that needs no line.
    int takeStreamFrame(unsigned& tag, unsigned& frameNumberOut, unsigned short* dst, size_t cap);

    // Refuses a request payload that the request buffer cannot hold.
    static void checkRequestLength(size_t length);

private:
    int exchange(size_t length);
    // Puts the address and command id in front of the payload and exchanges.
    int exchangeHeader(unsigned address, unsigned char command, size_t length);
    // Asks with a bare address and command; accepts only `length` data bytes.
    void askValue(unsigned address, unsigned char command, int length);
    int sendResult(int result);
    std::vector<unsigned char> dataResult(int result);
};
