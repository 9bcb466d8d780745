/// @file
/// The serial-terminal device object and the factory that opens the file.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base_rs485.hpp"
#include "export.hpp"
#include "line_rate.hpp"
#include "open_options.hpp"

/// Longest silence, in milliseconds, before a reply or between its pieces.
constexpr int replyWindowMs = 10;

/// After an exchange that did not take its whole reply, the next one first
/// waits for a reply window without a byte, but never longer than this: a
/// line that keeps talking then gets its request all the same.
constexpr int quietBoundMs = 100;

/// Line settings are compared with the object's own at most this often, in
/// milliseconds of exchanges, besides after every failed exchange: a change
/// by another program that breaks no exchange is put back all the same.
constexpr int settingsCheckMs = 100;

/// Sending a frame may take its wire time and this much more; beyond that the
/// line does not drain (a stopped device, flow control never released).
constexpr int sendMarginMs = 100;

/// Terminal speed selected by a rate in kbit/s, or B0 when it is refused: 58
/// to 172 select B115200, 173 to 288 B230400, 404 to 518 B460800, 864 to 979
/// B921600. Never throws.
TARVEX_API speed_t terminalSpeed(int kbitPerSecond);

/// The bit rate of a terminal speed that terminalSpeed() selects, in bit/s;
/// any speed other than B115200, B230400 or B460800 gives 921600. Never
/// throws.
TARVEX_API unsigned bitsPerSecond(speed_t speed);

/// The time `bytes` bytes take on the line at `bitRate` bit/s (not 0) with
/// `bitsPerCharacter` bits for each, rounded up to whole microseconds. Never
/// throws.
TARVEX_API std::chrono::microseconds wireTime(size_t bytes, unsigned bitRate,
                                              unsigned bitsPerCharacter);

/// The bound on sending a frame of `frameLength` bytes at `bitRate` bit/s
/// with `bitsPerCharacter` bits on the wire for each byte, in milliseconds:
/// its wire time rounded up, plus sendMarginMs. Never throws.
TARVEX_API int sendBoundMs(size_t frameLength, unsigned bitRate, unsigned bitsPerCharacter);

// The line's state and the header rules, kept in the library.
struct LineRules;

/// The device object of a serial terminal: raw mode, 8 data bits, no parity,
/// at the speed given. It belongs to the process that opened it; in a forked
/// child every request throws ErrFatal. Made by openRS485 or RS485ImplFactory.
/// Its descriptor is in blocking mode whenever none of its calls runs.
class TARVEX_API RS485TTYImpl : public BaseRS485 {
public:
    /// Takes over the open terminal `fd` (its lock already taken), saves its
    /// settings and switches it to raw mode at `speed` kbit/s.
    /// @throws ErrFatal "Unsupported exchange rate" for a speed terminalSpeed
    ///         refuses, or the system's text when a terminal call fails; `fd`
    ///         is closed then.
    RS485TTYImpl(int fd, int speed, const OpenOptions& options = {});
    /// Restores the terminal's settings (in the process that opened it) and
    /// closes it, which frees the port's lock.
    ~RS485TTYImpl() override;

    /// BaseRS485::transaction over the terminal, keeping lastExchange. Before
    /// the request, bytes found waiting are judged: a stream's frames are
    /// dropped at no cost, while what may be a late reply of this object (and
    /// any exchange after a failure, and a new object's first) first lets the
    /// line fall quiet (at most quietBoundMs). A reply must begin within
    /// replyWindowMs and pause no longer between its pieces. A data reply
    /// that is not this request's, by the header rules of the ReplyHeader
    /// mode chosen at open, is discarded, counted in strayCount and shown in
    /// the log line ("stray reply 05 11 2a ;"), and the wait goes on. Line
    /// settings that another program changed are put back after a failed
    /// exchange and at most settingsCheckMs after the last look, and the log
    /// line or the ErrFatal text says so.
    /// @throws std::invalid_argument, ErrFatal as BaseRS485::transaction.
    int transaction(const unsigned char* request, size_t length, unsigned char* reply,
                    size_t capacity) override;
    /// "SLIP/TTY".
    std::string protocol() override;
    /// BaseRS485::readData from what the terminal has received; never waits.
    /// @throws ErrFatal as BaseRS485::readData.
    int readData(unsigned& tag, unsigned& frameNumber, unsigned short* dst, size_t cap) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Exchange;

