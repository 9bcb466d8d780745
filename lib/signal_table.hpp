/// @file
/// The vocabulary of one-byte reply signals: their types, abbreviations and
/// messages, with "EER" answering for every code outside the table.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "export.hpp"

/// One entry of the signal table.
struct TARVEX_API Signl {
    /// An entry with these three parts.
    Signl(int type, const std::string& abbrev, const std::string& message);

    /// 0 for ACK, NOD, ACN, ACY and ACW; 1 for DSC, NAK, COL, UND and EER.
    const int type;
    /// The three-letter name, such as "ACK".
    const std::string abbrev;
    /// What it means, such as "Successful data transmission".
    const std::string message;
};

/// Codes of the signals, as devices send them and as the line layer makes them.
namespace SignalCode {
constexpr int ACK = 0x87;  ///< Successful data transmission
constexpr int NOD = 0xA5;  ///< Required data are not ready
constexpr int ACN = 0xB4;  ///< This command does not exist
constexpr int ACY = 0xC3;  ///< Acknowledgement of existing command
constexpr int ACW = 0xD2;  ///< Command can't be executed now
/// Module doesn't respond: made by the line layer after 10 ms of silence.
constexpr int DSC = 0x84;
constexpr int NAK = 0x96;  ///< Broken packet was received
constexpr int COL = 0x86;  ///< Transmission error or packets collision
constexpr int UND = 0x90;  ///< Unexpected data instead of signal
/// General exchange error; also made by the line layer for a broken reply.
constexpr int EER = 0x83;
}  // namespace SignalCode

/// Looks signal codes up in the table; a code the table lacks answers as
/// EER. Never throws.
class TARVEX_API Signal {
public:
    /// The Signl::type of `code`.
    static int type(int code);
    /// The abbreviation of `code`, such as "DSC".
    static const std::string& abbrev(int code);
    /// The message of `code`, such as "Module doesn't respond".
    static const std::string& message(int code);
    /// The code whose abbreviation is `abbrev` ("ACK" gives 0x87), or none
    /// for a text that names no signal; only the ten named codes answer.
    static std::optional<int> code(const std::string& abbrev);
    /// The ten codes that have an entry of their own, in the table's order:
    /// ACK, NOD, ACN, ACY, ACW, DSC, NAK, COL, UND, EER.
    static const std::vector<int>& codes();

private:
    static const Signl& entry(int code);
    static const std::map<int, Signl> sg;
};
