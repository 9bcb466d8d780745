// Asks one device for a word and prints it: a C++ program outside the tarvex
// tree, built against the installed library with pkg-config alone:
//
//   c++ -std=c++17 ask_word.cpp $(pkg-config --cflags --libs tarvex) -o ask-word
//   ./ask-word /dev/ttyUSB0 5 0x10
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tarvex/exchange.hpp>

namespace {

// A byte written in decimal or as 0x hex; nothing else.
std::optional<unsigned> parseByte(const std::string& text) {
    const bool hex = text.rfind("0x", 0) == 0;
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of(allowed) != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(digits, nullptr, hex ? 16 : 10);
    if (value > 255)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: ask-word PORT ADDRESS COMMAND\n";
        return 2;
    }
    const auto address = parseByte(argv[2]);
    const auto command = parseByte(argv[3]);
    if (!address || !command) {
        std::cerr
            << "ask-word: ADDRESS and COMMAND are numbers from 0 to 255 (decimal or 0x hex)\n";
        return 2;
    }
    try {
        // The factory opens and configures the port; the device object owns
        // it and restores the line's settings when destroyed.
        std::unique_ptr<BaseRS485> bus(RS485ImplFactory(argv[1], 115).create());
        std::cout << bus->askWord(*address, AWord(static_cast<int>(*command))) << '\n';
    } catch (const BaseRS485::ErrSignal& error) {
        // The device answered with a signal, or not at all (DSC).
        std::cerr << "ask-word: the device answered " << error.what() << '\n';
        return 3;
    } catch (const std::runtime_error& error) {
        // ErrFatal, or a file that is not a terminal.
        std::cerr << "ask-word: " << argv[1] << ": " << error.what() << '\n';
        return 4;
    }
    return 0;
}
