// The vocabulary of one-byte reply signals: their types, abbreviations and
// messages, with "EER" answering for every code outside the table.
#pragma once

#include <map>
#include <string>

#include "export.hpp"

struct TARVEX_API Signl {
    Signl(int type, const std::string& abbrev, const std::string& message);

    const int type;
    const std::string abbrev;
    const std::string message;
};

// Codes of the signals, as devices send them and as the line layer makes them.
namespace SignalCode {
constexpr int ACK = 0x87;
constexpr int NOD = 0xA5;
constexpr int ACN = 0xB4;
constexpr int ACY = 0xC3;
constexpr int ACW = 0xD2;
constexpr int DSC = 0x84;
constexpr int NAK = 0x96;
constexpr int COL = 0x86;
constexpr int UND = 0x90;
constexpr int EER = 0x83;
}  // namespace SignalCode

class TARVEX_API Signal {
public:
    static int type(int code);
    static const std::string& abbrev(int code);
    static const std::string& message(int code);

private:
    static const Signl& entry(int code);
    static const std::map<int, Signl> sg;
};
