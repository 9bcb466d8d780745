// Writes the Wireshark dissector from its template, with the signal names
// and messages taken from the library's table, and the line's facts and
// capture's pairing times from where they are defined, so the two never
// differ.
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "exchange_pairing.hpp"
#include "frame.hpp"
#include "frame_cutter.hpp"
#include "line_rate.hpp"
#include "signal_table.hpp"
#include "tty_device.hpp"

namespace {
constexpr const char* signalsPlaceholder = "@SIGNALS@";
constexpr const char* factsPlaceholder = "@FACTS@";

namespace ExitCode {
constexpr int written = 0;
constexpr int cannotWrite = 1;
constexpr int usage = 2;
}  // namespace ExitCode

std::string luaString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// One Lua table entry per code the table names; every other code reads as
// EER, which the dissector does too.
std::string signalEntries() {
    std::string out;
    for (int code : Signal::codes())
        out += "    [" + std::to_string(code) + "] = {" + luaString(Signal::abbrev(code)) + ", " +
               luaString(Signal::message(code)) + "},\n";
    return out;
}

// Lua locals: the special bytes, the reply window and the late reply's hold
// in seconds, the bits a byte takes, the longest frame on the line.
std::string factEntries() {
    return "local END, ESC = " + std::to_string(Slip::END) + ", " + std::to_string(Slip::ESC) +
           "\nlocal REPLY_WINDOW = " + std::to_string(replyWindowMs) + " / 1000" +
           "\nlocal LATE_REPLY_HOLD = " + std::to_string(lateReplyHoldUs) + " / 1000000" +
           "\nlocal BITS_PER_CHARACTER = " + std::to_string(characterBits) +
           "\nlocal LONGEST_LINE_FRAME = " + std::to_string(longestLineFrame) + "\n";
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: signal_table_lua TEMPLATE OUTPUT\n";
        return ExitCode::usage;
    }
    std::ifstream in(argv[1]);
    std::ofstream out(argv[2]);
    std::map<std::string, std::string> fills = {{signalsPlaceholder, signalEntries()},
                                                {factsPlaceholder, factEntries()}};
    size_t placed = 0;
    std::string line;
    while (std::getline(in, line)) {
        // A placeholder stands on a line of its own.
        size_t start = line.find_first_not_of(' ');
        auto fill = fills.find(start == std::string::npos ? line : line.substr(start));
        if (fill != fills.end()) {
            out << fill->second;
            ++placed;
        } else {
            out << line << '\n';
        }
    }
    if (!in.eof() || placed != fills.size() || !out.flush()) {
        std::cerr << "signal_table_lua: cannot write " << argv[2] << " from " << argv[1] << '\n';
        return ExitCode::cannotWrite;
    }
    return ExitCode::written;
}
