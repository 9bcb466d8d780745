// The exchange log line: "-> " request bytes "<- " reply, hex bytes each
// followed by a blank.
#include <iomanip>

#include "base_rs485.hpp"

BaseRS485::RS485log::RS485log(const unsigned char* request, int length, BaseRS485* owner)
    : owner(owner) {
    line << std::hex << std::nouppercase << std::setfill('0');
    log(request, length);
    line << "<- ";
}

BaseRS485::RS485log::~RS485log() {
    owner->logstr = "-> " + line.str();
}

void BaseRS485::RS485log::putByte(unsigned char byte) {
    line << std::setw(2) << static_cast<unsigned>(byte) << ' ';
}

void BaseRS485::RS485log::log(const std::string& text) { line << text << ' '; }

void BaseRS485::RS485log::log(const unsigned char* data, int length) {
    for (int i = 0; i < length; ++i)
        putByte(data[i]);
}

void BaseRS485::RS485log::set_logstr(BaseRS485* device, const std::string& text) {
    device->logstr = text;
}
