// The serial-terminal device object and the factory that opens the file.
#pragma once

#include <termios.h>

#include <string>

#include "base_rs485.hpp"
#include "export.hpp"

// Longest silence, in milliseconds, before a reply or between its pieces.
constexpr int replyWindowMs = 10;

// Terminal speed selected by a rate in kbit/s, or B0 when it is refused.
TARVEX_API speed_t terminalSpeed(int kbitPerSecond);

class TARVEX_API RS485TTYImpl : public BaseRS485 {
public:
    RS485TTYImpl(int fd, int speed);
    ~RS485TTYImpl() override;

    int transaction(const unsigned char* request, size_t length, unsigned char* reply,
                    size_t capacity) override;
    std::string protocol() override;
    int readData(unsigned& tag, unsigned& frameNumber, unsigned short* dst, size_t cap) override;

    // For an adapter that hands back what it sends: each exchange then takes
    // the frame just written off the line before the reply. An echo that
    // differs gives COL, one that does not complete within the window DSC.
    // Off by default.
    void setLocalEcho(bool on) { localEcho = on; }
    bool localEchoOn() const { return localEcho; }

private:
    [[noreturn]] void failConstruction(const std::string& message);
    termios savedSettings;
    int fd;
    bool localEcho = false;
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
