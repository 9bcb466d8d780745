// Writes the Wireshark dissector from its template, with the signal names
// and messages taken from the library's table, so the two never differ.
#include <fstream>
#include <iostream>
#include <string>

#include "signal_table.hpp"

namespace {
constexpr const char* placeholder = "@SIGNALS@";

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
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: signal_table_lua TEMPLATE OUTPUT\n";
        return ExitCode::usage;
    }
    std::ifstream in(argv[1]);
    std::ofstream out(argv[2]);
    std::string line;
    bool placed = false;
    while (std::getline(in, line)) {
        if (line.find(placeholder) != std::string::npos) {
            out << signalEntries();
            placed = true;
        } else {
            out << line << '\n';
        }
    }
    if (!in.eof() || !placed || !out.flush()) {
        std::cerr << "signal_table_lua: cannot write " << argv[2] << " from " << argv[1] << '\n';
        return ExitCode::cannotWrite;
    }
    return ExitCode::written;
}