    [[noreturn]] void failConstruction(const std::string& message);
    // Refuses use from a process other than the one that opened the port,
    // and a call made from inside another (by the interrupt hook).
    void checkUse() const;
    // EINTR: the hook decides, or the exchange fails.
    void interrupted();
    // poll for `events` for at most `timeoutMs`, going on after interruptions
    // that the hook lets pass; the poll result.
    int waitFor(short events, int timeoutMs);
    // The same, going on until `until` after an interruption.
    int waitUntil(short events, int timeoutMs, Clock::time_point until);

    // The steps of one exchange, in their order.
    void checkSettingsOnClock(Exchange& exchange);
    void settleLine();
    void takeWaitingBytes();
    void letLineFallQuiet();
    void hearBytes(const unsigned char* bytes, size_t count);
    void sendFrame(const unsigned char* frame, size_t length);
    void writeFrame(const unsigned char* frame, size_t length, int boundMs,
                    Clock::time_point deadline);
    void drainFrame(int boundMs, Clock::time_point deadline);
    [[noreturn]] void abandonSend(bool partlyOut, int boundMs, std::exception_ptr raised);
    int collectReply(Exchange& exchange);
    int replyNotBegun(Exchange& exchange);
    // How the wait for a frame of the reply ended.
    enum class Wait { frame, silence, fault };
    Wait readFrame(Exchange& exchange);
    int takeReply(Exchange& exchange, const unsigned char* header, size_t dataLength,
                  Clock::time_point now);
    void noteStray(Exchange& exchange, const unsigned char* header, size_t dataLength);
    int lineFault(Exchange& exchange, int code);
    // Puts the line's settings back when another program changed them;
    // whether it had to.
    bool restoreChangedSettings();

    termios savedSettings;
    // The settings this object put on the line, as the terminal reports them.
    termios lineSettings;
    int fd;
    // Chosen at open (OpenOptions).
    ReplyHeader replyHeader;
    bool localEcho;
    std::function<void(const unsigned char*, size_t)> replyObserver;
    unsigned bitRate = 0;
    unsigned bitsPerCharacter = characterBits;
    pid_t owner;
    // The line's state, the header rules and what was heard between
    // exchanges (lib's internal line_rules.hpp).
    std::unique_ptr<LineRules> rules;
};

/// Opens a serial terminal with the default OpenOptions; openRS485 does the
/// same with options and returns an owner.
class TARVEX_API RS485ImplFactory {
public:
    /// Keeps the path and the speed in kbit/s for create(); opens nothing.
    RS485ImplFactory(const std::string& path, int speed);
    /// Whether `fd` is a terminal. Never throws.
    static bool is_tty(int fd);
    /// Opens the path, takes the port's lock and returns a new RS485TTYImpl,
    /// which the caller owns.
    /// @throws std::invalid_argument the path holds a NUL byte.
    /// @throws ErrFatal as openRS485 (the system's text, "Port is in use by
    ///         process ...", "Unsupported exchange rate").
    /// @throws std::runtime_error "Device file is neither tty nor legacy
    ///         rs485 device" for a file that is not a terminal.
    BaseRS485* create() const;

private:
    std::string path;
    int speed;
};

/// Opens the serial terminal at `path` at `speed` kbit/s (115, 230, 460 or
/// 921) with `options`, and returns its owner.
/// @throws std::invalid_argument the path holds a NUL byte.
/// @throws BaseRS485::ErrFatal the file cannot be opened (the system's
///         text), the port is held by another ("Port is in use ..."), the
///         speed is refused ("Unsupported exchange rate"), or a terminal
///         call fails (the system's text).
/// @throws std::runtime_error "Device file is neither tty nor legacy rs485
///         device" for a file that is not a terminal.
TARVEX_API std::unique_ptr<BaseRS485> openRS485(const std::string& path, int speed,
                                                const OpenOptions& options = {});
