// The serial-terminal device object and the factory that opens the file.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>

#include "base_rs485.hpp"
#include "export.hpp"
#include "open_options.hpp"

// Longest silence, in milliseconds, before a reply or between its pieces.
constexpr int replyWindowMs = 10;

// After an exchange that did not take its whole reply, the next one first
// waits for a reply window without a byte, but never longer than this: a
// line that keeps talking then gets its request all the same.
constexpr int quietBoundMs = 100;

// Sending a frame may take its wire time and this much more; beyond that the
// line does not drain (a stopped device, flow control never released).
constexpr int sendMarginMs = 100;

// Terminal speed selected by a rate in kbit/s, or B0 when it is refused.
TARVEX_API speed_t terminalSpeed(int kbitPerSecond);

// The time `bytes` bytes take on the line at `bitRate` bit/s with
// `bitsPerCharacter` bits for each, rounded up to whole microseconds.
TARVEX_API std::chrono::microseconds wireTime(size_t bytes, unsigned bitRate,
                                              unsigned bitsPerCharacter);

// The bound on sending a frame of `frameLength` bytes at `bitRate` bit/s
// with `bitsPerCharacter` bits on the wire for each byte, in milliseconds.
TARVEX_API int sendBoundMs(size_t frameLength, unsigned bitRate, unsigned bitsPerCharacter);

class TARVEX_API RS485TTYImpl : public BaseRS485 {
public:
    RS485TTYImpl(int fd, int speed, const OpenOptions& options = {});
    ~RS485TTYImpl() override;

    int transaction(const unsigned char* request, size_t length, unsigned char* reply,
                    size_t capacity) override;
    std::string protocol() override;
    int readData(unsigned& tag, unsigned& frameNumber, unsigned short* dst, size_t cap) override;

private:
    using Clock = std::chrono::steady_clock;

    [[noreturn]] void failConstruction(const std::string& message);
    // Refuses use from a process other than the one that opened the port,
    // and a call made from inside another (by the interrupt hook).
    void checkUse() const;
    // EINTR: the hook decides, or the exchange fails.
    void interrupted();
    // poll for `events` for at most `timeoutMs`, going on after interruptions
    // that the hook lets pass; the poll result.
    int waitFor(short events, int timeoutMs);
    void letLineFallQuiet();
    void sendFrame(const unsigned char* frame, size_t length);
    int collectReply(RS485log& log, const unsigned char* frame, size_t frameLength,
                     unsigned char* reply, size_t capacity);

    termios savedSettings;
    int fd;
    // Chosen at open (OpenOptions).
    ReplyHeader replyHeader;
    bool localEcho;
    std::function<void(const unsigned char*, size_t)> replyObserver;
    unsigned bitRate = 0;
    unsigned bitsPerCharacter = 10;
    pid_t owner;
    bool exchanging = false;
    // The last exchange did not take its whole reply: the rest, or a late
    // reply, may still come, so the next one waits for the line to go quiet.
    bool lineUnsettled = false;
    // A send stopped part way: the next frame starts with an END, so that
    // the device drops what it received of the cut one.
    bool frameCutShort = false;
    Clock::time_point lastHeard;
};

class TARVEX_API RS485ImplFactory {
public:
    RS485ImplFactory(const std::string& path, int speed);
    static bool is_tty(int fd);
    BaseRS485* create() const;

private:
    std::string path;
    int speed;
};
