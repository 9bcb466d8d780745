// Escaping a body byte by byte, then closing it with END.
#include "slip_escape.hpp"

#include "frame.hpp"

void appendEscapedFrame(const Bytes& body, Bytes& out) {
    for (unsigned char byte : body) {
        if (byte == Slip::END) {
            out.push_back(Slip::ESC);
            out.push_back(Slip::ESC_END);
        } else if (byte == Slip::ESC) {
            out.push_back(Slip::ESC);
            out.push_back(Slip::ESC_ESC);
        } else {
            out.push_back(byte);
        }
    }
    out.push_back(Slip::END);
}
