/// @file
/// The abstract device object: fixed buffers, counters, stream-reader state,
/// the log line of the last exchange, the request kinds built on `transaction`,
/// and the three error classes of the device and line layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_ids.hpp"
#include "exchange_record.hpp"
#include "export.hpp"

/// A device bus behind one port: the nine request kinds, each one exchange,
/// over the `transaction` of a line layer (RS485TTYImpl for a serial
/// terminal). One object per port; not for use by two threads at once.
class TARVEX_API BaseRS485 {
public:
    /// A system call on the port failed, the speed was refused, or the object
    /// was used where it may not be; the message is the system's text or says
    /// which.
    class ErrFatal : public std::runtime_error {
    public:
        /// An error with `message` as its what().
        explicit ErrFatal(const std::string& message) : std::runtime_error(message) {}
    };
    /// The device answered with a signal or a data length the request does
    /// not accept, or did not answer; the message is the signal's
    /// abbreviation ("DSC", "ACN", "EER", ...).
    class ErrSignal : public std::runtime_error {
    public:
        /// An error with `message` as its what().
        explicit ErrSignal(const std::string& message) : std::runtime_error(message) {}
    };
    /// Never thrown by this library; it exists for callers that name it.
    class ErrDriver : public std::runtime_error {
    public:
        /// An error with `message` as its what().
        explicit ErrDriver(const std::string& message) : std::runtime_error(message) {}
    };

    /// Builds the one-line hexadecimal log of an exchange and stores it in its
    /// owner's logstr when destroyed, so every way out of a transaction leaves a
    /// line: `-> 05 10 <- 33 44 `. For line layers; never throws but for
    /// std::bad_alloc.
    class RS485log {
    public:
        /// Starts the line with the request's bytes, in the string that held
        /// the owner's previous line, so that its room is reused.
        RS485log(const unsigned char* request, int length, BaseRS485* owner);
        /// Hands the line to the owner's logstr.
        ~RS485log();
        RS485log(const RS485log&) = delete;
        RS485log& operator=(const RS485log&) = delete;

        /// Appends `text` and a blank.
        void log(const std::string& text);
        /// Appends `length` bytes as hex, each followed by a blank.
        void log(const unsigned char* data, int length);
        /// Sets the log line of `device` to `text`.
        static void set_logstr(BaseRS485* device, const std::string& text);

    private:
        void putByte(unsigned char byte);
        std::string line;
        BaseRS485* owner;
    };

    /// Size of the request and reply buffers.
    static constexpr size_t bufferSize = 128;
    /// Room for the longest stream frame as it travels: 127 decoded bytes,
    /// every one of them escaped, and its END.
    static constexpr size_t streamBufferSize = 2 * (bufferSize - 1) + 1;
    /// Longest request payload, for askRaw and transaction.
    static constexpr size_t maxRequestLength = bufferSize;
    /// Most data bytes of sendData (the address and length bytes come first).
    static constexpr size_t maxSendDataLength = bufferSize - 2;
    /// Most data bytes askData and askRaw take from a reply.
    static constexpr size_t maxDataReplyLength = 31;
    /// A send request was carried out: the device answered ACK or ACY.
    static constexpr int DONE = 0;
    /// A send request cannot be executed now: the device answered ACW.
    static constexpr int BUSY = 1;
    /// Never returned; it exists for callers that name it.
    static constexpr int NONE = 2;

    /// Counters at 0, the stream reader empty.
    BaseRS485();
    BaseRS485(const BaseRS485&) = delete;
    BaseRS485& operator=(const BaseRS485&) = delete;

    /// One exchange: sends the `length` payload bytes at `request` framed and
    /// collects the reply. Returns the number of data bytes of a data reply
    /// (at most `capacity` of them copied to `reply`) or a signal code of
    /// SignalCode (DSC for silence, EER for a broken reply), and leaves the
    /// exchange's log in logstr.
    /// @throws std::invalid_argument a payload over maxRequestLength bytes,
    ///         before anything is sent.
    /// @throws ErrFatal a failed system call (the system's text), a frame the
    ///         line does not take within its bound ("request not sent within
    ///         ... ms ..."), the line's end ("Unexpected end of file"), or use
    ///         from another process or from inside another exchange.
    virtual int transaction(const unsigned char* request, size_t length, unsigned char* reply,
                            size_t capacity) = 0;
    /// Releases the port as the line layer says.
    virtual ~BaseRS485() = 0;
    /// The name of the line layer, such as "SLIP/TTY".
    virtual std::string protocol() = 0;
    /// Takes the next frame of the device's data stream that has arrived,
    /// without waiting and without sending. Returns 0 when no whole frame is
    /// there, EER for a damaged frame (dropped), else the number of 16-bit
    /// words, with the frame's `tag`, its running `frameNumber` (counted on
    /// from the two sequence bits) and at most `cap` bytes of words at `dst`.
    /// @throws ErrFatal the line is gone (the system's text, such as
    ///         "Input/output error", or "Unexpected end of file"), a failed
    ///         system call, or use from another process than the one that
    ///         opened the port.
    virtual int readData(unsigned& tag, unsigned& frameNumber, unsigned short* dst, size_t cap) = 0;
    /// Forgets the stream: frame number, sequence and buffered bytes. Never
    /// throws.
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

