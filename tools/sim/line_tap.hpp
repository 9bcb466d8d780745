// The tap: a second pseudo-terminal that carries a copy of both directions
// of the line, in the order they crossed it, as a listen-only adapter hears
// a bus; so that tarvex capture (or Wireshark) can listen to the virtual
// device while a client talks to it.
#pragma once

#include <string>

#include "pseudo_terminal.hpp"

class LineTap {
public:
    const std::string& path() const { return terminal.slavePath(); }
    // Copies bytes that crossed the line; never waits: what a listener that
    // is not reading has no room for is lost, as on a real adapter.
    void copy(const unsigned char* bytes, size_t count);

private:
    PseudoTerminal terminal;
};