    /// @name Requests
    /// Each is one exchange of `address` and `command` (their low 8 bits)
    /// and what follows them. Besides the ErrSignal named, each throws what
    /// transaction throws.
    /// @{

    /// Asks for one data byte: 0 to 255.
    /// @throws ErrSignal any reply but 1 data byte (DSC when silent).
    int askByte(unsigned address, AByte command);
    /// Asks for a 16-bit value, data low byte first: 0 to 65535.
    /// @throws ErrSignal any reply but 2 data bytes.
    int askWord(unsigned address, AWord command);
    /// Asks for a signed 24-bit value, low byte first: -8388608 to 8388607.
    /// @throws ErrSignal any reply but 3 data bytes.
    int askLong(unsigned address, ALong command);
    /// Asks for 0 to 31 data bytes; NOD (data not ready) gives none.
    /// @throws ErrSignal another signal, or more than 31 bytes (EER).
    std::vector<unsigned char> askData(unsigned address, AData command);
    /// Sends `request` as it is (address, command, arguments) and returns the
    /// 0 to 31 data bytes of the reply.
    /// @throws std::invalid_argument a request over maxRequestLength bytes.
    /// @throws ErrSignal any signal (NOD included), or more than 31 bytes (EER).
    std::vector<unsigned char> askRaw(const std::vector<unsigned char>& request);
    /// Sends a command without argument: DONE or BUSY.
    /// @throws ErrSignal any answer but ACK, ACY or ACW.
    int sendSimpleCommand(unsigned address, SComm command);
    /// Sends a command with a one-byte argument: DONE or BUSY.
    /// @throws ErrSignal any answer but ACK, ACY or ACW.
    int sendByteCommand(unsigned address, SByte command, char argument);
    /// Sends a command with a 16-bit argument, low byte first: DONE or BUSY.
    /// @throws ErrSignal any answer but ACK, ACY or ACW.
    int sendWordCommand(unsigned address, SWord command, short argument);
    /// Sends the first `length` bytes of `data` as address, length, bytes (a
    /// data request has no command id): DONE or BUSY.
    /// @throws std::invalid_argument `data` over maxSendDataLength bytes, or a
    ///         `length` (read as a signed byte) outside 0 to data.size().
    /// @throws ErrSignal any answer but ACK, ACY or ACW.
    int sendData(unsigned address, SData length, const std::vector<unsigned char>& data);
    /// @}

    /// The payload of the request being sent.
    unsigned char requestBuffer[bufferSize];
    /// The data of the last data reply.
    unsigned char replyBuffer[bufferSize];
    /// Stream bytes read but not yet handed out by readData.
    unsigned char streamBuffer[streamBufferSize];
    /// Requests sent.
    uint32_t transactionCount;
    /// Exchanges that ended in DSC, EER or COL made by the line layer.
    uint32_t errorCount;
    /// Data replies discarded as late answers to other requests.
    uint32_t strayCount;
    /// Running number of the last stream frame.
    uint32_t frameNumber;
    /// Sequence bits of the last stream frame.
    uint32_t lastSequence;
    /// How many bytes streamBuffer holds.
    size_t streamFill;
    /// Decoded length of the last frame the stream reader took, a damaged one
    /// included, so a caller can tell why it was dropped: under 3 bytes it was
    /// too short to be a frame, else its check byte was wrong.
    size_t lastFrameLength;
    /// The log of the last exchange: `-> ` the request's bytes, `<- ` the
    /// reply's, in hex.
    std::string logstr;
    /// The same exchange as values, for programs: a program reads this, never
    /// the log line's text.
    ExchangeRecord lastExchange;

    /// Runs when a wait or write of an exchange is cut short by a signal
    /// (EINTR). It returns to go on with the rest of the same wait, or throws
    /// to end the exchange with its exception; the next exchange then lets the
    /// line fall quiet first. Without one, the exchange ends in ErrFatal with
    /// the system's text, as any failed call does.
    std::function<void()> onInterrupt;

protected:
    /// Takes the next stream frame out of streamBuffer (after the terminal's
    /// bytes were read into it): the part of readData that needs no line.
    /// Never throws.
    int takeStreamFrame(unsigned& tag, unsigned& frameNumberOut, unsigned short* dst, size_t cap);

    /// Refuses a request payload that the request buffer cannot hold.
    /// @throws std::invalid_argument `length` over maxRequestLength.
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
